#include "computer-use/input/key_names.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>

namespace velm::input {
namespace {

constexpr int32_t characterUnitLimit = 16;  // UTF-16 code units of one typed character

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

}  // namespace

std::optional<uint16_t> namedKeyCode(std::string_view lowerCasedName) {
  static const std::map<std::string, uint16_t, std::less<>> keys{
      {"return", 36}, {"enter", 36},     {"tab", 48},        {"escape", 53},   {"backspace", 51},
      {"delete", 117}, {"space", 49},    {"up", 126},        {"down", 125},    {"left", 123},
      {"right", 124}, {"home", 115},     {"end", 119},       {"page_up", 116}, {"page_down", 121},
      {"f1", 122},    {"f2", 120},       {"f3", 99},         {"f4", 118},      {"f5", 96},
      {"f6", 97},     {"f7", 98},        {"f8", 100},        {"f9", 101},      {"f10", 109},
      {"f11", 103},   {"f12", 111},
  };
  const auto found = keys.find(lowerCasedName);
  if (found == keys.end()) return std::nullopt;
  return found->second;
}

std::optional<EventFlags> modifierMask(std::string_view name) {
  if (name == "command") return maskCommand;
  if (name == "control") return maskControl;
  if (name == "option") return maskAlternate;
  if (name == "shift") return maskShift;
  return std::nullopt;
}

std::string modifierAlias(std::string name) {
  if (name == "cmd") return "command";
  if (name == "ctrl") return "control";
  if (name == "opt") return "option";
  return name;
}

std::vector<std::string> splitKeyString(std::string_view keyString) {
  if (keyString == "+") return {"+"};
  const bool plusKey = keyString.size() >= 2 && keyString.substr(keyString.size() - 2) == "++";
  std::string_view rest = plusKey ? keyString.substr(0, keyString.size() - 2) : keyString;
  std::vector<std::string> parts;
  while (true) {
    const size_t plus = rest.find('+');
    parts.emplace_back(rest.substr(0, plus));
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (plusKey) parts.emplace_back("+");
  return parts;
}

std::string lowerCased(std::string_view text) {
  std::string lowered;
  unicode(text).toLower(icu::Locale::getRoot()).toUTF8String(lowered);
  return lowered;
}

bool isSingleCharacter(std::string_view text) {
  const icu::UnicodeString units = unicode(text);
  if (units.isEmpty() || units.length() > characterUnitLimit) return false;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> clusters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !clusters) return false;
  clusters->setText(units);
  clusters->first();
  return clusters->next() == units.length();
}

}  // namespace velm::input
