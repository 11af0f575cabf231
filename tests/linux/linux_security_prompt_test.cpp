// The Linux meaning of the desktop check's system software on the real display: a window
// of a security agent is a security prompt at any stacking position, and a covering
// window of an ordinary application is reported with its occluder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "computer-use/desktop/desktop_access.hpp"
#include "computer-use/link/wire.hpp"
#include "computer-use/windows/windows_on_screen.hpp"
#include "platform/json.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "platform/process_information.hpp"
#include "tests/linux/x11_scene.hpp"

namespace velm::platform {
namespace {

using testing::WindowSpec;
using testing::X11Scene;

std::string ownExecutable() {
  std::string buffer(4096, '\0');
  const int length = systemProcessInformation().executablePath(::getpid(), buffer.data(), buffer.size());
  buffer.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return buffer;
}

class LinuxSecurityPrompt : public X11Scene {
 protected:
  std::optional<link::Failure> consoleFailure(LinuxDesktop& desktop) {
    return link::DesktopAccess::consoleFailure(windows::onScreen(desktop), desktop.desktop(),
                                               systemProcessInformation());
  }

  // The hello's error as the host sees it, with and without prompt codes.
  static Json helloError(const link::Failure& failure, bool promptCode) {
    const std::string frame = link::Wire::failure("h", failure.code, promptCode, false, failure.occluder);
    return parseJson(frame.substr(8))["error"];
  }
};

TEST_F(LinuxSecurityPrompt, AgentWindowBelowAnOrdinaryWindowIsAPrompt) {
  // An ordinary top-level dialog, as polkit agents show them, under another window: on X11
  // nothing stacks it above the rest, and its owner's path alone makes it a prompt.
  WindowSpec dialog;
  dialog.bounds = {200, 200, 300, 150};
  dialog.title = "Authentication Required";
  create(dialog);
  create({});

  LinuxDesktop promptAware({ownExecutable()});
  const std::optional<link::Failure> failure = consoleFailure(promptAware);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, "security_prompt_active");
  EXPECT_EQ(helloError(*failure, false), Json({{"code", "console_unavailable"}}));
  EXPECT_EQ(helloError(*failure, true), Json({{"code", "security_prompt_active"}}));

  // The same windows, their owner not in the table: an ordinary desktop.
  LinuxDesktop plain;
  EXPECT_EQ(consoleFailure(plain), std::nullopt);
}

TEST_F(LinuxSecurityPrompt, TheTitleOfAWindowMakesNoPrompt) {
  WindowSpec lookalike;
  lookalike.bounds = {200, 200, 300, 150};
  lookalike.title = "Authentication Required";
  lookalike.wmClass = {{"polkit-gnome-authentication-agent-1", "Polkit-gnome-authentication-agent-1"}};
  create(lookalike);
  LinuxDesktop desktop;
  EXPECT_EQ(consoleFailure(desktop), std::nullopt);
}

TEST_F(LinuxSecurityPrompt, FullScreenWindowOfAPackagedApplicationCoversTheScreen) {
  // The parent (ctest, or the shell) runs from /usr/bin: the window claims to be its.
  const int32_t parent = ::getppid();
  std::string path(4096, '\0');
  const int length = systemProcessInformation().executablePath(parent, path.data(), path.size());
  path.resize(length > 0 ? static_cast<size_t>(length) : 0);
  if (!path.starts_with("/usr/bin/")) GTEST_SKIP() << "the parent runs from " << path;

  create({});
  WindowSpec cover;
  cover.overrideRedirect = true;
  cover.bounds = rootBounds();
  cover.pid = parent;
  const Window covering = create(cover);

  LinuxDesktop desktop;
  const std::optional<link::Failure> failure = consoleFailure(desktop);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, "screen_covered");
  ASSERT_TRUE(failure->occluder);
  EXPECT_EQ(failure->occluder->window, static_cast<uint32_t>(covering));
  EXPECT_EQ(failure->occluder->pid, parent);
  EXPECT_EQ(failure->occluder->bounds, rootBounds());
}

TEST_F(LinuxSecurityPrompt, OrdinaryPackagedApplicationIsNotSystemSoftware) {
  LinuxDesktop desktop;
  const int32_t self = ::getpid();
  EXPECT_FALSE(desktop.isSystemProcess(self, "/usr/bin/gedit"));
  EXPECT_TRUE(desktop.isSystemProcess(self, "/usr/sbin/lightdm-gtk-greeter"));
  // A process that is gone cannot be shown to be the user's.
  EXPECT_TRUE(desktop.isSystemProcess(0, "/usr/bin/gedit"));
}

}  // namespace
}  // namespace velm::platform
