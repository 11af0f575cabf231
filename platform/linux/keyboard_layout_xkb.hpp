// The keyboard layout on Linux, read with xkbcommon. Callers see only
// platform::KeyboardLayout; xkbcommon and xcb stay inside the source file.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/keyboard_layout.hpp"

namespace velm::platform {

// The layout in use now: the X server's core keyboard keymap and its active group when a
// display is reachable through DISPLAY; otherwise (no display, or no keyboard extension on
// it) the keymap of xkbcommon's built-in default names. None when no keymap can be
// compiled. Option is the third-level shift; shift the Shift modifier. Each call reads the
// keymap afresh; the object owns its keymap and may be used from one thread at a time.
[[nodiscard]] std::unique_ptr<KeyboardLayout> currentKeyboardLayout();

// The keymap of xkbcommon's built-in default names only, never the X server's.
[[nodiscard]] std::unique_ptr<KeyboardLayout> defaultKeyboardLayout();

// The X key code of a virtual key code (evdev code plus 8), none for a code with no key.
[[nodiscard]] std::optional<uint32_t> x11KeyCode(uint16_t virtualKeyCode);

}  // namespace velm::platform
