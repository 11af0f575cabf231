// The window server: its list of windows as untyped rows, its window levels, the console
// session, the main display's sleep state and the frontmost application.
//
// Rows keep the window server's own key names ("kCGWindowLayer", ...) and its loose typing:
// callers read each field for the type they need, and a value of another kind, or a number
// that does not fit that type exactly, reads as missing, so a check over rows fails closed.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/geometry.hpp"

namespace velm::platform {

class RowValue;

// A dictionary of a row: string keys, compared as bytes; lookups take string_view without a
// copy. It reads and changes like a std::map, but copies share their entries until one of
// them is changed: a window list is copied and handed on far more often than it is edited,
// and a copy then costs a reference count instead of every key and value. Iterators are
// const (change entries through the dictionary) and last until the next change; they visit
// shorter keys first (the server's keys share long prefixes, so a lookup mostly compares
// lengths).
class RowDictionary {
 public:
  struct ShorterFirst {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    }
  };
  using Map = std::map<std::string, RowValue, ShorterFirst>;
  using key_type = std::string;
  using mapped_type = RowValue;
  using value_type = std::pair<const std::string, RowValue>;
  using size_type = size_t;
  using const_iterator = Map::const_iterator;
  using iterator = const_iterator;

  RowDictionary() = default;
  RowDictionary(std::initializer_list<value_type> entries);
  explicit RowDictionary(Map entries);

  [[nodiscard]] const_iterator begin() const;
  [[nodiscard]] const_iterator end() const;
  [[nodiscard]] const_iterator cbegin() const;
  [[nodiscard]] const_iterator cend() const;
  [[nodiscard]] size_t size() const;
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] const_iterator find(std::string_view key) const;
  [[nodiscard]] size_t count(std::string_view key) const;
  [[nodiscard]] bool contains(std::string_view key) const;
  // Throws std::out_of_range for a missing key, as std::map does.
  [[nodiscard]] const RowValue& at(std::string_view key) const;
  // The entries as a map (shared, never changed in place).
  [[nodiscard]] const Map& entries() const;

  template <class... Arguments>
  std::pair<const_iterator, bool> emplace(Arguments&&... arguments);
  std::pair<const_iterator, bool> insert(value_type entry);
  std::pair<const_iterator, bool> insert_or_assign(std::string key, RowValue value);
  size_t erase(std::string_view key);
  const_iterator erase(const_iterator position);
  void clear();

  friend bool operator==(const RowDictionary& a, const RowDictionary& b);

 private:
  // The entries, unshared first when a copy still refers to them.
  Map& own();

  std::shared_ptr<const Map> entries_;  // null when empty
};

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
  RowValue(RowDictionary dictionary) : value_(std::move(dictionary)) {}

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
  static std::variant<int64_t, double, std::string, bool, RowDictionary>
  integer(T number) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
      if (number > static_cast<T>(INT64_MAX)) return static_cast<double>(number);
    }
    return static_cast<int64_t>(number);
  }

  std::variant<int64_t, double, std::string, bool, RowDictionary> value_;
};

inline RowDictionary::RowDictionary(std::initializer_list<value_type> entries)
    : RowDictionary(Map(entries)) {}

inline RowDictionary::RowDictionary(Map entries) {
  if (!entries.empty()) entries_ = std::make_shared<const Map>(std::move(entries));
}

inline const RowDictionary::Map& RowDictionary::entries() const {
  static const Map none;
  return entries_ ? *entries_ : none;
}

inline RowDictionary::const_iterator RowDictionary::begin() const { return entries().begin(); }
inline RowDictionary::const_iterator RowDictionary::end() const { return entries().end(); }
inline RowDictionary::const_iterator RowDictionary::cbegin() const { return begin(); }
inline RowDictionary::const_iterator RowDictionary::cend() const { return end(); }
inline size_t RowDictionary::size() const { return entries_ ? entries_->size() : 0; }

inline RowDictionary::const_iterator RowDictionary::find(std::string_view key) const {
  return entries().find(key);
}

inline size_t RowDictionary::count(std::string_view key) const {
  return find(key) == end() ? 0 : 1;
}
inline bool RowDictionary::contains(std::string_view key) const { return find(key) != end(); }

inline const RowValue& RowDictionary::at(std::string_view key) const {
  const auto found = find(key);
  if (found == end()) throw std::out_of_range("no such row key");
  return found->second;
}

template <class... Arguments>
std::pair<RowDictionary::const_iterator, bool> RowDictionary::emplace(Arguments&&... arguments) {
  return own().emplace(std::forward<Arguments>(arguments)...);
}

inline std::pair<RowDictionary::const_iterator, bool> RowDictionary::insert(value_type entry) {
  return own().insert(std::move(entry));
}

inline std::pair<RowDictionary::const_iterator, bool> RowDictionary::insert_or_assign(
    std::string key, RowValue value) {
  return own().insert_or_assign(std::move(key), std::move(value));
}

inline size_t RowDictionary::erase(std::string_view key) {
  const auto found = find(key);
  if (found == end()) return 0;
  erase(found);
  return 1;
}

inline RowDictionary::const_iterator RowDictionary::erase(const_iterator position) {
  if (entries_ && entries_.use_count() == 1) return own().erase(position);
  // The position lies in shared entries: erase the same key from this dictionary's own copy.
  const std::string key = position->first;
  Map& mine = own();
  return mine.erase(mine.find(key));
}

inline void RowDictionary::clear() { entries_.reset(); }

inline RowDictionary::Map& RowDictionary::own() {
  // Alone with its entries, no other copy can appear while this one changes them.
  if (!entries_) {
    entries_ = std::make_shared<const Map>();
  } else if (entries_.use_count() != 1) {
    entries_ = std::make_shared<const Map>(*entries_);
  }
  return const_cast<Map&>(*entries_);
}

inline bool operator==(const RowDictionary& a, const RowDictionary& b) {
  return a.entries_ == b.entries_ || a.entries() == b.entries();
}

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
// The values of `keys` in `row`, in the order of `keys` (null where a key is missing), from
// one pass over the row: cheaper than a look-up per key for a caller that reads most of it.
template <size_t N>
[[nodiscard]] std::array<const RowValue*, N> fields(const RowDictionary& row,
                                                   const std::array<std::string_view, N>& keys) {
  std::array<const RowValue*, N> values{};
  for (const auto& [key, value] : row) {
    for (size_t i = 0; i < N; ++i) {
      if (key.size() == keys[i].size() && key == keys[i]) {
        values[i] = &value;
        break;
      }
    }
  }
  return values;
}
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
