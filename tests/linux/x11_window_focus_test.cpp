#include "platform/linux/x11_window_focus.hpp"

#include "tests/linux/x11_scene.hpp"

namespace velm::platform {
namespace {

class X11WindowFocusTest : public testing::X11Scene {};

TEST_F(X11WindowFocusTest, WithoutAWindowManagerTheInputFocusMovesToTheWindow) {
  testing::WindowSpec spec;
  spec.bounds = {400, 300, 200, 100};
  const Window first = create(spec);
  spec.bounds = {650, 300, 200, 100};
  const Window second = create(spec);
  X11WindowFocus focus;
  for (const Window window : {first, second}) {
    ASSERT_TRUE(focus.makeKey(static_cast<uint32_t>(window)));
    Window focused = None;
    int revert = 0;
    XGetInputFocus(display_, &focused, &revert);
    EXPECT_EQ(focused, window);
  }
}

}  // namespace
}  // namespace velm::platform
