#include "computer-use/common/helper_locale.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velm::link {
namespace {

using Text = HelperLocale::Text;

TEST(HelperLocale, RawValuesRoundTripExactlyAndCaseSensitively) {
  const std::pair<HelperLocale, std::string> tags[] = {
      {HelperLocale::en, "en"},
      {HelperLocale::zhHans, "zh-Hans"},
      {HelperLocale::zhHant, "zh-Hant"},
      {HelperLocale::ja, "ja"},
  };
  for (const auto& [locale, tag] : tags) {
    EXPECT_EQ(locale.rawValue(), tag);
    EXPECT_EQ(localeTag(locale), tag);
    EXPECT_EQ(HelperLocale::fromRawValue(tag), locale) << tag;
  }
  for (std::string_view other : {"EN", "zh-hans", "zh", "zh_Hans", "ja-JP", "", "en "}) {
    EXPECT_EQ(HelperLocale::fromRawValue(other), std::nullopt) << other;
  }
}

TEST(HelperLocale, TextRawValuesCoverExactlyZeroToNineteen) {
  EXPECT_EQ(HelperLocale::textFromRawValue(0), Text::setupTitle);
  EXPECT_EQ(HelperLocale::textFromRawValue(19), Text::setupClose);
  EXPECT_EQ(HelperLocale::textFromRawValue(-1), std::nullopt);
  EXPECT_EQ(HelperLocale::textFromRawValue(20), std::nullopt);
  EXPECT_EQ(HelperLocale::textFromRawValue(256), std::nullopt);  // no wrap into uint8_t
}

TEST(HelperLocale, EveryLocaleHasEveryTextAndNoTwoLocalesShareAllOfThem) {
  for (HelperLocale locale : HelperLocale::allCases) {
    for (int raw = 0; raw < HelperLocale::textCount; ++raw) {
      EXPECT_FALSE(locale[*HelperLocale::textFromRawValue(raw)].empty())
          << locale.rawValue() << " " << raw;
    }
  }
  // A table shifted by one row shows up as a title in the wrong place.
  EXPECT_NE(HelperLocale(HelperLocale::zhHans)[Text::setupTitle],
            HelperLocale(HelperLocale::zhHant)[Text::setupTitle]);
}

struct TextCase {
  HelperLocale locale;
  Text text;
  std::string expected;
};

TEST(HelperLocale, TextsAreTheExactStrings) {
  const TextCase cases[] = {
      {HelperLocale::en, Text::setupTitle, "Set Up Computer Use"},
      {HelperLocale::en, Text::setupSystemProtectionOverride, "System & App Protection Override"},
      {HelperLocale::en, Text::setupScreenInstructions,
       "Turn on Velm in System Settings (drag the app below into the list if missing). If macOS "
       "offers \u201cQuit & Reopen\u201d, choose \u201cLater\u201d: Velm does not need to "
       "restart."},
      {HelperLocale::en, Text::setupClose, "Close"},
      {HelperLocale::zhHans, Text::setupTitle, "设置电脑控制权限"},
      {HelperLocale::zhHans, Text::setupInstructions,
       "在「系统设置」中打开 Velm 的开关。如果列表中没有此项，请将下方的应用拖入列表。"},
      {HelperLocale::zhHans, Text::setupComplete, "设置完成！"},
      {HelperLocale::zhHans, Text::setupClose, "关闭"},
      {HelperLocale::zhHant, Text::setupTitle, "設定電腦控制權限"},
      {HelperLocale::zhHant, Text::setupShowInFinder, "在 Finder 中顯示"},
      {HelperLocale::zhHant, Text::setupCompleteDetail, "Velm 已取得兩項權限。"},
      {HelperLocale::zhHant, Text::setupClose, "關閉"},
      {HelperLocale::ja, Text::setupTitle, "コンピュータ操作の権限設定"},
      {HelperLocale::ja, Text::setupScreenAndAudioRecording, "画面収録とシステムオーディオ録音"},
      {HelperLocale::ja, Text::setupCloseAlertsDetail,
       "画面に残っているアクセシビリティの警告を閉じてください。Velm "
       "の名前が表示されている警告は「拒否」で閉じても、両方の権限が維持されます。"},
      {HelperLocale::ja, Text::setupClose, "閉じる"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(c.locale[c.text], c.expected)
        << c.locale.rawValue() << " " << static_cast<int>(c.text);
  }
}

struct ParseCase {
  std::string tag;
  std::optional<HelperLocale> locale;  // nothing: the tag names no locale
};

// The tag is requested with ja preferred, and preferred alone after fr: a tag that names
// no locale shows up as ja in the first and as en in the second.
TEST(ResolveLocale, ParsesOneTag) {
  const ParseCase cases[] = {
      {"en", HelperLocale::en},
      {"EN-us", HelperLocale::en},
      {"en-GB-oxendict", HelperLocale::en},
      {"ja", HelperLocale::ja},
      {"JA-jp", HelperLocale::ja},
      {"zh", HelperLocale::zhHans},
      {"zh-CN", HelperLocale::zhHans},
      {"zh-SG", HelperLocale::zhHans},
      {"zh-Hans", HelperLocale::zhHans},
      {"zh-Hans-HK", HelperLocale::zhHans},
      {"zh-Hant", HelperLocale::zhHant},
      {"zh-Hant-TW", HelperLocale::zhHant},
      {"ZH-tw", HelperLocale::zhHant},
      {"zh-HK", HelperLocale::zhHant},
      {"zh-MO", HelperLocale::zhHant},
      {"zh-Latn", std::nullopt},
      {"zh-yue", std::nullopt},
      {"ja_JP", std::nullopt},
      {"en.UTF-8", std::nullopt},
      {"en-", std::nullopt},
      {"-en", std::nullopt},
      {"en--US", std::nullopt},
      {"", std::nullopt},
      {"en-abcdefghi", std::nullopt},
      {"en-abcdefgh", HelperLocale::en},
      {"eng", std::nullopt},
      {"fr", std::nullopt},
      {"zhs", std::nullopt},
      {"en-\u00e9", std::nullopt},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(resolveLocale(c.tag, {"ja"}), c.locale.value_or(HelperLocale::ja)) << c.tag;
    EXPECT_EQ(resolveLocale(std::nullopt, {"fr", c.tag}), c.locale.value_or(HelperLocale::en))
        << c.tag;
  }
}

TEST(ResolveLocale, AcceptsTagsUpToSixtyFourBytes) {
  std::string pieces = "-abcdefgh-abcdefgh-abcdefgh-abcdefgh-abcdefgh-abcdefgh";  // 54
  std::string atLimit = "en" + pieces + "-abcdefg";                             // 64
  ASSERT_EQ(atLimit.size(), 64u);
  EXPECT_EQ(resolveLocale(atLimit, {"ja"}), HelperLocale::en);
  std::string overLimit = atLimit + "h";
  EXPECT_EQ(resolveLocale(overLimit, {"ja"}), HelperLocale::ja);
}

struct ResolveCase {
  const char* name;
  std::optional<std::string> requested;
  std::vector<std::string> preferred;
  HelperLocale locale;
};

TEST(ResolveLocale, PrefersTheRequestThenThePreferredListThenEnglish) {
  const ResolveCase cases[] = {
      {"request wins", "zh-TW", {"ja", "en"}, HelperLocale::zhHant},
      {"unknown request falls through", "fr", {"ja-JP"}, HelperLocale::ja},
      {"malformed request falls through", "ja_JP", {"zh-Hans"}, HelperLocale::zhHans},
      {"first preferred that parses", std::nullopt, {"fr-FR", "de", "zh-HK"}, HelperLocale::zhHant},
      {"preferred order matters", std::nullopt, {"ja", "zh"}, HelperLocale::ja},
      {"nothing parses", std::nullopt, {"fr-FR"}, HelperLocale::en},
      {"nothing at all", std::nullopt, {}, HelperLocale::en},
      {"unknown request, nothing preferred", "de", {}, HelperLocale::en},
  };
  for (const ResolveCase& c : cases) {
    EXPECT_EQ(resolveLocale(c.requested, c.preferred), c.locale) << c.name;
  }
}

}  // namespace
}  // namespace velm::link
