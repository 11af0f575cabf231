#include "platform/preferred_languages.hpp"

#include <gtest/gtest.h>

#include <map>

namespace velm::platform {
namespace {

EnvironmentLookup environmentOf(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(std::string(name));
    if (found == variables.end()) {
      return std::nullopt;
    }
    return found->second;
  };
}

struct TagCase {
  std::string posixName;
  std::optional<std::string> tag;
};

TEST(LanguageTag, TurnsPosixNamesIntoLanguageTags) {
  const TagCase cases[] = {
      {"en", "en"},
      {"zh_TW.UTF-8", "zh-TW"},
      {"zh_CN.GB18030", "zh-CN"},
      {"EN_us", "en-US"},
      {"es_419.UTF-8", "es-419"},
      {"sr_RS@latin", "sr-Latn-RS"},
      {"sr_RS.UTF-8@cyrillic", "sr-Cyrl-RS"},
      {"uz@cyrillic", "uz-Cyrl"},
      {"ca_ES.UTF-8@valencia", "ca-ES-valencia"},
      {"de_DE@euro", "de-DE"},
      {"C", std::nullopt},
      {"POSIX", std::nullopt},
      {"C.UTF-8", std::nullopt},
      {"", std::nullopt},
      {"zh-TW", std::nullopt},
      {"en_", std::nullopt},
      {"en_USA", std::nullopt},
      {"english", std::nullopt},
      {"e1_US", std::nullopt},
      {"ja_JP_x", std::nullopt},
      {"/tmp/locale", std::nullopt},
  };
  for (const TagCase& c : cases) {
    EXPECT_EQ(languageTag(c.posixName), c.tag) << c.posixName;
  }
}

struct EnvironmentCase {
  const char* name;
  std::map<std::string, std::string> variables;
  std::vector<std::string> languages;
};

TEST(PreferredLanguages, FollowsTheMessagesLocaleAndLanguageList) {
  const EnvironmentCase cases[] = {
      {"nothing set", {}, {}},
      {"LANG alone", {{"LANG", "ja_JP.UTF-8"}}, {"ja-JP"}},
      {"LC_ALL wins over the others",
       {{"LC_ALL", "zh_TW.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}, {"LANG", "en_US.UTF-8"}},
       {"zh-TW"}},
      {"LC_MESSAGES wins over LANG", {{"LC_MESSAGES", "ja_JP"}, {"LANG", "en_US"}}, {"ja-JP"}},
      {"an empty LC_ALL is unset", {{"LC_ALL", ""}, {"LANG", "ja_JP"}}, {"ja-JP"}},
      {"LANGUAGE comes before the locale",
       {{"LANGUAGE", "fr_FR:zh_HK"}, {"LANG", "de_DE.UTF-8"}},
       {"fr-FR", "zh-HK", "de-DE"}},
      {"empty and C entries of LANGUAGE are skipped",
       {{"LANGUAGE", ":fr::C:POSIX:ja:"}, {"LANG", "en_US.UTF-8"}},
       {"fr", "ja", "en-US"}},
      {"duplicates are dropped",
       {{"LANGUAGE", "ja_JP:ja_JP.UTF-8:en"}, {"LANG", "ja_JP.UTF-8"}},
       {"ja-JP", "en"}},
      {"a C locale ignores LANGUAGE", {{"LANGUAGE", "ja"}, {"LANG", "C.UTF-8"}}, {}},
      {"a POSIX LC_ALL ignores LANG", {{"LC_ALL", "POSIX"}, {"LANG", "ja_JP"}}, {}},
      {"no locale ignores LANGUAGE", {{"LANGUAGE", "ja"}}, {}},
      {"a malformed locale still keeps LANGUAGE",
       {{"LANGUAGE", "ja"}, {"LANG", "garbage.name"}},
       {"ja"}},
  };
  for (const EnvironmentCase& c : cases) {
    EXPECT_EQ(preferredLanguages(environmentOf(c.variables)), c.languages) << c.name;
  }
}

}  // namespace
}  // namespace velm::platform
