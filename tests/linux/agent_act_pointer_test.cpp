// End to end on the virtual display: while the real agent runs an "act" click on the GTK
// fixture, its virtual pointer (read back from the X server) glides along the planned path
// to the button, the click lands, the pointer stays out of the reply's screenshot although
// it rests over the window, and it fades out after its idle seconds. Saves
// build/screenshots/act_pointer_over_fixture.png (and a zoomed crop) for a person to see.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// After GoogleTest: Xlib defines None.
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>
// clang-format on

#include "computer-use/input/pointer_animation.hpp"
#include "computer-use/input/pointer_motion.hpp"
#include "computer-use/input/pointer_view.hpp"
#include "computer-use/input/virtual_pointer.hpp"
#include "computer-use/windows/accessibility_helpers.hpp"
#include "platform/images.hpp"
#include "platform/linux/linux_accessibility.hpp"
#include "tests/linux/window_manager.hpp"
#include "tests/linux/x11_pictures.hpp"
#include "tests/support/agent_fixture_scene.hpp"
#include "tests/support/png_pixels.hpp"

namespace velm::testing {
namespace {

using namespace std::chrono_literals;
using input::PointerAnimation;
using input::PointerView;
using platform::Json;
using platform::Point;
using platform::Rect;
using Clock = std::chrono::steady_clock;
using Feedback = input::WindowInput::PointerFeedback;

const Rect fixtureBounds{220, 160, 640, 480};

// The screen frame of the fixture's button titled `title`, found through accessibility.
std::optional<Rect> buttonFrame(const platform::Accessibility& ax, int32_t pid, const std::string& title) {
  std::vector<platform::AXElement> pending;
  if (auto windows = windows::elements(ax, ax.createApplication(pid), "AXWindows", 16)) pending = *windows;
  for (size_t visited = 0; !pending.empty() && visited < 2000; ++visited) {
    const platform::AXElement element = pending.back();
    pending.pop_back();
    const auto role = ax.copyAttributeValue(element, "AXRole");
    const auto name = ax.copyAttributeValue(element, "AXTitle");
    if (role.succeeded() && role.value->string() && *role.value->string() == "AXButton" && name.succeeded() &&
        name.value->string() && *name.value->string() == title) {
      return windows::boundsOfElement(ax, element);
    }
    if (auto children = windows::elements(ax, element, "AXChildren", 200)) {
      pending.insert(pending.end(), children->begin(), children->end());
    }
  }
  return std::nullopt;
}

// One reading of the agent's cursor panel from the X server.
struct Sighting {
  Clock::time_point at;
  Point tip;       // the hotspot's screen point
  long area = 0;   // of its bounding shape: shrinks as the arrow fades
};

long ownerPid(Display* display, Window window) {
  const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, AnyPropertyType, &type, &format, &items, &after,
                         &data) == Success &&
      data != nullptr && items == 1 && format == 32) {
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

// The agent's cursor panel (an 80-point override-redirect window of its process) as the
// server shows it now; area -1 when none is on screen.
Sighting readPanel(Display* display, long agentPid) {
  Sighting sighting{Clock::now(), {}, -1};
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
      if (!attributes.override_redirect || attributes.map_state != IsViewable ||
          attributes.width != PointerView::cursorSize.width) {
        continue;
      }
      if (ownerPid(display, children[i]) != agentPid) continue;
      sighting.tip = {attributes.x + PointerView::hotspot.x, attributes.y + PointerView::hotspot.y};
      int rectangles = 0;
      int ordering = 0;
      XRectangle* shape = XShapeGetRectangles(display, children[i], ShapeBounding, &rectangles, &ordering);
      sighting.area = 0;
      for (int r = 0; r < rectangles; ++r) sighting.area += long(shape[r].width) * shape[r].height;
      if (shape) XFree(shape);
    }
  }
  if (children) XFree(children);
  return sighting;
}

// Reads the agent's cursor panel from a connection of its own, as often as the server
// answers, until stopped.
class PanelWatcher {
 public:
  explicit PanelWatcher(long agentPid) : agentPid_(agentPid) {
    thread_ = std::thread([this] { run(); });
  }
  ~PanelWatcher() { stop(); }

  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }

  // The readings so far; a reading without a panel has area -1.
  std::vector<Sighting> sightings() {
    std::lock_guard<std::mutex> hold(mutex_);
    return sightings_;
  }

 private:
  void run() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    while (running_) {
      const Sighting sighting = readPanel(display, agentPid_);
      {
        std::lock_guard<std::mutex> hold(mutex_);
        sightings_.push_back(sighting);
      }
      std::this_thread::sleep_for(2ms);
    }
    XCloseDisplay(display);
  }

  const long agentPid_;
  std::atomic<bool> running_{true};
  std::mutex mutex_;
  std::vector<Sighting> sightings_;
  std::thread thread_;
};

// Windows come and go while they are read: their errors end nothing.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

class AgentActPointer : public AgentFixtureScene {
 protected:
  AgentActPointer()
      : AgentFixtureScene({"Pointer Fixture", int(fixtureBounds.x), int(fixtureBounds.y), int(fixtureBounds.width),
                           int(fixtureBounds.height)}) {}

  void SetUp() override {
    XSetErrorHandler(&ignoreErrors);
    AgentFixtureScene::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    agentPid_ = hello_["result"].value("helperPid", 0L);
    ASSERT_GT(agentPid_, 0);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }

  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  Json click(const std::string& id, const std::string& binding, Point inWindow, bool screenshot) {
    return ask(id, "act",
               {{"binding", binding},
                {"window", fixture_->window()},
                {"screenshot", screenshot},
                {"steps", Json::array({{{"type", "click"}, {"x", inWindow.x}, {"y", inWindow.y}}})}});
  }

  static void savePng(const platform::Image& image, const std::string& name) {
    ASSERT_TRUE(savePicture(image, name));
  }
  platform::Image grab(Drawable drawable, const Rect& r) { return grabPixels(display_, drawable, r); }

  long agentPid_ = 0;
  Display* display_ = nullptr;
};

TEST_F(AgentActPointer, ClickGlidesThePointerToTheButtonKeepsItOutOfTheScreenshotAndFadesIt) {
  const std::string binding = bindFixture();
  ASSERT_FALSE(binding.empty());
  platform::LinuxAccessibility ax;
  const std::optional<Rect> ok = buttonFrame(ax, fixture_->pid(), "OK");
  ASSERT_TRUE(ok);
  ASSERT_TRUE(fixtureBounds.contains(Point{ok->midX(), ok->midY()}));

  // A first click shows the pointer at once, on an empty part of the window.
  const Point rest{fixtureBounds.x + 560, fixtureBounds.y + 420};
  const Json first = click("first", binding, {rest.x - fixtureBounds.x, rest.y - fixtureBounds.y}, false);
  if (code(first) == "method_unavailable") GTEST_SKIP() << "this build does not serve \"act\"";
  ASSERT_EQ(first.value("ok", false), true) << first.dump();

  // The second click glides it from there to the button.
  const Point target{std::round(ok->midX()), std::round(ok->midY())};
  PanelWatcher watcher(agentPid_);
  const Json second = click("second", binding, {target.x - fixtureBounds.x, target.y - fixtureBounds.y}, true);
  const Clock::time_point replied = Clock::now();
  ASSERT_EQ(second.value("ok", false), true) << second.dump();
  const std::optional<std::string> clicked = fixture_->readLine(2s);
  EXPECT_EQ(clicked, "clicked OK");

  // The screenshot is the window's own pixels: where the pointer rests over the window, the
  // screen shows the arrow and the screenshot what lies under it.
  const platform::Image screen = grab(DefaultRootWindow(display_), fixtureBounds);
  savePng(screen, "act_pointer_over_fixture.png");
  savePng(zoomed(grab(DefaultRootWindow(display_), {target.x - 40, target.y - 30, 100, 75}), 5),
          "act_pointer_over_fixture_zoomed.png");
  const std::optional<RgbaPixels> shot = decodePng(lastTail_);
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->width, int(fixtureBounds.width));
  ASSERT_EQ(shot->height, int(fixtureBounds.height));
  XCompositeRedirectWindow(display_, fixture_->window(), CompositeRedirectAutomatic);
  XSync(display_, False);
  const Pixmap pixmap = XCompositeNameWindowPixmap(display_, fixture_->window());
  const platform::Image own = grab(pixmap, {0, 0, fixtureBounds.width, fixtureBounds.height});
  XFreePixmap(display_, pixmap);
  ASSERT_TRUE(own.isWellFormed());
  const auto bgrx = [](const platform::Image& image, int x, int y) {
    const uint8_t* p = image.data->data() + static_cast<size_t>(y) * image.bytesPerRow + static_cast<size_t>(x) * 4;
    return std::array<uint8_t, 3>{p[2], p[1], p[0]};
  };
  // The button may still be finishing its hover transition by a shade or two.
  const auto alike = [](const std::array<uint8_t, 3>& a, const std::array<uint8_t, 3>& b) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) <= 12;
  };
  int arrowPixels = 0;
  int shotShowsArrow = 0;
  int shotShowsWindow = 0;
  // The cursor panel's square (the cue's lies inside it), in window coordinates.
  const int left = int(target.x - fixtureBounds.x - PointerView::hotspot.x);
  const int top = int(target.y - fixtureBounds.y - PointerView::hotspot.y);
  for (int y = std::max(0, top); y < std::min(own.height, top + int(PointerView::cursorSize.height)); ++y) {
    for (int x = std::max(0, left); x < std::min(own.width, left + int(PointerView::cursorSize.width)); ++x) {
      const std::array<uint8_t, 3> underneath = bgrx(own, x, y);
      const std::array<uint8_t, 3> shown = bgrx(screen, x, y);
      if (alike(shown, underneath)) continue;  // nothing of ours over this pixel
      ++arrowPixels;
      const uint8_t* s = shot->pixels.data() + (static_cast<size_t>(y) * shot->width + x) * 4;
      const std::array<uint8_t, 3> pictured{s[0], s[1], s[2]};
      shotShowsArrow += alike(pictured, shown) ? 1 : 0;
      shotShowsWindow += alike(pictured, underneath) ? 1 : 0;
    }
  }
  EXPECT_GT(arrowPixels, 100) << "the pointer rests over the window when the reply comes";
  // (A pixel or two of the arrow may by chance match what a transition left in the picture.)
  EXPECT_LT(shotShowsArrow, arrowPixels / 20) << arrowPixels << " " << shotShowsWindow;
  EXPECT_GT(shotShowsWindow, arrowPixels * 9 / 10);

  // Then it idles out: still there a while after the reply, gone some 2.8 s after the end of
  // the click's cue, thinning as it fades.
  std::this_thread::sleep_for(4500ms);
  watcher.stop();
  const std::vector<Sighting> seen = watcher.sightings();
  ASSERT_FALSE(seen.empty());

  // The glide: from the resting point to the button, through the frames of a glide that
  // lasts as planned (one frame short of the straight glide's duration) and stays inside
  // the window. Its curve follows from a seed of the window binding, which the host never
  // learns; the path frame by frame is proven against the plan in the overlay's own tests.
  std::vector<Sighting> glide;
  for (const Sighting& sighting : seen) {
    if (sighting.area < 0 || sighting.at > replied) continue;
    if (!glide.empty() && glide.back().tip == sighting.tip) continue;
    glide.push_back(sighting);
  }
  ASSERT_GE(glide.size(), 2u);
  EXPECT_EQ(glide.front().tip, rest);
  EXPECT_EQ(glide.back().tip, target);
  EXPECT_GE(glide.size(), 8u) << "the pointer moves through the frames of its glide";
  const double distance = std::hypot(target.x - rest.x, target.y - rest.y);
  const double planned = input::PointerMotion::glideDuration(distance) - 1.0 / 60;
  // The glide began after the last reading at rest and by the first one away from it.
  Clock::time_point lastAtRest{};
  for (const Sighting& sighting : seen) {
    if (sighting.at >= glide[1].at) break;
    if (sighting.area >= 0 && sighting.tip == rest) lastAtRest = sighting.at;
  }
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  // Its first frame moves it 1/60 s after the glide starts, and the main queue may take the
  // glide up a little after it was planned.
  EXPECT_GE(seconds(glide.back().at - lastAtRest), planned - 4.0 / 60) << planned;
  EXPECT_LE(seconds(glide.back().at - glide[1].at), planned + 3.0 / 60) << planned;
  double length = 0;
  for (size_t i = 0; i < glide.size(); ++i) {
    // The path may run along the window's edges, and the server places the overlay on whole
    // pixels: the edges count as inside, give or take that rounding.
    const Point tip = glide[i].tip;
    EXPECT_TRUE(tip.x >= fixtureBounds.x - 1 && tip.x <= fixtureBounds.maxX() + 1 &&
                tip.y >= fixtureBounds.y - 1 && tip.y <= fixtureBounds.maxY() + 1)
        << tip.x << "," << tip.y;
    if (i > 0) length += std::hypot(glide[i].tip.x - glide[i - 1].tip.x, glide[i].tip.y - glide[i - 1].tip.y);
  }
  EXPECT_LT(length, 2 * distance) << "a bend, not a detour";
  // Eased: it comes to rest, so the last steps are short against the longest.
  double longest = 0;
  for (size_t i = 1; i < glide.size(); ++i) {
    longest = std::max(longest, std::hypot(glide[i].tip.x - glide[i - 1].tip.x, glide[i].tip.y - glide[i - 1].tip.y));
  }
  const Sighting& last = glide[glide.size() - 1];
  const Sighting& before = glide[glide.size() - 2];
  EXPECT_LT(std::hypot(last.tip.x - before.tip.x, last.tip.y - before.tip.y), longest / 2);

  // The fade: the first reading at the button, then the last reading with a panel.
  Clock::time_point arrived{};
  Clock::time_point lastSeen{};
  Clock::time_point goneAt{};
  long fullArea = 0;
  long thinnest = 0;
  for (const Sighting& sighting : seen) {
    if (sighting.area >= 0 && sighting.tip == target && arrived == Clock::time_point{}) arrived = sighting.at;
    if (sighting.area >= 0) {
      lastSeen = sighting.at;
      fullArea = std::max(fullArea, sighting.area);
      thinnest = sighting.area;
    } else if (arrived != Clock::time_point{} && goneAt == Clock::time_point{} && sighting.at > arrived) {
      goneAt = sighting.at;
    }
  }
  ASSERT_NE(arrived, Clock::time_point{});
  ASSERT_NE(goneAt, Clock::time_point{}) << "the pointer never faded out";
  const double idleFor = std::chrono::duration<double>(goneAt - arrived).count();
  EXPECT_GE(idleFor, 0.32 + PointerAnimation::idleDuration - 0.1);
  EXPECT_LE(idleFor, 0.32 + PointerAnimation::idleDuration + 0.6);
  EXPECT_LT(lastSeen, goneAt);
  // Just before it goes, fewer of its pixels are drawn (a stipple without a compositor; a
  // compositing manager blends it out with all its pixels drawn).
  if (!compositing()) {
    EXPECT_LT(thinnest, fullArea);
  }
}

// Nothing of the agent outlives it: when its host goes while the pointer shows, it ends by
// itself and its pointer leaves the screen with it.
TEST_F(AgentActPointer, HostLeavingWhileThePointerShowsEndsTheAgentAndItsPointer) {
  const std::string binding = bindFixture();
  ASSERT_FALSE(binding.empty());
  const Json clicked = click("click", binding, {300, 400}, false);
  if (code(clicked) == "method_unavailable") GTEST_SKIP() << "this build does not serve \"act\"";
  ASSERT_EQ(clicked.value("ok", false), true) << clicked.dump();
  EXPECT_EQ(readPanel(display_, agentPid_).tip, (Point{fixtureBounds.x + 300, fixtureBounds.y + 400}));

  const std::optional<int> status = agent_.closeAndWait(3s);
  ASSERT_TRUE(status) << "the agent kept running without its host";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  XSync(display_, False);
  EXPECT_EQ(readPanel(display_, agentPid_).area, -1);
}

}  // namespace
}  // namespace velm::testing
