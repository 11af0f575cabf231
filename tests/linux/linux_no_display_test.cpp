// Without a display every desktop service says "no desktop", and nothing waits or ends the
// process. Under a display the checks run in a copy of this program started without one,
// so that no connection opened by another test can answer for it.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "computer-use/desktop/desktop_access.hpp"
#include "computer-use/windows/windows_on_screen.hpp"
#include "platform/linux/linux_application.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "platform/process_information.hpp"

extern char** environ;

namespace velm::platform {
namespace {

void expectNoDesktop() {
  LinuxDesktop desktop;
  EXPECT_FALSE(desktop.windowList(kCGWindowListOptionOnScreenOnly, kCGNullWindowID));
  EXPECT_FALSE(desktop.currentSession());
  EXPECT_FALSE(desktop.mainDisplayAsleep());
  EXPECT_FALSE(desktop.frontmostApplication());
  EXPECT_FALSE(desktop.activeDisplayCount());
  EXPECT_FALSE(desktop.activeDisplayList(4));
  EXPECT_TRUE(desktop.displayBounds(1).isNull());
  EXPECT_TRUE(desktop.screens().empty());
  EXPECT_EQ(desktop.windowNumberAt({10, 10}, 0), 0);
  EXPECT_FALSE(desktop.application(::getpid()));
  EXPECT_FALSE(desktop.validSigningInformation(::getpid(), "anchor apple"));

  EXPECT_EQ(link::DesktopAccess::consoleFailure(windows::onScreen(desktop), desktop.desktop(),
                                                systemProcessInformation()),
            link::Failure("console_unavailable"));
  EXPECT_EQ(link::DesktopAccess::windowHit({10, 10}, desktop), std::nullopt);

  Application& application = linuxApplication();
  EXPECT_FALSE(application.setActivationPolicy(ActivationPolicy::accessory));
  EXPECT_EQ(application.activationPolicy(), ActivationPolicy::prohibited);
}

TEST(LinuxWithoutDisplay, EveryServiceSaysNoDesktop) {
  const char* display = std::getenv("DISPLAY");
  if (std::getenv("VELM_NO_DISPLAY_CHILD") != nullptr || display == nullptr || *display == '\0') {
    expectNoDesktop();
    return;
  }
  std::vector<std::string> environment = {"VELM_NO_DISPLAY_CHILD=1"};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with("DISPLAY=")) continue;
    environment.emplace_back(*entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=LinuxWithoutDisplay.EveryServiceSaysNoDesktop";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace velm::platform
