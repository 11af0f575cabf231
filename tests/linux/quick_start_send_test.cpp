// A whole round on the test's display: "pick", a click on a button of the fixture
// application, typed text and Return give one "send" line whose pick names the button and
// carries a PNG of its area; a failed "result" shows its message.
#include "tests/linux/x11_scene.hpp"
// After gtest (through the scene): Xlib's None and Bool.
#include <X11/extensions/XTest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/json.hpp"
#include "tests/linux/picked_frames.hpp"
#include "tests/quickstart/child_program.hpp"
#include "tests/support/gtk_fixture_process.hpp"
#include "tests/support/screenshot_folder.hpp"

namespace velm::testing {
namespace {

using platform::Json;

std::string unbase64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const size_t at = alphabet.find(c);
    if (at == std::string::npos) return {};
    bits = (bits << 6) | uint32_t(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(char((bits >> count) & 0xFF));
    }
  }
  return out;
}

uint32_t bigEndian(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
         uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
}

class QuickStartSend : public X11Scene {
 protected:
  void type(const std::string& text) {
    for (char c : text) {
      const KeySym symbol = c == '\n' ? XK_Return : XStringToKeysym(std::string(1, c).c_str());
      const KeyCode code = XKeysymToKeycode(display_, symbol);
      XTestFakeKeyEvent(display_, code, True, CurrentTime);
      XTestFakeKeyEvent(display_, code, False, CurrentTime);
      XFlush(display_);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

TEST_F(QuickStartSend, PickTypeAndReturnSendOneLineWithThePickAndItsPicture) {
  GtkFixtureProcess fixture({.title = "Send Fixture", .x = 150, .y = 120, .width = 640, .height = 480, .elements = 0});
  ASSERT_TRUE(fixture.ready());
  // Where the fixture's OK button is, read the way the panel reads it.
  const std::optional<platform::Rect> button = pickedFrame(fixture.pid(), "AXButton", "OK", std::chrono::seconds(5));
  ASSERT_TRUE(button);

  quickstart::testing::ChildProgram program(std::vector<std::string>{});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.readLine());  // ready
  XTestFakeMotionEvent(display_, -1, int(button->midX()), int(button->midY()), CurrentTime);
  XFlush(display_);
  program.write("{\"type\":\"pick\"}\n");
  const auto started = program.readLine();
  ASSERT_TRUE(started);
  if (platform::parseJson(*started)["pick"] != true) GTEST_SKIP() << "accessibility is off on this desktop";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XFlush(display_);
  const auto picked = program.readLine();
  ASSERT_TRUE(picked);
  EXPECT_EQ(platform::parseJson(*picked)["pick"], true);
  // The screenshot is taken meanwhile; Return before it is there does nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  type("hello\n");

  const auto sent = program.readLine();
  ASSERT_TRUE(sent);
  const Json send = platform::parseJson(*sent);
  EXPECT_EQ(send["type"], "send");
  EXPECT_EQ(send["text"], "hello");
  EXPECT_EQ(send["main"], true);
  EXPECT_EQ(send["pick"]["context"]["label"], "OK");
  EXPECT_EQ(send["pick"]["context"]["window"], "Send Fixture");
  ASSERT_TRUE(send["pick"].contains("png"));
  const std::string png = unbase64(send["pick"]["png"].get<std::string>());
  ASSERT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // The picture that went to the host, for a person to look at.
  std::ofstream(velm::testing::screenshotFolder() / "quick-start-pick-shot.png", std::ios::binary) << png;
  // The button with 8 points around it, one pixel a point.
  EXPECT_EQ(bigEndian(png, 16), uint32_t(button->width + 16));
  EXPECT_EQ(bigEndian(png, 20), uint32_t(button->height + 16));

  program.write("{\"type\":\"result\",\"ok\":false,\"message\":\"Offline\"}\n");
  program.write("{\"type\":\"hide\"}\n");
  const auto hidden = program.readLine();
  ASSERT_TRUE(hidden);
  EXPECT_EQ(platform::parseJson(*hidden)["visible"], false);
  program.closeInput();
  EXPECT_EQ(program.wait(), 0);
}

}  // namespace
}  // namespace velm::testing
