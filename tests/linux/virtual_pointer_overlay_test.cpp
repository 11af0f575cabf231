// The virtual pointer on a real X display: its overlay window is shaped to the arrow, takes
// no input, sits directly above its target, follows the planned glide (positions read back
// from the server), fades out after its idle seconds, and is no part of the target
// window's own contents. Saves build/screenshots/virtual_pointer.png for a person to see.
#include "tests/linux/x11_scene.hpp"
// clang-format off
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "computer-use/desktop/desktop_access.hpp"
#include "computer-use/input/pointer_animation.hpp"
#include "computer-use/input/pointer_target.hpp"
#include "computer-use/input/pointer_view.hpp"
#include "computer-use/input/virtual_pointer.hpp"
#include "computer-use/input/window_stack.hpp"
#include "computer-use/windows/windows.hpp"
#include "computer-use/windows/windows_on_screen.hpp"
#include "platform/dispatch/manual_clock.hpp"
#include "platform/images.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "platform/linux/x11_drawn_windows.hpp"
#include "tests/linux/x11_pictures.hpp"
#include "tests/support/gtk_fixture_process.hpp"

namespace velm::testing {
namespace {

using input::PointerAnimation;
using input::PointerView;
using input::VirtualPointer;
using platform::Point;
using platform::Rect;
using Feedback = input::WindowInput::PointerFeedback;

class StillMotion final : public platform::MotionPreference {
 public:
  bool shouldReduceMotion() const override { return false; }
};

platform::Duration durationOf(double seconds) {
  return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds));
}

class VirtualPointerOverlay : public X11Scene {
 protected:
  void SetUp() override {
    X11Scene::SetUp();
    if (IsSkipped()) return;
    XSetWindowAttributes white{};
    WindowSpec spec;
    spec.bounds = targetBounds;
    target_ = create(spec);
    white.background_pixel = WhitePixel(display_, DefaultScreen(display_));
    XChangeWindowAttributes(display_, target_, CWBackPixel, &white);
    XClearWindow(display_, target_);
    XSync(display_, False);
    drawn_ = std::make_unique<platform::X11DrawnWindows>();
    pointer_ = std::make_unique<VirtualPointer>(
        VirtualPointer::Services{*main_, clock_, clock_, desktop_, drawn_.get(), motion_});
  }

  void TearDown() override {
    if (pointer_) {
      pointer_.reset();
      drain();
    }
    X11Scene::TearDown();
  }

  void drain() { main_->sync([] {}); }
  double now() const { return platform::seconds(clock_.now()); }
  void frame() {
    clock_.advance(durationOf(1.0 / 60));
    drain();
  }

  // This process's override-redirect windows on screen that the scene did not make.
  std::vector<Window> overlays() {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> found;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return found;
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (ours(children[i]) || !XGetWindowAttributes(display_, children[i], &attributes)) continue;
      if (attributes.override_redirect && attributes.map_state == IsViewable && attributes.width == 80) {
        found.push_back(children[i]);
      }
    }
    if (children) XFree(children);
    return found;
  }

  // Whether the overlays leave the screen. The pointer's clock has already passed the
  // fade; what may lag is the drawing connection's unmap reaching the server, so this waits
  // for the server (up to 2 s of real time), not for the pointer.
  bool overlaysLeave() {
    for (int i = 0; i < 100; ++i) {
      if (overlays().empty()) return true;
      ::usleep(20000);
    }
    return false;
  }

  // The window directly above `window` in the stack, None when it is on top.
  Window above(Window window) {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    Window result = None;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
      for (unsigned int i = 0; i + 1 < count; ++i) {
        if (children[i] == window) result = children[i + 1];
      }
    }
    if (children) XFree(children);
    return result;
  }

  Point hotspotOf(Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    return {attributes.x + PointerView::hotspot.x, attributes.y + PointerView::hotspot.y};
  }

  static void savePng(const platform::Image& image, const std::string& name) {
    ASSERT_TRUE(savePicture(image, name));
  }
  platform::Image grab(Drawable drawable, const Rect& r) { return grabPixels(display_, drawable, r); }

  static bool allWhite(const platform::Image& image) {
    for (int y = 0; y < image.height; ++y) {
      for (int x = 0; x < image.width; ++x) {
        const uint8_t* p = image.data->data() + y * image.bytesPerRow + x * 4;
        if (p[0] != 255 || p[1] != 255 || p[2] != 255) return false;
      }
    }
    return true;
  }

  const Rect targetBounds{200, 150, 500, 350};
  Window target_ = None;
  platform::ManualClock clock_;
  std::shared_ptr<platform::Queue> main_ = platform::Queue::serial("test.pointer.main");
  platform::LinuxDesktop desktop_;
  StillMotion motion_;
  std::unique_ptr<platform::X11DrawnWindows> drawn_;
  std::unique_ptr<VirtualPointer> pointer_;
};

TEST_F(VirtualPointerOverlay, ShapedClickThroughWindowGlidesAboveItsTargetAlongThePlan) {
  const uint32_t window = static_cast<uint32_t>(target_);
  const int32_t pid = static_cast<int32_t>(::getpid());
  const Point start{260, 220};
  const Point destination{620, 430};
  pointer_->approach(start, "overlay", window, pid, targetBounds, HUGE_VAL);
  drain();
  const std::vector<Window> shown = overlays();
  ASSERT_EQ(shown.size(), 1u);
  const Window overlay = shown[0];
  EXPECT_EQ(hotspotOf(overlay), start);
  EXPECT_EQ(above(target_), overlay) << "directly above the target";

  // No input shape at all, and a bounding shape that is the arrow, not the window's box.
  int count = 0;
  int ordering = 0;
  XRectangle* input = XShapeGetRectangles(display_, overlay, ShapeInput, &count, &ordering);
  EXPECT_EQ(count, 0);
  if (input) XFree(input);
  XRectangle* bounding = XShapeGetRectangles(display_, overlay, ShapeBounding, &count, &ordering);
  long area = 0;
  for (int i = 0; i < count; ++i) area += long(bounding[i].width) * bounding[i].height;
  if (bounding) XFree(bounding);
  EXPECT_GT(area, 40);
  EXPECT_LT(area, 80 * 80 / 4);

  // The drawn glide: the same animation the pointer runs, sampled at every frame.
  const double t0 = now();
  const double arrival = pointer_->approach(destination, "overlay", window, pid, targetBounds, HUGE_VAL);
  drain();
  PointerAnimation expected(start, t0, targetBounds, VirtualPointer::seedFor("overlay"));
  expected.receive({Feedback::Approach{start, t0 - 1.0 / 60}}, t0, false);
  expected.receive({Feedback::Approach{destination, arrival - 1.0 / 60}}, t0, false);
  int moved = 0;
  Point last = start;
  while (now() < arrival + 0.05) {
    frame();
    expected.advance(now(), false);
    const Point sampled = hotspotOf(overlay);
    const Point planned = expected.position(now());
    EXPECT_LE(std::fabs(sampled.x - planned.x), 0.5 + 1e-9) << now() - t0;
    EXPECT_LE(std::fabs(sampled.y - planned.y), 0.5 + 1e-9) << now() - t0;
    moved += sampled == last ? 0 : 1;
    last = sampled;
  }
  EXPECT_EQ(hotspotOf(overlay), destination);
  EXPECT_GE(moved, 10);
  EXPECT_EQ(above(target_), overlay);
}

TEST_F(VirtualPointerOverlay, ClickCueIsPictured_TargetContentsNeverShowThePointer_IdlePointerFades) {
  const uint32_t window = static_cast<uint32_t>(target_);
  const int32_t pid = static_cast<int32_t>(::getpid());
  // The target's own contents, as a capture of that one window reads them.
  XCompositeRedirectWindow(display_, target_, CompositeRedirectAutomatic);
  XSync(display_, False);

  const Point point{450, 320};
  pointer_->approach({300, 250}, "shot", window, pid, targetBounds, HUGE_VAL);
  drain();
  pointer_->approach(point, "shot", window, pid, targetBounds, HUGE_VAL);
  drain();
  for (int i = 0; i < 30; ++i) frame();
  pointer_->show({Feedback::Click{point, input::WindowInput::Button::left, 2}}, "shot", window, pid, targetBounds);
  drain();
  frame();
  frame();
  XSync(display_, False);

  savePng(grab(DefaultRootWindow(display_), {point.x - 120, point.y - 90, 240, 180}), "virtual_pointer.png");
  savePng(zoomed(grab(DefaultRootWindow(display_), {point.x - 30, point.y - 25, 60, 50}), 6),
          "virtual_pointer_zoomed.png");
  const Pixmap contents = XCompositeNameWindowPixmap(display_, target_);
  EXPECT_TRUE(allWhite(grab(contents, {0, 0, targetBounds.width, targetBounds.height})));
  XFreePixmap(display_, contents);
  XCompositeUnredirectWindow(display_, target_, CompositeRedirectAutomatic);

  // Idle from the end of the cue: gone 2.8 s later, fading before that.
  ASSERT_EQ(overlays().size(), 1u);
  const double idleFrom = now() + 0.32;
  while (now() < idleFrom + 2.7) frame();
  EXPECT_EQ(overlays().size(), 1u) << "still fading";
  while (now() < idleFrom + 2.9) frame();
  EXPECT_TRUE(overlaysLeave()) << "faded out";
}

TEST_F(VirtualPointerOverlay, PointerOverTheFixtureIsPicturedAndLeavesItsContentsAlone) {
  GtkFixtureProcess fixture({"Velm Fixture", 760, 120, 480, 360, 0});
  ASSERT_TRUE(fixture.ready());
  const Window window = fixture.window();
  const Rect bounds{760, 120, 480, 360};
  XCompositeRedirectWindow(display_, window, CompositeRedirectAutomatic);
  XSync(display_, False);
  const Rect under{100, 240, 160, 100};  // the pointer's neighbourhood, in the window
  const auto contents = [&] {
    const Pixmap pixmap = XCompositeNameWindowPixmap(display_, window);
    platform::Image image = grab(pixmap, under);
    XFreePixmap(display_, pixmap);
    return image;
  };
  // Redirected, the window's pixmap holds what the fixture paints next: wait until it has
  // painted and its contents have settled.
  platform::Image before = contents();
  const auto painted = [](const platform::Image& image) {
    return image.isWellFormed() &&
           std::any_of(image.data->begin(), image.data->end(), [](uint8_t byte) { return byte != 0; });
  };
  int steady = 0;
  for (int i = 0; i < 250 && steady < 5; ++i) {
    ::usleep(20000);
    const platform::Image next = contents();
    steady = painted(next) && next.isWellFormed() && before.isWellFormed() && *next.data == *before.data
                 ? steady + 1
                 : 0;
    before = next;
  }
  ASSERT_TRUE(painted(before));
  ASSERT_EQ(steady, 5) << "the fixture's window never settled";

  const Point point{bounds.x + 180, bounds.y + 290};
  const uint32_t number = static_cast<uint32_t>(window);
  pointer_->approach({bounds.x + 60, bounds.y + 60}, "fixture", number, fixture.pid(), bounds, HUGE_VAL);
  drain();
  pointer_->approach(point, "fixture", number, fixture.pid(), bounds, HUGE_VAL);
  drain();
  for (int i = 0; i < 30; ++i) frame();
  ASSERT_EQ(overlays().size(), 1u) << "the fixture's window is on the list, so the pointer shows";
  EXPECT_EQ(hotspotOf(overlays()[0]), point);
  pointer_->show({Feedback::Click{point, input::WindowInput::Button::left, 1}}, "fixture", number, fixture.pid(),
                 bounds);
  drain();
  frame();
  XSync(display_, False);
  savePng(grab(DefaultRootWindow(display_), {bounds.x - 20, bounds.y - 20, bounds.width + 40, bounds.height + 40}),
          "virtual_pointer_over_fixture.png");
  const platform::Image after = contents();
  ASSERT_TRUE(after.isWellFormed());
  EXPECT_EQ(*after.data, *before.data) << "the window's own contents do not show the pointer";

  // The checks before an input group see through the pointer resting on the point: it is
  // no window of the listing, covers nothing, and a click there reaches the fixture.
  const std::optional<platform::WindowList> rows = windows::onScreen(desktop_);
  ASSERT_TRUE(rows);
  const Window overlay = overlays()[0];
  const platform::WindowListRow* pointerRow = nullptr;
  for (const platform::WindowListRow& row : *rows) {
    if (platform::uint32Field(row, platform::kCGWindowNumber) == overlay) pointerRow = &row;
  }
  ASSERT_NE(pointerRow, nullptr);
  EXPECT_EQ(platform::int32Field(*pointerRow, platform::kCGWindowLayer), 0) << "a panel at the normal level";
  for (const windows::WindowRow& row : windows::Windows::standardRows(*rows, ::getpid())) {
    EXPECT_NE(row.id, overlay) << "the agent's own windows are not listed";
  }
  const windows::WindowRow target{number, fixture.pid(), bounds, true, std::nullopt, 0};
  EXPECT_EQ(link::DesktopAccess::windowHit(point, desktop_), number);
  const input::StackEnvironment environment{desktop_, desktop_, static_cast<int32_t>(::getpid())};
  input::StackLookups lookups;
  lookups.windowHit = [this](Point at) { return link::DesktopAccess::windowHit(at, desktop_); };
  EXPECT_EQ(input::pointerTarget(point, target, *rows, [] { return std::vector<Rect>{}; }, environment), target);
  EXPECT_NO_THROW(input::verifyStack(*rows, target, point, lookups, environment));
  EXPECT_NO_THROW(input::verifyStack(*rows, target, std::nullopt, lookups, environment));
}

}  // namespace
}  // namespace velm::testing
