// The named keys and modifier names of key-press strings ("cmd+shift+4", "Shift+Tab"), and
// the Unicode rules those strings are judged by.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computer-use/input/window_input.hpp"

namespace velm::input {

// The virtual key code of a named key ("return", "tab", "f12", ...), given in lower case;
// none for any other string.
[[nodiscard]] std::optional<uint16_t> namedKeyCode(std::string_view lowerCasedName);

// The mask of a modifier name: "command", "control", "option" or "shift", compared exactly.
[[nodiscard]] std::optional<EventFlags> modifierMask(std::string_view name);

// "cmd", "ctrl" and "opt" become "command", "control" and "option"; others are unchanged.
[[nodiscard]] std::string modifierAlias(std::string name);

// Splits a key-press string at "+": "+" alone is the key "+", a trailing "++" ends in the
// key "+", and empty parts are kept ("a+" gives "a" and "").
[[nodiscard]] std::vector<std::string> splitKeyString(std::string_view keyString);

// Lower case by the Unicode rules, independent of any locale. Input is UTF-8.
[[nodiscard]] std::string lowerCased(std::string_view text);

// Exactly one extended grapheme cluster of at most 16 UTF-16 code units.
[[nodiscard]] bool isSingleCharacter(std::string_view text);

}  // namespace velm::input
