// End to end on the test display: events synthesised by WindowInput and posted through the
// XTest service reach the GTK fixture application, which is read back through AT-SPI.
#include <unicode/unistr.h>

#include "tests/linux/x11_scene.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "computer-use/input/window_input.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/linux/keyboard_layout_xkb.hpp"
#include "platform/linux/xtest_event_posting.hpp"
#include "tests/linux/fixture_accessibles.hpp"
#include "tests/sim/sim_system_log.hpp"
#include "tests/support/gtk_fixture_process.hpp"

namespace velm::input {
namespace {

using namespace std::chrono_literals;
using platform::Point;

using testing::Accessible;
using testing::fixtureAccessible;
using testing::GtkFixtureProcess;
using testing::screenCentre;

std::string textOf(AtspiAccessible* accessible) {
  AtspiText* text = atspi_accessible_get_text_iface(accessible);
  gchar* value = text ? atspi_text_get_text(text, 0, -1, nullptr) : nullptr;
  std::string result = value != nullptr ? value : "";
  g_free(value);
  if (text) g_object_unref(text);
  return result;
}

// 200 characters: Latin with accents, Greek, CJK and emoji, several of each kind and in
// an order that makes the spare key codes rotate.
std::string mixedText() {
  const std::vector<std::string> pieces{"àéîõü", "ÇñÅ", "αβγδεζηθ", "ΩΣ", "漢字仮名", "日本語", "👍🎉", "🚀😀", "abcXYZ", " ,.!?"};
  std::vector<std::string> characters;
  for (const std::string& piece : pieces) {
    const icu::UnicodeString units = icu::UnicodeString::fromUTF8(piece);
    for (int32_t i = 0; i < units.length(); i = units.moveIndex32(i, 1)) {
      std::string one;
      units.tempSubStringBetween(i, units.moveIndex32(i, 1)).toUTF8String(one);
      characters.push_back(one);
    }
  }
  std::string text;
  for (size_t i = 0; i < 200; ++i) text += characters[(i * 7) % characters.size()];
  return text;
}

class XTestFixtureTest : public testing::X11Scene {
 protected:
  void SetUp() override {
    X11Scene::SetUp();
    if (display_ == nullptr) return;
    fixture = std::make_unique<GtkFixtureProcess>(GtkFixtureProcess::Options{.x = 300, .y = 200});
    ASSERT_TRUE(fixture->ready()) << "the fixture did not show its window";
    window = fixture->window();
    service = platform::XTestEventPosting::open(log, "com.velm.desktop");
    ASSERT_TRUE(service);
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 15, 25);
    XSync(display_, False);
  }

  // Runs one operation in screen coordinates (the window's origin is the screen's).
  void run(const WindowInput& input) {
    const WindowInput::Synthesis synthesis{*service, platform::systemClock(), rootBounds().height};
    std::unique_ptr<platform::KeyboardLayout> layout = platform::currentKeyboardLayout();
    input.execute(
        static_cast<uint32_t>(window), rootBounds(), synthesis, [](Point p) { return p; },
        [&](const std::string& key, EventFlags flags) { return WindowInput::physicalKey(key, flags, layout.get()); },
        [&](std::optional<Point>, const std::vector<platform::Event>& events) {
          for (const platform::Event& event : events) service->postToPid(fixture->pid(), event);
        },
        [&](const platform::Event& event) { service->postToPid(fixture->pid(), event); }, [](Point) {},
        [](const WindowInput::PointerFeedback&) {});
    service->synchronize();
  }

  std::unique_ptr<GtkFixtureProcess> fixture;
  unsigned long window = 0;
  sim::SimSystemLog log;
  std::unique_ptr<platform::XTestEventPosting> service;
};

TEST_F(XTestFixtureTest, AClickPressesTheButtonAndLeavesTheUsersPointer) {
  Accessible ok = fixtureAccessible(fixture->pid(), ATSPI_ROLE_PUSH_BUTTON, "OK");
  ASSERT_TRUE(ok);
  const std::optional<Point> centre = screenCentre(ok.get());
  ASSERT_TRUE(centre);
  const Point at = *centre;
  run(WindowInput(WindowInput::Click{at, WindowInput::Button::left, 1}, 0));
  EXPECT_EQ(fixture->lineStartingWith("clicked ", 5s), std::optional<std::string>("clicked OK"));
  EXPECT_EQ(corePointer(), (std::pair{15, 25}));
  // The service's own pointer went there instead, to the server's whole pixels.
  const std::optional<Point> own = service->pointerLocation();
  ASSERT_TRUE(own);
  EXPECT_NEAR(own->x, at.x, 1.0);
  EXPECT_NEAR(own->y, at.y, 1.0);
}

TEST_F(XTestFixtureTest, MixedScriptTextArrivesWholeAndInOrder) {
  Accessible entry = fixtureAccessible(fixture->pid(), ATSPI_ROLE_TEXT, "Name");
  ASSERT_TRUE(entry);
  const std::optional<Point> centre = screenCentre(entry.get());
  ASSERT_TRUE(centre);
  // The window gets the keyboard focus as make-key gives it where no window manager runs.
  XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
  run(WindowInput(WindowInput::Click{*centre, WindowInput::Button::left, 1}, 0));
  run(WindowInput(WindowInput::Key{"a"}, maskCommand));  // select the old text, as cmd+a does
  const std::string text = mixedText();
  run(WindowInput(WindowInput::Text{text}, 0));
  std::string typed;
  for (int i = 0; i < 50 && (typed = textOf(entry.get())) != text; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(typed, text);
  EXPECT_EQ(corePointer(), (std::pair{15, 25}));
}

}  // namespace
}  // namespace velm::input
