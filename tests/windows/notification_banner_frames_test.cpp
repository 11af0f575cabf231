#include "computer-use/windows/notification_banner_frames.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/dispatch/manual_clock.hpp"
#include "tests/sim/fake_process_information.hpp"
#include "tests/sim/sim_accessibility.hpp"

namespace velm::windows {
namespace {

using platform::Rect;
using Frames = std::optional<std::vector<Rect>>;

constexpr int32_t kCenter = 400;
constexpr const char* kCenterPath =
    "/System/Library/CoreServices/NotificationCenter.app/Contents/MacOS/NotificationCenter";
const Rect kDisplay{0, 0, 1440, 900};
const Rect kSecondDisplay{1440, 0, 1920, 1080};
const Rect kBanner{1130, 40, 300, 80};

// Notification Center (pid 400) with one full-display window; a test adds what is in it.
//
//   window (AXWindow, 0,0 1440x900)
//     group (AXGroup, 0,0 1440x900)
//       ...the test's elements
struct Scene {
  Scene() {
    processes.setProcess(kCenter,
                         sim::FakeProcessInformation::process(kCenter, 1000, kCenterPath));
    window = ax.addWindow(kCenter, kDisplay);
    group = ax.addChild(window, {{"AXRole", "AXGroup"}});
    ax.setFrame(group, kDisplay);
  }

  platform::WindowListRow row(platform::RowValue layer = 21) const {
    return {{std::string(platform::kCGWindowLayer), layer},
            {std::string(platform::kCGWindowOwnerPID), kCenter},
            {std::string(platform::kCGWindowBounds), platform::boundsDictionary(kDisplay)}};
  }
  Frames frames(const platform::WindowListRow& windowRow, Rect bounds = kDisplay) const {
    return notificationBannerFrames(windowRow, bounds, services);
  }
  Frames frames() const { return frames(row()); }

  platform::AXElement banner(const platform::AXElement& parent, Rect frame = kBanner,
                             std::string role = "AXGroup") {
    auto element = ax.addChild(parent, {{"AXRole", platform::AXValue(role)},
                                        {"AXSubrole", "AXNotificationCenterBanner"}});
    ax.setFrame(element, frame);
    return element;
  }

  platform::ManualClock clock;
  sim::SimAccessibility ax{[this](double seconds) {
    clock.advance(std::chrono::duration_cast<platform::Duration>(
        std::chrono::duration<double>(seconds)));
  }};
  sim::FakeProcessInformation processes;
  std::optional<std::vector<Rect>> displays = std::vector<Rect>{kSecondDisplay, kDisplay};
  NotificationBannerServices services{ax, processes, clock, [this] { return displays; }};
  platform::AXElement window;
  platform::AXElement group;
};

class NotificationBannerFramesTest : public ::testing::Test, public Scene {};

TEST_F(NotificationBannerFramesTest, ABannerInAGroupYieldsItsFrame) {
  banner(group);
  EXPECT_EQ(frames(), Frames(std::vector<Rect>{kBanner}));
  // Every attribute request ran under the banner read's time-out.
  for (const auto& request : ax.requests()) {
    if (request.call != "getPid") {
      EXPECT_FLOAT_EQ(request.timeout, 0.04f) << request.call;
    }
  }
}

TEST_F(NotificationBannerFramesTest, BannersAreFoundByRoleSubroleOrIdentifierInEveryWindow) {
  auto byRole = ax.addChild(group, {{"AXRole", "AXNotificationCenterAlert"}});
  ax.setFrame(byRole, {10, 10, 200, 60});
  auto byIdentifier = ax.addChild(
      group, {{"AXRole", "AXGroup"}, {"AXIdentifier", "AXNotificationCenterBannerStack"}});
  ax.setFrame(byIdentifier, {10, 80, 200, 60});
  auto second = ax.addWindow(kCenter, {1000, 0, 440, 300});
  banner(second);
  // A window elsewhere is not walked, however odd its contents.
  auto away = ax.addWindow(kCenter, {3000, 0, 100, 100});
  ax.addChild(away, {{"AXRole", "AXButton"}});
  EXPECT_EQ(frames(), Frames(std::vector<Rect>{{10, 10, 200, 60}, {10, 80, 200, 60}, kBanner}));
}

TEST_F(NotificationBannerFramesTest, RowsThatAreNotAWholeDisplayOverlayOfNotificationCenter) {
  banner(group);
  auto noPid = row();
  noPid.erase(std::string(platform::kCGWindowOwnerPID));
  EXPECT_EQ(frames(row(20)), std::nullopt);
  EXPECT_EQ(frames(row(22)), std::nullopt);
  EXPECT_EQ(frames(row("21")), std::nullopt);
  EXPECT_EQ(frames(noPid), std::nullopt);
  EXPECT_EQ(frames(row(), {0, 0, 1440, 899}), std::nullopt);
  EXPECT_TRUE(frames(row(21.0)));
  displays = std::nullopt;
  EXPECT_EQ(frames(), std::nullopt);
  displays = std::vector<Rect>{};
  EXPECT_EQ(frames(), std::nullopt);
  displays = std::vector<Rect>{kDisplay};
  processes.setProcess(kCenter, sim::FakeProcessInformation::process(
                                    kCenter, 1000, "/Applications/NotificationCenter"));
  EXPECT_EQ(frames(), std::nullopt);
  processes.removeProcess(kCenter);
  EXPECT_EQ(frames(), std::nullopt);
}

TEST_F(NotificationBannerFramesTest, NoWindowsIsAnEmptyListWhileTheProcessStaysTheSame) {
  sim::SimAccessibility empty;
  empty.application(kCenter);
  empty.set(empty.application(kCenter), "AXWindows", std::vector<platform::AXValue>{});
  const NotificationBannerServices none{empty, processes, clock, [this] { return displays; }};
  EXPECT_EQ(notificationBannerFrames(row(), kDisplay, none), Frames(std::vector<Rect>{}));

  // Replaced between the first read and the check after the walk.
  int calls = 0;
  processes.onCall([&](std::string_view) {
    if (++calls == 5) {
      processes.setProcess(
          kCenter, sim::FakeProcessInformation::process(kCenter, 1000, kCenterPath, 2000));
    }
  });
  EXPECT_EQ(notificationBannerFrames(row(), kDisplay, none), std::nullopt);
}

// Where the banners cannot be decided the answer is absent, so the row covers its display
// (an empty list would say that nothing does).
TEST_F(NotificationBannerFramesTest, UndecidedBannersAreAbsentNotEmpty) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> arrange;
  };
  const std::vector<Case> cases = {
      {"unreadable window list",
       [](auto& t) {
         t.ax.fail(t.ax.application(kCenter), "AXWindows", platform::kAXErrorCannotComplete);
       }},
      {"33 windows",
       [](auto& t) {
         for (int i = 0; i < 32; ++i) t.ax.addWindow(kCenter, {3000, 0, 10, 10});
       }},
      {"a window without a frame",
       [](auto& t) { t.ax.unset(t.ax.addWindow(kCenter, {0, 0, 10, 10}), "AXSize"); }},
      {"a button beside the banner", [](auto& t) { t.ax.addChild(t.group, {{"AXRole", "AXButton"}}); }},
      {"a later window that cannot be decided",
       [](auto& t) {
         auto later = t.ax.addWindow(kCenter, {0, 0, 500, 500});
         t.ax.addChild(later, {{"AXRole", "AXImage"}});
       }},
      {"a container without children",
       [](auto& t) { t.ax.addChild(t.group, {{"AXRole", "AXList"}}); }},
      {"unreadable children",
       [](auto& t) { t.ax.fail(t.group, "AXChildren", platform::kAXErrorCannotComplete); }},
      {"no role", [](auto& t) { t.ax.addChild(t.group, {{"AXSubrole", "AXUnknown"}}); }},
      {"an element of another process",
       [](auto& t) {
         auto foreign = t.ax.add(401, {{"AXRole", "AXGroup"}});
         auto children = t.ax.value(t.group, "AXChildren");
         std::vector<platform::AXElement> list;
         for (const auto& child : *children->array()) list.push_back(*child.element());
         list.push_back(foreign);
         t.ax.setChildren(t.group, list);
       }},
      {"a display-sized banner that is no container",
       [](auto& t) { t.banner(t.group, kDisplay, "AXImage"); }},
      {"more than 32 elements",
       [](auto& t) {
         auto list = t.ax.addChild(t.group, {{"AXRole", "AXList"}});
         for (int i = 0; i < 30; ++i) t.banner(list, {10, 10.0 + i, 10, 10});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene t;
    t.banner(t.group);
    c.arrange(t);
    EXPECT_EQ(t.frames(), std::nullopt);
  }
}

TEST_F(NotificationBannerFramesTest, ADisplaySizedBannerThatIsAContainerIsWalkedFurther) {
  auto stack = banner(group, kDisplay, "AXGroup");
  banner(stack);
  EXPECT_EQ(frames(), Frames(std::vector<Rect>{kBanner}));
}

TEST_F(NotificationBannerFramesTest, AWalkStillRunningAfterItsTimeStopsUndecided) {
  // Each request about the first banner takes 39 ms (within the 40 ms time-out); five of
  // them pass 0.15 s, so the second banner is never looked at.
  ax.delay(banner(group), 0.039);
  banner(group, {10, 10, 100, 40});
  EXPECT_EQ(frames(), std::nullopt);

  Scene quick;
  quick.banner(quick.group);
  quick.banner(quick.group, {10, 10, 100, 40});
  EXPECT_EQ(quick.frames(), Frames(std::vector<Rect>{kBanner, {10, 10, 100, 40}}));
}

TEST_F(NotificationBannerFramesTest, ThirtyTwoElementsFitTheBudget) {
  // window, group, list and 29 banners: 32 elements.
  auto list = ax.addChild(group, {{"AXRole", "AXList"}});
  for (int i = 0; i < 29; ++i) banner(list, {10, 10.0 + i, 10, 10});
  const auto found = frames();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->size(), 29u);
}

}  // namespace
}  // namespace velm::windows
