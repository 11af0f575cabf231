// The virtual display that scripts/with-desktop brings up for the tests and the demo: its
// screen saver never starts, since the agent refuses a console whose screen saver runs and
// a session may sit without input for longer than the server's default ten minutes.
#include <gtest/gtest.h>

#include <cstdlib>

// After everything else: Xlib's macros (None, Bool, Status) clash with other headers.
#include <X11/Xlib.h>

namespace {

TEST(VirtualDisplayTest, ScreenSaverNeverStarts) {
  // Only the harness's session sets this; a person's own display keeps its own settings.
  if (std::getenv("VELM_WITH_APP") == nullptr) GTEST_SKIP() << "not the virtual display of scripts/with-desktop";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  int timeout = -1;
  int interval = 0;
  int blanking = 0;
  int exposures = 0;
  XGetScreenSaver(display, &timeout, &interval, &blanking, &exposures);
  XCloseDisplay(display);
  EXPECT_EQ(timeout, 0);
}

}  // namespace
