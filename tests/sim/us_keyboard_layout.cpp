#include "tests/sim/us_keyboard_layout.hpp"

#include <map>
#include <utility>

namespace velm::sim {
namespace {

struct Key {
  const char16_t* plain;
  const char16_t* shifted;
  const char16_t* option = nullptr;
  const char16_t* shiftOption = nullptr;
};

const std::map<uint16_t, Key>& keys() {
  static const std::map<uint16_t, Key> table{
      {0x00, {u"a", u"A", u"å", u"Å"}}, {0x01, {u"s", u"S", u"ß"}}, {0x02, {u"d", u"D"}},
      {0x03, {u"f", u"F"}}, {0x04, {u"h", u"H"}}, {0x05, {u"g", u"G", u"©"}},
      {0x06, {u"z", u"Z"}}, {0x07, {u"x", u"X"}}, {0x08, {u"c", u"C"}}, {0x09, {u"v", u"V"}},
      {0x0B, {u"b", u"B"}}, {0x0C, {u"q", u"Q"}}, {0x0D, {u"w", u"W"}}, {0x0E, {u"e", u"E"}},
      {0x0F, {u"r", u"R"}}, {0x10, {u"y", u"Y"}}, {0x11, {u"t", u"T"}}, {0x12, {u"1", u"!"}},
      {0x13, {u"2", u"@", u"™", u"€"}}, {0x14, {u"3", u"#"}}, {0x15, {u"4", u"$"}},
      {0x16, {u"6", u"^"}}, {0x17, {u"5", u"%"}}, {0x18, {u"=", u"+"}}, {0x19, {u"9", u"("}},
      {0x1A, {u"7", u"&"}}, {0x1B, {u"-", u"_"}}, {0x1C, {u"8", u"*"}}, {0x1D, {u"0", u")"}},
      {0x1E, {u"]", u"}"}}, {0x1F, {u"o", u"O"}}, {0x20, {u"u", u"U"}}, {0x21, {u"[", u"{"}},
      {0x22, {u"i", u"I"}}, {0x23, {u"p", u"P"}}, {0x24, {u"\r", u"\r"}}, {0x25, {u"l", u"L"}},
      {0x26, {u"j", u"J"}}, {0x27, {u"'", u"\""}}, {0x28, {u"k", u"K"}}, {0x29, {u";", u":"}},
      {0x2A, {u"\\", u"|"}}, {0x2B, {u",", u"<"}}, {0x2C, {u"/", u"?"}}, {0x2D, {u"n", u"N"}},
      {0x2E, {u"m", u"M"}}, {0x2F, {u".", u">"}}, {0x30, {u"\t", u"\t"}}, {0x31, {u" ", u" "}},
      {0x32, {u"`", u"~"}}, {0x33, {u"\b", u"\b"}}, {0x35, {u"\x1b", u"\x1b"}},
      {0x41, {u".", u"."}}, {0x43, {u"*", u"*"}}, {0x45, {u"+", u"+"}}, {0x4B, {u"/", u"/"}},
      {0x4C, {u"\x03", u"\x03"}}, {0x4E, {u"-", u"-"}}, {0x51, {u"=", u"="}},
      {0x52, {u"0", u"0"}}, {0x53, {u"1", u"1"}}, {0x54, {u"2", u"2"}}, {0x55, {u"3", u"3"}},
      {0x56, {u"4", u"4"}}, {0x57, {u"5", u"5"}}, {0x58, {u"6", u"6"}}, {0x59, {u"7", u"7"}},
      {0x5B, {u"8", u"8"}}, {0x5C, {u"9", u"9"}}, {0x75, {u"\x7f", u"\x7f"}},
  };
  return table;
}

}  // namespace

std::optional<std::u16string> UsKeyboardLayout::translate(uint16_t keyCode, uint32_t modifierState) const {
  const auto found = keys().find(keyCode);
  if (found == keys().end()) return std::nullopt;
  const Key& key = found->second;
  const char16_t* text = nullptr;
  if (modifierState == 0) text = key.plain;
  else if (modifierState == shiftState) text = key.shifted;
  else if (modifierState == optionState) text = key.option;
  else if (modifierState == (shiftState | optionState)) text = key.shiftOption;
  if (text == nullptr) return std::nullopt;
  return std::u16string(text);
}

}  // namespace velm::sim
