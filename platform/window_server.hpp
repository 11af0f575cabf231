// The window server: its list of windows as untyped rows, its window levels, the console
// session, the main display's sleep state and the frontmost application.
//
// Rows keep the window server's own key names ("kCGWindowLayer", ...) and its loose typing:
// callers read each field for the type they need, and a value of another kind, or a number
// that does not fit that type exactly, reads as missing, so a check over rows fails closed.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/geometry.hpp"

namespace velm::platform {

class RowValue;
// String keys, compared as bytes; lookups take string_view without a copy.
using RowDictionary = std::map<std::string, RowValue, std::less<>>;

// One value of a row: a number (integer or real, kept apart as the server gives them), a
// string, a Boolean or a dictionary. A Boolean is never a number.
class RowValue {
 public:
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  RowValue(T number) : value_(integer(number)) {}
  RowValue(double number) : value_(number) {}
  RowValue(std::string text) : value_(std::move(text)) {}
  RowValue(const char* text) : value_(std::string(text)) {}
  RowValue(std::string_view text) : value_(std::string(text)) {}
  RowValue(bool flag) : value_(flag) {}
  RowValue(RowDictionary dictionary)
      : value_(std::make_shared<const RowDictionary>(std::move(dictionary))) {}

  // The number when it is exactly a value of that type (an integral real such as 3.0
  // counts; 2^31, -1 for an unsigned type, 1.5 and NaN do not).
  [[nodiscard]] std::optional<int32_t> int32() const;
  [[nodiscard]] std::optional<uint32_t> uint32() const;
  [[nodiscard]] std::optional<int64_t> int64() const;
  // Any number as a double (an integer converts as the server would).
  [[nodiscard]] std::optional<double> real() const;
  [[nodiscard]] bool isNumber() const;
  // Null unless the value is of that kind; the pointer lives as long as the value.
  [[nodiscard]] const std::string* string() const;
  [[nodiscard]] std::optional<bool> boolean() const;
  [[nodiscard]] const RowDictionary* dictionary() const;

  friend bool operator==(const RowValue& a, const RowValue& b);

 private:
  // Integers beyond int64 keep only their magnitude as a real: no 32-bit field holds them.
  template <std::integral T>
  static std::variant<int64_t, double, std::string, bool, std::shared_ptr<const RowDictionary>>
  integer(T number) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
      if (number > static_cast<T>(INT64_MAX)) return static_cast<double>(number);
    }
    return static_cast<int64_t>(number);
  }

  std::variant<int64_t, double, std::string, bool, std::shared_ptr<const RowDictionary>> value_;
};

// One window of the window list.
using WindowListRow = RowDictionary;
// Front-most window first.
using WindowList = std::vector<WindowListRow>;

// The row keys, as the window server names them.
inline constexpr std::string_view kCGWindowNumber = "kCGWindowNumber";
inline constexpr std::string_view kCGWindowStoreType = "kCGWindowStoreType";
inline constexpr std::string_view kCGWindowLayer = "kCGWindowLayer";
inline constexpr std::string_view kCGWindowBounds = "kCGWindowBounds";
inline constexpr std::string_view kCGWindowSharingState = "kCGWindowSharingState";
inline constexpr std::string_view kCGWindowAlpha = "kCGWindowAlpha";
inline constexpr std::string_view kCGWindowOwnerPID = "kCGWindowOwnerPID";
inline constexpr std::string_view kCGWindowMemoryUsage = "kCGWindowMemoryUsage";
inline constexpr std::string_view kCGWindowOwnerName = "kCGWindowOwnerName";
inline constexpr std::string_view kCGWindowName = "kCGWindowName";
inline constexpr std::string_view kCGWindowIsOnscreen = "kCGWindowIsOnscreen";
// The keys of a bounds dictionary (kCGWindowBounds).
inline constexpr std::string_view kBoundsX = "X";
inline constexpr std::string_view kBoundsY = "Y";
inline constexpr std::string_view kBoundsWidth = "Width";
inline constexpr std::string_view kBoundsHeight = "Height";

// The keys of the console session dictionary.
inline constexpr std::string_view kCGSSessionUserIDKey = "kCGSSessionUserIDKey";
inline constexpr std::string_view kCGSSessionOnConsoleKey = "kCGSSessionOnConsoleKey";
inline constexpr std::string_view kCGSessionLoginDoneKey = "kCGSessionLoginDoneKey";

// The dictionary form of a rectangle that kCGWindowBounds holds.
[[nodiscard]] RowDictionary boundsDictionary(const Rect& bounds);

// The value of `key` in `row`, or null.
[[nodiscard]] const RowValue* field(const RowDictionary& row, std::string_view key);
// The field read as one type: absent (null) when it is missing or reads as another.
[[nodiscard]] std::optional<int32_t> int32Field(const RowDictionary& row, std::string_view key);
[[nodiscard]] std::optional<uint32_t> uint32Field(const RowDictionary& row, std::string_view key);
[[nodiscard]] std::optional<int64_t> int64Field(const RowDictionary& row, std::string_view key);
[[nodiscard]] const std::string* stringField(const RowDictionary& row, std::string_view key);
[[nodiscard]] std::optional<bool> booleanField(const RowDictionary& row, std::string_view key);
[[nodiscard]] const RowDictionary* dictionaryField(const RowDictionary& row, std::string_view key);

// Options of a window-list read; combine with |.
enum WindowListOption : uint32_t {
  kCGWindowListOptionAll = 0,
  kCGWindowListOptionOnScreenOnly = 1,
  kCGWindowListOptionOnScreenAboveWindow = 2,
  kCGWindowListOptionOnScreenBelowWindow = 4,
  kCGWindowListOptionIncludingWindow = 8,
  kCGWindowListExcludeDesktopElements = 16,
};
inline constexpr uint32_t kCGNullWindowID = 0;

// The keys whose levels callers ask for. The numbers are the keys, not the levels: a level
// is always read from the server.
enum class WindowLevelKey : int32_t {
  kCGDockWindowLevelKey = 7,
  kCGScreenSaverWindowLevelKey = 13,
  kCGCursorWindowLevelKey = 19,
};

// The frontmost application of the session.
struct FrontmostApplication {
  int32_t pid = 0;
  std::optional<std::string> bundleIdentifier;
};

// Every method may be called from any thread and makes one read of the server; none waits,
// prompts or changes anything. The object outlives its callers (the program owns it).
class WindowServer {
 public:
  virtual ~WindowServer() = default;

  // The window list for `options` (WindowListOption bits) relative to `window`, front to
  // back; absent when the server cannot give it.
  [[nodiscard]] virtual std::optional<WindowList> windowList(uint32_t options,
                                                             uint32_t window) const = 0;
  // The level of windows of that kind, and the shielding level (of windows that cover the
  // whole desktop, such as the login window over a locked screen).
  [[nodiscard]] virtual int32_t windowLevel(WindowLevelKey key) const = 0;
  [[nodiscard]] virtual int32_t shieldingWindowLevel() const = 0;
  // The current console session's dictionary (kCGSSessionUserIDKey, ...), absent when there
  // is none.
  [[nodiscard]] virtual std::optional<RowDictionary> currentSession() const = 0;
  // Whether the main display sleeps.
  [[nodiscard]] virtual bool mainDisplayAsleep() const = 0;
  // The session's frontmost application, absent when there is none.
  [[nodiscard]] virtual std::optional<FrontmostApplication> frontmostApplication() const = 0;

  // What this desktop counts as system software, asked with the process's executable path
  // as the process table gives it. Whether `pid` is a security-prompt agent: its windows at
  // the screen-saver level are the system's authentication prompts.
  [[nodiscard]] virtual bool isSecurityAgent(int32_t pid, std::string_view executablePath) const = 0;
  // Whether `pid` is system software, whose covering windows make the console unusable
  // rather than an application's window over it.
  [[nodiscard]] virtual bool isSystemProcess(int32_t pid, std::string_view executablePath) const = 0;
};

}  // namespace velm::platform
