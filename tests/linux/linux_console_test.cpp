// The real desktop check over real windows: what a locker does to the console, and what an
// ordinary menu does not.
#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool, which gtest declares.
#include <X11/extensions/scrnsaver.h>

#include <algorithm>
#include <chrono>

#include "computer-use/desktop/desktop_access.hpp"
#include "computer-use/windows/windows_on_screen.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/linux/desktop_events.hpp"
#include "platform/linux/linux_application.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "platform/process_information.hpp"
#include "tests/linux/x11_scene.hpp"

namespace velm::platform {
namespace {

using testing::WindowSpec;
using testing::X11Scene;

class LinuxConsole : public X11Scene {
 protected:
  void TearDown() override {
    if (display_ != nullptr) {
      XResetScreenSaver(display_);
      XForceScreenSaver(display_, ScreenSaverReset);
      XSync(display_, False);
    }
    X11Scene::TearDown();
  }

  std::optional<link::Failure> consoleFailure() {
    return link::DesktopAccess::consoleFailure(windows::onScreen(desktop_), desktop_.desktop(),
                                               systemProcessInformation());
  }

  bool saverActive() {
    int eventBase = 0;
    int errorBase = 0;
    if (XScreenSaverQueryExtension(display_, &eventBase, &errorBase) == 0) return false;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    const bool on = XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info) != 0 &&
                    info->state == ScreenSaverOn;
    XFree(info);
    return on;
  }

  LinuxDesktop desktop_;
};

TEST_F(LinuxConsole, OrdinaryWindowsAndMenusLeaveTheConsoleUsable) {
  create({});
  WindowSpec menu;
  menu.overrideRedirect = true;
  menu.bounds = {150, 150, 200, 400};
  create(menu);
  EXPECT_EQ(consoleFailure(), std::nullopt);
}

TEST_F(LinuxConsole, FullScreenOverrideRedirectWindowCoversTheScreen) {
  create({});
  WindowSpec locker;
  locker.overrideRedirect = true;
  locker.bounds = rootBounds();
  locker.wmClass = {{"locker", "Locker"}};
  const Window shield = create(locker);

  const std::optional<link::Failure> failure = consoleFailure();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, "screen_covered");
  ASSERT_TRUE(failure->occluder);
  EXPECT_EQ(failure->occluder->window, static_cast<uint32_t>(shield));
  EXPECT_EQ(failure->occluder->pid, ::getpid());
  EXPECT_EQ(failure->occluder->layer, desktop_.shieldingWindowLevel());
  EXPECT_EQ(failure->occluder->bounds, rootBounds());
}

TEST_F(LinuxConsole, FullScreenWindowWithoutOwnerMakesTheConsoleUnavailable) {
  create({});
  WindowSpec locker;
  locker.overrideRedirect = true;
  locker.bounds = rootBounds();
  locker.pid = std::nullopt;
  create(locker);
  EXPECT_EQ(consoleFailure(), link::Failure("console_unavailable"));
}

TEST_F(LinuxConsole, ActiveScreenSaverMakesTheConsoleUnavailable) {
  create({});
  XForceScreenSaver(display_, ScreenSaverActive);
  XSync(display_, False);
  if (!saverActive()) GTEST_SKIP() << "the display does not run a screen saver";

  const auto session = desktop_.currentSession();
  ASSERT_TRUE(session);
  EXPECT_EQ(booleanField(*session, kCGSSessionOnConsoleKey), false);
  EXPECT_EQ(consoleFailure(), link::Failure("console_unavailable"));
}

// Records the events a watcher or the application hands over.
class EventLog : public ApplicationDelegate {
 public:
  void desktopEvent(DesktopEvent event) override {
    {
      MutexLock hold(lock_);
      events_.push_back(event);
    }
    arrived_.signal();
  }
  // Waits a bounded time for an event the display server sends; a real event, so a real wait.
  bool waitFor(DesktopEvent event) {
    const TimePoint deadline = UptimeClock::now() + std::chrono::seconds(5);
    while (UptimeClock::now() < deadline) {
      {
        MutexLock hold(lock_);
        if (std::find(events_.begin(), events_.end(), event) != events_.end()) return true;
      }
      (void)arrived_.wait(deadline);
    }
    return false;
  }

 private:
  Mutex lock_;
  std::vector<DesktopEvent> events_ GUARDED_BY(lock_);
  Semaphore arrived_;
};

TEST_F(LinuxConsole, ScreenSaverActivationIsReportedAsALockedScreen) {
  EventLog log;
  DesktopEventWatcher watcher({[&log](DesktopEvent event) { log.desktopEvent(event); },
                               [](QuitRequest) {}});
  ASSERT_TRUE(watcher.watchesDisplay());
  XForceScreenSaver(display_, ScreenSaverActive);
  XSync(display_, False);
  if (!saverActive()) GTEST_SKIP() << "the display does not run a screen saver";
  EXPECT_TRUE(log.waitFor(DesktopEvent::screenIsLocked));
}

TEST_F(LinuxConsole, ApplicationTakesTheAccessoryPolicyAndDeliversEventsToItsDelegate) {
  Application& application = linuxApplication();
  EXPECT_TRUE(application.setActivationPolicy(ActivationPolicy::accessory));
  EXPECT_EQ(application.activationPolicy(), ActivationPolicy::accessory);

  EventLog log;
  application.setDelegate(&log);
  XForceScreenSaver(display_, ScreenSaverActive);
  XSync(display_, False);
  const bool active = saverActive();
  const bool delivered = active && log.waitFor(DesktopEvent::screenIsLocked);
  application.setDelegate(nullptr);
  if (!active) GTEST_SKIP() << "the display does not run a screen saver";
  EXPECT_TRUE(delivered);
}

}  // namespace
}  // namespace velm::platform
