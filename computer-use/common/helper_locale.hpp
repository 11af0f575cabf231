// The four languages the agent speaks: the texts of the permission-setup window, and the
// locale tag the hello reply reports to the host.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm::link {

// A value type over the four cases; compared by case (one case per raw value).
//   HelperLocale locale = HelperLocale::ja;
//   locale.rawValue()                       // "ja"
//   locale[HelperLocale::Text::setupDone]   // "完了"
class HelperLocale {
 public:
  enum Case : uint8_t { en, zhHans, zhHant, ja };

  // The twenty texts of the setup window; the raw value indexes each locale's table.
  enum class Text : uint8_t {
    setupTitle = 0,
    setupAccessibility = 1,
    setupDeviceControl = 2,
    setupSystemProtectionOverride = 3,
    setupScreenRecording = 4,
    setupScreenAndAudioRecording = 5,
    setupGranted = 6,
    setupPending = 7,
    setupInstructions = 8,
    setupScreenInstructions = 9,
    setupDragHint = 10,
    setupGrantedDetail = 11,
    setupComplete = 12,
    setupCompleteDetail = 13,
    setupCloseAlerts = 14,
    setupCloseAlertsDetail = 15,
    setupOpenSettings = 16,
    setupShowInFinder = 17,
    setupDone = 18,
    setupClose = 19,
  };
  static constexpr int textCount = 20;

  constexpr HelperLocale(Case value) : value_(value) {}  // NOLINT: implicit on purpose

  // "en", "zh-Hans", "zh-Hant", "ja": exactly these, case-sensitive; nothing otherwise.
  [[nodiscard]] static std::optional<HelperLocale> fromRawValue(std::string_view rawValue);
  // The text whose raw value is 0 to 19; nothing otherwise.
  [[nodiscard]] static std::optional<Text> textFromRawValue(int64_t rawValue);

  // en, zhHans, zhHant, ja, in that order.
  static constexpr std::array<Case, 4> allCases = {en, zhHans, zhHant, ja};

  [[nodiscard]] constexpr Case value() const { return value_; }
  // The locale tag, as the hello reply sends it.
  [[nodiscard]] std::string_view rawValue() const;
  // The text in this locale: a constant that lives for the whole program; never empty.
  [[nodiscard]] std::string_view operator[](Text text) const;

  friend constexpr bool operator==(HelperLocale, HelperLocale) = default;

 private:
  Case value_;
};

// The locale's wire tag; the same as locale.rawValue().
[[nodiscard]] inline std::string_view localeTag(HelperLocale locale) { return locale.rawValue(); }

// Writes the raw value, for logs and test messages.
std::ostream& operator<<(std::ostream& out, HelperLocale locale);

// The requested tag's locale when it names one, else that of the first preferred language
// (most preferred first) that names one, else en. A tag names a locale when it is at most
// 64 ASCII bytes of "-"-separated pieces of 1 to 8 letters or digits (any case) whose first
// piece is "en", "ja" or "zh" (zh alone, or with a second piece hans/cn/sg or hant/tw/hk/mo).
// Pure; never fails; any thread.
[[nodiscard]] HelperLocale resolveLocale(std::optional<std::string> requested,
                                         const std::vector<std::string>& preferred);

}  // namespace velm::link
