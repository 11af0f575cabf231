#include "platform/linux/keyboard_layout_xkb.hpp"

#include <gtest/gtest.h>

#include "computer-use/input/window_input.hpp"

namespace velm::platform {
namespace {

using input::WindowInput;
constexpr uint32_t shift = KeyboardLayout::shiftState;

TEST(XkbKeyboardLayout, DefaultKeymapTypesLettersAtTheirPhysicalKeys) {
  const std::unique_ptr<KeyboardLayout> layout = defaultKeyboardLayout();
  if (!layout) GTEST_SKIP() << "no keymap can be compiled here (keyboard data missing)";
  struct Case {
    uint16_t code;
    uint32_t state;
    std::u16string text;
  };
  for (const Case& c : {Case{0x00, 0, u"a"}, Case{0x00, shift, u"A"}, Case{0x0B, 0, u"b"}, Case{0x2D, 0, u"n"},
                        Case{0x12, shift, u"!"}, Case{0x31, 0, u" "}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(layout->translate(c.code, c.state), c.text);
  }
  EXPECT_EQ(layout->translate(0x34, 0), std::nullopt);  // no key has this code
  EXPECT_EQ(layout->translate(0x3F, 0), std::nullopt);  // fn has no Linux key
  EXPECT_EQ(WindowInput::physicalKey("Q", 0, layout.get()), (WindowInput::PhysicalKey{0x0C, input::maskShift}));
  EXPECT_EQ(WindowInput::physicalKey("m", input::maskCommand, layout.get()),
            (WindowInput::PhysicalKey{0x2E, input::maskCommand}));
}

// Whatever layout the display has, the text its A key types is found again at a key that
// types that same text.
TEST(XkbKeyboardLayout, CurrentLayoutFindsTheKeyOfTheTextItTypes) {
  const std::unique_ptr<KeyboardLayout> layout = currentKeyboardLayout();
  if (!layout) GTEST_SKIP() << "no keymap can be compiled here (keyboard data missing)";
  const std::optional<std::u16string> typed = layout->translate(0x00, 0);
  ASSERT_TRUE(typed.has_value());
  std::string text;
  for (char16_t unit : *typed) {
    if (unit >= 0x80) GTEST_SKIP() << "the A key types a non-ASCII letter on this layout";
    text += static_cast<char>(unit);
  }
  const auto found = WindowInput::physicalKey(text, 0, layout.get());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->flags, 0u);
  EXPECT_EQ(layout->translate(found->keyCode, 0), typed);
}

TEST(XkbKeyboardLayout, VirtualKeyCodesMapToEvdevKeys) {
  EXPECT_EQ(x11KeyCode(0x00), 38u);   // A
  EXPECT_EQ(x11KeyCode(0x24), 36u);   // Return
  EXPECT_EQ(x11KeyCode(0x7E), 111u);  // up arrow
  EXPECT_EQ(x11KeyCode(0x34), std::nullopt);
  EXPECT_EQ(x11KeyCode(200), std::nullopt);
}

}  // namespace
}  // namespace velm::platform
