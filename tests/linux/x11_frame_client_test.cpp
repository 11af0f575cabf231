// A window manager's frame, made by hand: a top-level without WM_STATE holding many small
// windows of its own and, topmost, the application's window, as Openbox frames a window.
#include <gtest/gtest.h>

#include "computer-use/windows/windows_on_screen.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "tests/linux/x11_scene.hpp"

namespace velm::platform {
namespace {

using testing::WindowSpec;
using testing::X11Scene;

class X11FrameClient : public X11Scene {
 protected:
  // A child of `parent` at its top, mapped.
  Window child(Window parent, int x, int y, unsigned width, unsigned height) {
    const Window window = XCreateSimpleWindow(display_, parent, x, y, width, height, 0, 0, 0);
    XMapRaised(display_, window);
    return window;
  }

  void markManaged(Window window) {
    const long state[2] = {NormalState, 0};
    const Atom wmState = atom("WM_STATE");
    XChangeProperty(display_, window, wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(state), 2);
    const long pid = ::getpid();
    XChangeProperty(display_, window, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    setText(window, "_NET_WM_NAME", "UTF8_STRING", "Framed");
  }

  LinuxDesktop desktop_;
};

// Openbox gives each part of a title bar a window (56 in all for a plain window); a search
// that looked into every one of them before the application's window never reached it.
TEST_F(X11FrameClient, ApplicationWindowAboveManyDecorationWindowsIsTheRow) {
  WindowSpec frameSpec;
  frameSpec.bounds = {200, 150, 400, 300};
  frameSpec.pid = std::nullopt;
  const Window frame = create(frameSpec);
  for (int i = 0; i < 80; ++i) {
    const Window part = child(frame, i, 0, 1, 1);
    child(part, 0, 0, 1, 1);
  }
  const Window client = child(frame, 0, 20, 400, 280);
  markManaged(client);
  XSync(display_, False);

  const auto rows = windows::onScreen(desktop_);
  ASSERT_TRUE(rows);
  const WindowListRow* framed = nullptr;
  for (const WindowListRow& row : *rows) {
    const auto number = uint32Field(row, kCGWindowNumber);
    ASSERT_NE(number, frame) << "the frame was listed in place of the window it holds";
    if (number == client) framed = &row;
  }
  ASSERT_NE(framed, nullptr);
  EXPECT_EQ(int32Field(*framed, kCGWindowOwnerPID), ::getpid());
  ASSERT_NE(stringField(*framed, kCGWindowName), nullptr);
  EXPECT_EQ(*stringField(*framed, kCGWindowName), "Framed");
}

}  // namespace
}  // namespace velm::platform
