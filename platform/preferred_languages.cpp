#include "platform/preferred_languages.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

namespace velm::platform {
namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

std::string asciiLower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return result;
}

std::string asciiUpper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return result;
}

// The locale with which gettext shows untranslated text, whatever its codeset.
bool isUntranslatedLocale(std::string_view name) {
  std::string_view base = name.substr(0, name.find_first_of(".@"));
  return base == "C" || base == "POSIX";
}

struct Modifier {
  std::string_view name;
  std::string_view script;
  std::string_view variant;
};

// The glibc modifiers that change which language is meant. The rest (such as "euro", a
// currency) say nothing about the language and are dropped.
constexpr std::array<Modifier, 4> modifiers = {{
    {"latin", "Latn", ""},
    {"cyrillic", "Cyrl", ""},
    {"devanagari", "Deva", ""},
    {"valencia", "", "valencia"},
}};

void appendUnique(std::vector<std::string>& list, std::optional<std::string> tag) {
  if (tag && std::find(list.begin(), list.end(), *tag) == list.end()) {
    list.push_back(std::move(*tag));
  }
}

}  // namespace

std::optional<std::string> languageTag(std::string_view posixName) {
  if (posixName.empty() || isUntranslatedLocale(posixName)) {
    return std::nullopt;
  }
  std::string_view modifier;
  if (std::size_t at = posixName.find('@'); at != std::string_view::npos) {
    modifier = posixName.substr(at + 1);
    posixName = posixName.substr(0, at);
  }
  posixName = posixName.substr(0, posixName.find('.'));  // the codeset

  std::string_view language = posixName;
  std::string_view territory;
  if (std::size_t underscore = posixName.find('_'); underscore != std::string_view::npos) {
    language = posixName.substr(0, underscore);
    territory = posixName.substr(underscore + 1);
    // "es_419" names a region by number; anything else must be two letters.
    bool letters = territory.size() == 2 &&
                   std::all_of(territory.begin(), territory.end(), isAsciiLetter);
    bool digits = territory.size() == 3 &&
                  std::all_of(territory.begin(), territory.end(), isAsciiDigit);
    if (!letters && !digits) {
      return std::nullopt;
    }
  }
  if (language.size() < 2 || language.size() > 3 ||
      !std::all_of(language.begin(), language.end(), isAsciiLetter)) {
    return std::nullopt;
  }

  std::string tag = asciiLower(language);
  const Modifier* known = nullptr;
  std::string lowerModifier = asciiLower(modifier);
  for (const Modifier& candidate : modifiers) {
    if (candidate.name == lowerModifier) {
      known = &candidate;
    }
  }
  if (known && !known->script.empty()) {
    tag += '-';
    tag += known->script;
  }
  if (!territory.empty()) {
    tag += '-';
    tag += asciiUpper(territory);
  }
  if (known && !known->variant.empty()) {
    tag += '-';
    tag += known->variant;
  }
  return tag;
}

EnvironmentLookup systemEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
      return std::nullopt;
    }
    return std::string(value);
  };
}

std::vector<std::string> preferredLanguages(const EnvironmentLookup& environment) {
  std::optional<std::string> messages;
  for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto value = environment(name); value && !value->empty()) {
      messages = std::move(value);
      break;
    }
  }
  std::vector<std::string> list;
  if (!messages || isUntranslatedLocale(*messages)) {
    return list;
  }
  if (auto language = environment("LANGUAGE")) {
    std::string_view rest = *language;
    while (true) {
      std::size_t colon = rest.find(':');
      appendUnique(list, languageTag(rest.substr(0, colon)));
      if (colon == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(colon + 1);
    }
  }
  appendUnique(list, languageTag(*messages));
  return list;
}

}  // namespace velm::platform
