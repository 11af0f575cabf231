// A fixed US keyboard layout in the agent's virtual key codes: the ANSI letters, digits,
// punctuation, space, return, tab, escape, delete and keypad, with shift, and a few option
// characters (option: a "å", s "ß", g "©", 2 "™"; shift and option: a "Å", 2 "€").
// Pure and immutable; any thread.
#pragma once

#include "platform/keyboard_layout.hpp"

namespace velm::sim {

class UsKeyboardLayout final : public platform::KeyboardLayout {
 public:
  std::optional<std::u16string> translate(uint16_t keyCode, uint32_t modifierState) const override;
};

}  // namespace velm::sim
