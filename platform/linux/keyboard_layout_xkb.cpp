// Maps the agent's virtual key codes onto evdev keys and translates them with xkbcommon.
// The option state is the third-level shift (AltGr): the modifier a Linux layout uses to
// reach the characters that macOS layouts put on option.
#include "platform/linux/keyboard_layout_xkb.hpp"

#include <linux/input-event-codes.h>
#include <unicode/unistr.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdarg>

namespace velm::platform {
namespace {

constexpr uint32_t evdevOffset = 8;
constexpr size_t unitLimit = 16;

// Index: virtual key code; value: evdev key code, 0 for none.
constexpr std::array<uint16_t, 128> evdevKeys = [] {
  std::array<uint16_t, 128> keys{};
  const auto set = [&keys](size_t code, uint16_t key) { keys[code] = key; };
  set(0x00, KEY_A); set(0x01, KEY_S); set(0x02, KEY_D); set(0x03, KEY_F); set(0x04, KEY_H);
  set(0x05, KEY_G); set(0x06, KEY_Z); set(0x07, KEY_X); set(0x08, KEY_C); set(0x09, KEY_V);
  set(0x0A, KEY_102ND);  // the extra key of ISO keyboards, beside the left shift
  set(0x0B, KEY_B); set(0x0C, KEY_Q); set(0x0D, KEY_W); set(0x0E, KEY_E); set(0x0F, KEY_R);
  set(0x10, KEY_Y); set(0x11, KEY_T); set(0x12, KEY_1); set(0x13, KEY_2); set(0x14, KEY_3);
  set(0x15, KEY_4); set(0x16, KEY_6); set(0x17, KEY_5); set(0x18, KEY_EQUAL); set(0x19, KEY_9);
  set(0x1A, KEY_7); set(0x1B, KEY_MINUS); set(0x1C, KEY_8); set(0x1D, KEY_0);
  set(0x1E, KEY_RIGHTBRACE); set(0x1F, KEY_O); set(0x20, KEY_U); set(0x21, KEY_LEFTBRACE);
  set(0x22, KEY_I); set(0x23, KEY_P); set(0x24, KEY_ENTER); set(0x25, KEY_L); set(0x26, KEY_J);
  set(0x27, KEY_APOSTROPHE); set(0x28, KEY_K); set(0x29, KEY_SEMICOLON);
  set(0x2A, KEY_BACKSLASH); set(0x2B, KEY_COMMA); set(0x2C, KEY_SLASH); set(0x2D, KEY_N);
  set(0x2E, KEY_M); set(0x2F, KEY_DOT); set(0x30, KEY_TAB); set(0x31, KEY_SPACE);
  set(0x32, KEY_GRAVE); set(0x33, KEY_BACKSPACE); set(0x35, KEY_ESC);
  set(0x36, KEY_RIGHTMETA); set(0x37, KEY_LEFTMETA); set(0x38, KEY_LEFTSHIFT);
  set(0x39, KEY_CAPSLOCK); set(0x3A, KEY_LEFTALT); set(0x3B, KEY_LEFTCTRL);
  set(0x3C, KEY_RIGHTSHIFT); set(0x3D, KEY_RIGHTALT); set(0x3E, KEY_RIGHTCTRL);
  set(0x40, KEY_F17); set(0x41, KEY_KPDOT); set(0x43, KEY_KPASTERISK); set(0x45, KEY_KPPLUS);
  set(0x47, KEY_NUMLOCK);  // keypad Clear sits where PC keypads have Num Lock
  set(0x48, KEY_VOLUMEUP); set(0x49, KEY_VOLUMEDOWN); set(0x4A, KEY_MUTE);
  set(0x4B, KEY_KPSLASH); set(0x4C, KEY_KPENTER); set(0x4E, KEY_KPMINUS); set(0x4F, KEY_F18);
  set(0x50, KEY_F19); set(0x51, KEY_KPEQUAL); set(0x52, KEY_KP0); set(0x53, KEY_KP1);
  set(0x54, KEY_KP2); set(0x55, KEY_KP3); set(0x56, KEY_KP4); set(0x57, KEY_KP5);
  set(0x58, KEY_KP6); set(0x59, KEY_KP7); set(0x5A, KEY_F20); set(0x5B, KEY_KP8);
  set(0x5C, KEY_KP9); set(0x5D, KEY_YEN); set(0x5E, KEY_RO); set(0x5F, KEY_KPJPCOMMA);
  set(0x60, KEY_F5); set(0x61, KEY_F6); set(0x62, KEY_F7); set(0x63, KEY_F3); set(0x64, KEY_F8);
  set(0x65, KEY_F9); set(0x67, KEY_F11); set(0x69, KEY_F13); set(0x6A, KEY_F16);
  set(0x6B, KEY_F14); set(0x6D, KEY_F10); set(0x6F, KEY_F12); set(0x71, KEY_F15);
  set(0x72, KEY_INSERT);  // Help sits where PC keyboards have Insert
  set(0x73, KEY_HOME); set(0x74, KEY_PAGEUP); set(0x75, KEY_DELETE); set(0x76, KEY_F4);
  set(0x77, KEY_END); set(0x78, KEY_F2); set(0x79, KEY_PAGEDOWN); set(0x7A, KEY_F1);
  set(0x7B, KEY_LEFT); set(0x7C, KEY_RIGHT); set(0x7D, KEY_DOWN); set(0x7E, KEY_UP);
  return keys;
}();

struct ContextDeleter {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapDeleter {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct StateDeleter {
  void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
struct ConnectionDeleter {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Context = std::unique_ptr<xkb_context, ContextDeleter>;
using Keymap = std::unique_ptr<xkb_keymap, KeymapDeleter>;
using State = std::unique_ptr<xkb_state, StateDeleter>;

// xkbcommon writes its diagnostics to standard error by default; the agent's standard error
// carries only its failure code.
void quiet(xkb_context*, xkb_log_level, const char*, va_list) {}

Context newContext() {
  Context context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  if (context) xkb_context_set_log_fn(context.get(), quiet);
  return context;
}

// The modifiers that holding the layout's third-level shift key sets, or 0 without one.
xkb_mod_mask_t levelThreeMask(xkb_keymap* keymap, xkb_layout_index_t layout) {
  struct Search {
    xkb_keymap* keymap;
    xkb_layout_index_t layout;
    xkb_keycode_t key = XKB_KEYCODE_INVALID;
  } search{keymap, layout};
  xkb_keymap_key_for_each(
      keymap,
      [](xkb_keymap* map, xkb_keycode_t key, void* data) {
        auto* found = static_cast<Search*>(data);
        if (found->key != XKB_KEYCODE_INVALID) return;
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(map, key, found->layout, 0, &syms);
        for (int i = 0; i < count; ++i) {
          if (syms[i] == XKB_KEY_ISO_Level3_Shift) found->key = key;
        }
      },
      &search);
  if (search.key == XKB_KEYCODE_INVALID) return 0;
  State state(xkb_state_new(keymap));
  if (!state) return 0;
  xkb_state_update_mask(state.get(), 0, 0, 0, 0, 0, layout);
  xkb_state_update_key(state.get(), search.key, XKB_KEY_DOWN);
  return xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED);
}

class XkbKeyboardLayout final : public KeyboardLayout {
 public:
  XkbKeyboardLayout(Keymap keymap, xkb_layout_index_t layout) : keymap_(std::move(keymap)), layout_(layout) {
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap_.get(), XKB_MOD_NAME_SHIFT);
    shiftMask_ = shift == XKB_MOD_INVALID ? 0 : (xkb_mod_mask_t{1} << shift);
    levelThreeMask_ = levelThreeMask(keymap_.get(), layout_);
  }

  std::optional<std::u16string> translate(uint16_t keyCode, uint32_t modifierState) const override {
    if ((modifierState & ~(shiftState | optionState)) != 0) return std::nullopt;
    const std::optional<uint32_t> key = x11KeyCode(keyCode);
    if (!key) return std::nullopt;
    xkb_mod_mask_t mods = 0;
    if ((modifierState & shiftState) != 0) {
      if (shiftMask_ == 0) return std::nullopt;
      mods |= shiftMask_;
    }
    if ((modifierState & optionState) != 0) {
      if (levelThreeMask_ == 0) return std::nullopt;
      mods |= levelThreeMask_;
    }
    State state(xkb_state_new(keymap_.get()));
    if (!state) return std::nullopt;
    xkb_state_update_mask(state.get(), mods, 0, 0, 0, 0, layout_);
    std::array<char, 64> buffer{};
    const int length = xkb_state_key_get_utf8(state.get(), *key, buffer.data(), buffer.size());
    // A length that fills the buffer means the text was cut short.
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::nullopt;
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(buffer.data(), length));
    if (text.isEmpty() || static_cast<size_t>(text.length()) > unitLimit) return std::nullopt;
    return std::u16string(text.getBuffer(), static_cast<size_t>(text.length()));
  }

 private:
  Keymap keymap_;
  xkb_layout_index_t layout_;
  xkb_mod_mask_t shiftMask_ = 0;
  xkb_mod_mask_t levelThreeMask_ = 0;
};

std::unique_ptr<KeyboardLayout> displayLayout() {
  int screen = 0;
  std::unique_ptr<xcb_connection_t, ConnectionDeleter> connection(xcb_connect(nullptr, &screen));
  if (!connection || xcb_connection_has_error(connection.get()) != 0) return nullptr;
  if (xkb_x11_setup_xkb_extension(connection.get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                  nullptr) != 1) {
    return nullptr;
  }
  const int32_t device = xkb_x11_get_core_keyboard_device_id(connection.get());
  if (device < 0) return nullptr;
  const Context context = newContext();
  if (!context) return nullptr;
  Keymap keymap(xkb_x11_keymap_new_from_device(context.get(), connection.get(), device, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return nullptr;
  State state(xkb_x11_state_new_from_device(keymap.get(), connection.get(), device));
  if (!state) return nullptr;
  const xkb_layout_index_t layout = xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE);
  return std::make_unique<XkbKeyboardLayout>(std::move(keymap), layout);
}

}  // namespace

std::optional<uint32_t> x11KeyCode(uint16_t virtualKeyCode) {
  if (virtualKeyCode >= evdevKeys.size() || evdevKeys[virtualKeyCode] == 0) return std::nullopt;
  return uint32_t{evdevKeys[virtualKeyCode]} + evdevOffset;
}

std::unique_ptr<KeyboardLayout> defaultKeyboardLayout() {
  const Context context = newContext();
  if (!context) return nullptr;
  Keymap keymap(xkb_keymap_new_from_names(context.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS));
  if (!keymap) return nullptr;
  return std::make_unique<XkbKeyboardLayout>(std::move(keymap), 0);
}

std::unique_ptr<KeyboardLayout> currentKeyboardLayout() {
  if (std::unique_ptr<KeyboardLayout> layout = displayLayout()) return layout;
  return defaultKeyboardLayout();
}

}  // namespace velm::platform
