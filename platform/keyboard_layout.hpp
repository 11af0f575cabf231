// The keyboard layout in use: which text one physical key types in one modifier state.
// Key codes are the agent's virtual key codes (0 to 127, the numbering of the named-key
// table: 0 is the A key, 36 Return, 49 Space); each backend maps them to its own codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velm::platform {

class KeyboardLayout {
 public:
  // Modifier states of a translation, as bits: shift and option may be combined.
  static constexpr uint32_t shiftState = 2;
  static constexpr uint32_t optionState = 8;

  virtual ~KeyboardLayout() = default;

  // The text that pressing `keyCode` types with the modifiers of `modifierState` held and no
  // dead key pending, as at most 16 UTF-16 code units. None when the key types nothing,
  // when the state cannot be produced on this layout, or on any error. Never throws.
  // Thread: whichever thread owns the layout object; one object is not shared across threads.
  [[nodiscard]] virtual std::optional<std::u16string> translate(uint16_t keyCode,
                                                                uint32_t modifierState) const = 0;
};

}  // namespace velm::platform
