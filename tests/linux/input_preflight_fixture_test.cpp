// End to end on the test display: the input pre-flight over the Linux desktop services
// (window list, AT-SPI, XTest) with two GTK fixture applications, one covering the other.
// An occluded click or a key press without the focus is refused before anything is posted.
#include "tests/linux/x11_scene.hpp"

#include <chrono>
#include <thread>

#include "computer-use/desktop/desktop_access.hpp"
#include "computer-use/input/input_preflight.hpp"
#include "computer-use/input/window_input.hpp"
#include "computer-use/windows/accessibility_helpers.hpp"
#include "computer-use/windows/windows_on_screen.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/linux/linux_accessibility.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "platform/linux/x11_window_focus.hpp"
#include "platform/linux/xtest_event_posting.hpp"
#include "tests/sim/sim_system_log.hpp"
#include "tests/support/failure_code.hpp"
#include "tests/support/gtk_fixture_process.hpp"

namespace velm::input {
namespace {

using namespace std::chrono_literals;
using platform::AXElement;
using platform::Point;
using platform::Rect;
using tests::failureCode;

class InputPreflightFixtureTest : public testing::X11Scene {
 protected:
  // The fixture's window as the window list and accessibility show it.
  std::optional<windows::WindowMatch> match(testing::GtkFixtureProcess& fixture) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      if (std::optional<windows::WindowMatch> found = tryMatch(fixture)) return found;
      std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
  }

  std::optional<windows::WindowMatch> tryMatch(testing::GtkFixtureProcess& fixture) {
    const std::optional<platform::WindowList> rows = windows::onScreen(linuxDesktop);
    if (!rows) return std::nullopt;
    for (const platform::WindowListRow& row : *rows) {
      if (platform::int32Field(row, platform::kCGWindowOwnerPID) != fixture.pid()) continue;
      const std::optional<Rect> bounds = link::WindowServerRows::bounds(row);
      const std::optional<uint32_t> number = platform::uint32Field(row, platform::kCGWindowNumber);
      if (!bounds || !number) continue;
      const AXElement app = ax.createApplication(fixture.pid());
      const platform::AXResult<platform::AXValue> windows = ax.copyAttributeValue(app, "AXWindows");
      if (!windows.succeeded() || !windows.value->array()) return std::nullopt;
      for (const platform::AXValue& value : *windows.value->array()) {
        const AXElement* root = value.element();
        if (!root || windows::boundsOfElement(ax, *root) != bounds) continue;
        windows::WindowRow bound;
        bound.id = *number;
        bound.pid = fixture.pid();
        bound.bounds = *bounds;
        bound.visible = true;
        return windows::WindowMatch{bound, link::ProcessIdentity::read(fixture.pid()), *root,
                                    linuxDesktop.application(fixture.pid()).value_or(platform::RunningApplication{})};
      }
    }
    return std::nullopt;
  }

  InputPreflight preflight(const windows::WindowMatch& bound) {
    StackLookups stack{
        [this] { return windows::onScreen(linuxDesktop); },
        [](int32_t) { return false; },
        [](const platform::WindowListRow&) { return false; },
        [this](Point point) { return link::DesktopAccess::windowHit(point, linuxDesktop); },
        [](const platform::WindowListRow&) { return std::optional<std::function<bool()>>{}; },
        [](const platform::WindowListRow&, const Rect&) { return std::optional<std::vector<Rect>>{}; },
        [this] { return activeDisplayBounds(linuxDesktop); },
        link::WindowServerRows::systemExecutablePath(),
    };
    PreflightServices services{ax,
                               desktop,
                               platform::systemProcessInformation(),
                               platform::systemClock(),
                               access,
                               [] { return true; },
                               [] {},
                               std::nullopt,
                               platform::seconds(platform::systemClock().now()) + 5,
                               stack,
                               nullptr,
                               {},
                               [this](const AXElement&, uint32_t window, int32_t) { return focus.makeKey(window); },
                               static_cast<int32_t>(::getpid())};
    const AXElement application = ax.createApplication(bound.row.pid);
    (void)platform::Accessibility::setMessagingTimeout(application, 0.06f);
    return InputPreflight(services, {bound, application, std::nullopt, std::nullopt,
                                     std::make_shared<windows::WindowElements>(bound.root)});
  }

  platform::LinuxDesktop linuxDesktop;
  platform::Desktop desktop = linuxDesktop.desktop();
  platform::LinuxAccessibility ax;
  platform::X11WindowFocus focus;
  link::DesktopAccess access{{desktop, platform::systemProcessInformation(), [] { return true; }, [] { return true; }}};
  sim::SimSystemLog log;
};

TEST_F(InputPreflightFixtureTest, AnotherApplicationOverTheButtonRefusesTheClickAndNobodyGetsIt) {
  testing::GtkFixtureProcess below({"Below", 200, 150});
  ASSERT_TRUE(below.ready());
  std::optional<windows::WindowMatch> bound = match(below);
  ASSERT_TRUE(bound);
  testing::GtkFixtureProcess above({"Above", 150, 100, 300, 200});
  ASSERT_TRUE(above.ready());
  std::unique_ptr<platform::XTestEventPosting> service = platform::XTestEventPosting::open(log, "com.velm.desktop");
  ASSERT_TRUE(service);

  // A point of the bound window under the covering one.
  const Point point{bound->row.bounds.x + 60, bound->row.bounds.y + 60};
  InputPreflight check = preflight(*bound);
  std::optional<link::WindowOccluder> occluder;
  const std::string code = failureCode([&] {
    try {
      check.validateBatch(point, bound->row, {platform::Event{}});
    } catch (const link::Failure& failure) {
      occluder = failure.occluder;
      throw;
    }
    service->postToPid(bound->row.pid, platform::Event{});  // never reached
  });
  EXPECT_EQ(code, "window_occluded");
  ASSERT_TRUE(occluder);
  EXPECT_EQ(occluder->pid, above.pid());
  EXPECT_EQ(below.readLine(700ms), std::nullopt);
  EXPECT_EQ(above.readLine(100ms), std::nullopt);
}

TEST_F(InputPreflightFixtureTest, KeysWithoutTheFocusAreRefusedAndGoNowhere) {
  testing::GtkFixtureProcess bound({"Bound", 100, 100});
  ASSERT_TRUE(bound.ready());
  testing::GtkFixtureProcess other({"Other", 800, 100});
  ASSERT_TRUE(other.ready());
  std::optional<windows::WindowMatch> match = this->match(bound);
  ASSERT_TRUE(match);
  std::optional<windows::WindowMatch> elsewhere = this->match(other);
  ASSERT_TRUE(elsewhere);
  ASSERT_TRUE(focus.makeKey(elsewhere->row.id));
  std::this_thread::sleep_for(300ms);

  InputPreflight check = preflight(*match);
  EXPECT_EQ(failureCode([&] { check.validateBatch(std::nullopt, match->row, {platform::Event{}}); }),
            "window_focus_unavailable");

  // With the focus given to it, the same check passes.
  ASSERT_TRUE(focus.makeKey(match->row.id));
  std::string code = "window_focus_unavailable";
  for (int i = 0; i < 30 && code == "window_focus_unavailable"; ++i) {
    std::this_thread::sleep_for(100ms);
    InputPreflight again = preflight(*match);
    code = failureCode([&] { again.validateBatch(std::nullopt, match->row, {platform::Event{}}); });
  }
  EXPECT_EQ(code, "");
}

}  // namespace
}  // namespace velm::input
