// The rules that stand in for what X11 and logind lack, without a display.
#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool, which gtest declares.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

#include "platform/linux/linux_desktop.hpp"
#include "platform/linux/display_power.hpp"
#include "platform/linux/logind.hpp"
#include "platform/linux/system_software.hpp"
#include "platform/linux/x11_windows.hpp"

namespace velm::platform {
namespace {

using x11::WindowKind;
using x11::WindowTraits;

TEST(WindowLevelRule, MapsEachKindOfWindowToItsLevel) {
  struct Case {
    const char* name;
    WindowTraits traits;
    int32_t level;
  };
  const Case cases[] = {
      {"ordinary window", {WindowKind::normal, false, false, false}, x11::normalWindowLevel},
      // A managed window over the whole monitor is a fullscreen application, not a shield.
      {"managed full-screen window", {WindowKind::normal, false, false, true}, x11::normalWindowLevel},
      {"override-redirect popup", {WindowKind::normal, true, false, false}, x11::popUpMenuWindowLevel},
      // The program's own drawn panels: override-redirect only to stay out of a manager's hands.
      {"override-redirect window declared normal", {WindowKind::declaredNormal, true, false, false},
       x11::normalWindowLevel},
      {"declared-normal override-redirect over a monitor", {WindowKind::declaredNormal, true, false, true},
       x11::shieldingWindowLevel},
      {"menu-typed managed window", {WindowKind::menu, false, false, false}, x11::popUpMenuWindowLevel},
      {"dock panel", {WindowKind::dock, false, false, false}, x11::dockWindowLevel},
      {"override-redirect dock", {WindowKind::dock, true, false, false}, x11::dockWindowLevel},
      {"desktop window", {WindowKind::desktop, false, false, true}, x11::desktopWindowLevel},
      // A locker: nothing can be stacked over it and it hides the whole monitor.
      {"override-redirect over a monitor", {WindowKind::normal, true, false, true}, x11::shieldingWindowLevel},
      {"full-monitor override-redirect menu", {WindowKind::menu, true, false, true}, x11::shieldingWindowLevel},
      {"screen saver's window", {WindowKind::normal, true, true, true}, x11::screenSaverWindowLevel},
      // A security agent's dialog is an ordinary managed window on X11.
      {"security agent's dialog", {WindowKind::normal, false, false, false, true}, x11::screenSaverWindowLevel},
      {"security agent's full-screen window", {WindowKind::normal, true, false, true, true}, x11::screenSaverWindowLevel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(x11::windowLevel(c.traits), c.level);
  }
  // The order the desktop check ranks windows by.
  static_assert(x11::desktopWindowLevel < x11::normalWindowLevel);
  static_assert(x11::normalWindowLevel < x11::dockWindowLevel);
  static_assert(x11::dockWindowLevel < x11::popUpMenuWindowLevel);
  static_assert(x11::popUpMenuWindowLevel < x11::screenSaverWindowLevel);
  static_assert(x11::screenSaverWindowLevel < x11::shieldingWindowLevel);
  static_assert(x11::shieldingWindowLevel < x11::cursorWindowLevel);
}

TEST(BundleIdentifierRule, PrefersApplicationIdThenClassThenExecutable) {
  using Names = std::vector<x11::WindowNames>;
  struct Case {
    const char* name;
    Names windows;
    std::optional<std::string> executable;
    std::optional<std::string> identifier;
    std::optional<std::string> applicationName;
  };
  const Case cases[] = {
      {"application id of any window wins over a front class",
       Names{{std::nullopt, "Front"}, {"org.example.App", "App"}}, "/usr/bin/app",
       "org.example.App", "Front"},
      {"class of the front-most window with one", Names{{std::nullopt, std::nullopt}, {std::nullopt, "Gedit"}},
       "/usr/bin/gedit", "Gedit", "Gedit"},
      {"empty names do not count", Names{{"", ""}}, "/opt/tool/bin/tool", "tool", "tool"},
      {"no windows: the executable's name", Names{}, "/usr/lib/firefox-esr/firefox-esr",
       "firefox-esr", "firefox-esr"},
      {"nothing known", Names{}, std::nullopt, std::nullopt, std::nullopt},
      {"a path ending in a slash names nothing", Names{}, "/usr/bin/", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(x11::bundleIdentifier(c.windows, c.executable), c.identifier);
    EXPECT_EQ(x11::applicationName(c.windows, c.executable), c.applicationName);
  }
}

TEST(ConsoleSessionDictionary, IsOnTheConsoleOnlyWhileNothingLocksOrReplacesIt) {
  struct Case {
    const char* name;
    bool saver;
    std::optional<logind::Session> session;
    bool onConsole;
    uint32_t user;
  };
  const Case cases[] = {
      {"no login manager, saver off", false, std::nullopt, true, 1000},
      {"no login manager, saver on", true, std::nullopt, false, 1000},
      {"active unlocked session", false, logind::Session{true, false, 1000}, true, 1000},
      {"locked session", false, logind::Session{true, true, 1000}, false, 1000},
      {"session in the background of its seat", false, logind::Session{false, false, 1000}, false, 1000},
      {"saver on in an active session", true, logind::Session{true, false, 1000}, false, 1000},
      {"the session's user is logind's", false, logind::Session{true, false, 1001}, true, 1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RowDictionary session = consoleSessionDictionary(1000, c.saver, c.session);
    EXPECT_EQ(booleanField(session, kCGSSessionOnConsoleKey), c.onConsole);
    EXPECT_EQ(uint32Field(session, kCGSSessionUserIDKey), c.user);
    EXPECT_EQ(booleanField(session, kCGSessionLoginDoneKey), true);
  }
}

TEST(SystemSoftwareRule, SecurityAgentsAreMatchedByWholePathOrFolder) {
  struct Case {
    const char* path;
    bool agent;
  };
  const Case cases[] = {
      {"/usr/lib/policykit-1-gnome/polkit-gnome-authentication-agent-1", true},
      {"/usr/libexec/polkit-mate-authentication-agent-1", true},
      {"/usr/bin/lxqt-policykit-agent", true},
      {"/usr/libexec/gcr-prompter", true},
      {"/usr/bin/pinentry-gnome3", true},
      {"/usr/bin/kwalletd5", true},
      // Look-alikes: a longer name, another folder, a name without its folder.
      {"/usr/bin/pinentry-gnome3-wrapper", false},
      {"/home/user/bin/pinentry-gnome3", false},
      {"pinentry-gnome3", false},
      {"/usr/bin/gedit", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(linux_desktop::isSecurityAgentPath(c.path), c.agent);
  }
}

TEST(SystemSoftwareRule, OtherUsersGreetersLockersAndTheDisplayServerAreSystemSoftware) {
  constexpr uint32_t user = 1000;
  struct Case {
    const char* name;
    std::optional<uint32_t> owner;
    const char* path;
    bool system;
  };
  const Case cases[] = {
      {"ordinary packaged application", user, "/usr/bin/gedit", false},
      {"application of the user's own", user, "/home/user/bin/tool", false},
      {"the greeter", user, "/usr/sbin/lightdm-gtk-greeter", true},
      {"the X server", user, "/usr/lib/xorg/Xorg", true},
      {"a locker", user, "/usr/bin/i3lock", true},
      {"a locker's helper in its folder", user, "/usr/libexec/xscreensaver/xscreensaver-auth", true},
      {"a program of root", 0u, "/usr/bin/gedit", true},
      {"the greeter's own user", 117u, "/home/user/bin/tool", true},
      {"an owner that cannot be read", std::nullopt, "/usr/bin/gedit", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linux_desktop::isSystemProcess(c.owner, user, c.path), c.system);
  }
}

TEST(DisplayPowerRule, AsleepOnlyWhenPowerManagementPutTheDisplaysDown) {
  struct Case {
    const char* name;
    x11::PowerReading reading;
    bool asleep;
  };
  const Case cases[] = {
      {"on", {true, true, DPMSModeOn}, false},
      {"standby", {true, true, DPMSModeStandby}, true},
      {"suspend", {true, true, DPMSModeSuspend}, true},
      {"off", {true, true, DPMSModeOff}, true},
      {"power management disabled", {true, false, DPMSModeOff}, false},
      {"not capable", {false, true, DPMSModeOff}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(x11::asleep(c.reading), c.asleep);
  }
}

TEST(DisplayPowerRule, SleepIsReportedOnceWhenTheDisplaysGoFromOnToAsleep) {
  x11::SleepWatch watch;
  // Asleep from the start is not a fall into sleep.
  EXPECT_FALSE(watch.fellAsleep(true));
  EXPECT_FALSE(watch.fellAsleep(false));
  EXPECT_TRUE(watch.fellAsleep(true));
  EXPECT_FALSE(watch.fellAsleep(true));
  EXPECT_FALSE(watch.fellAsleep(false));
  EXPECT_TRUE(watch.fellAsleep(true));
}

}  // namespace
}  // namespace velm::platform
