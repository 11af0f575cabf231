#include "shared/linux_protected_apps.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/linux/x11_windows.hpp"
#include "shared/blocked_apps.hpp"

namespace velm::shared {
namespace {

using platform::x11::WindowNames;

// How an application usually starts: the names its front-most window carries and its
// executable. The bundle-identifier rule turns that into the identifier the lists hold.
struct UsualStart {
  const char* name;
  std::vector<WindowNames> windows;
  std::optional<std::string> executable;
  bool blocked;
  bool pickBlocked;
};

void PrintTo(const UsualStart& c, std::ostream* os) { *os << c.name; }

class LinuxProtectedAppsTest : public testing::TestWithParam<UsualStart> {};

TEST_P(LinuxProtectedAppsTest, UsualStartIsRefusedByTheRightRules) {
  const UsualStart& c = GetParam();
  const auto id = platform::x11::bundleIdentifier(c.windows, c.executable);
  ASSERT_TRUE(id);
  EXPECT_EQ(BlockedApps::blocked(*id), c.blocked) << *id;
  EXPECT_EQ(BlockedApps::pickBlocked(*id), c.pickBlocked) << *id;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, LinuxProtectedAppsTest,
    testing::Values(
        // Terminals: the agent refuses them, a quick-start pick may still point at them.
        UsualStart{"xterm", {{std::nullopt, "XTerm"}}, "/usr/bin/xterm", true, false},
        UsualStart{"gnome_terminal", {{"org.gnome.Terminal", "Gnome-terminal"}},
                   "/usr/libexec/gnome-terminal-server", true, false},
        UsualStart{"gnome_console", {{"org.gnome.Console", "kgx"}}, "/usr/bin/kgx", true, false},
        UsualStart{"konsole", {{std::nullopt, "konsole"}}, "/usr/bin/konsole", true, false},
        UsualStart{"kitty", {{std::nullopt, "kitty"}}, "/usr/bin/kitty", true, false},
        UsualStart{"urxvt", {{std::nullopt, "URxvt"}}, "/usr/bin/urxvt", true, false},
        // A terminal that shows no window yet is known by its executable.
        UsualStart{"foot_without_window", {}, "/usr/bin/foot", true, false},
        UsualStart{"xfce_terminal", {{std::nullopt, "Xfce4-terminal"}}, "/usr/bin/xfce4-terminal",
                   true, false},
        UsualStart{"gnome_settings", {{"org.gnome.Settings", "Gnome-control-center"}},
                   "/usr/bin/gnome-control-center", true, false},
        // The host's own companions: the agent leaves the quick-start panel and the setup
        // window alone.
        UsualStart{"quick_start_panel", {{std::nullopt, "Velm-quick-start"}},
                   "/opt/velm/velm-quick-start", true, false},
        UsualStart{"setup_window", {{std::nullopt, "Velm-computer-use"}},
                   "/opt/velm/velm-computer-use", true, false},
        // Secret holders: refused by both programs.
        UsualStart{"keepassxc", {{std::nullopt, "KeePassXC"}}, "/usr/bin/keepassxc", true, true},
        UsualStart{"seahorse", {{"org.gnome.seahorse.Application", "Seahorse"}},
                   "/usr/bin/seahorse", true, true},
        UsualStart{"keyring_prompter", {{std::nullopt, "Gcr-prompter"}},
                   "/usr/libexec/gcr-prompter", true, true},
        UsualStart{"pinentry_gtk", {{std::nullopt, "Pinentry-gtk-2"}}, "/usr/bin/pinentry-gtk-2",
                   true, true},
        UsualStart{"polkit_agent", {{std::nullopt, "Polkit-gnome-authentication-agent-1"}},
                   "/usr/libexec/polkit-gnome-authentication-agent-1", true, true},
        UsualStart{"kwallet", {{std::nullopt, "kwalletd5"}}, "/usr/bin/kwalletd5", true, true},
        // Look-alikes stay allowed: identifiers compare exactly, and an ordinary
        // application's names are not in any list.
        UsualStart{"xterm_instance_name_only", {{std::nullopt, "xterm"}}, "/usr/bin/xterm",
                   false, false},
        UsualStart{"text_editor", {{"org.gnome.TextEditor", "Gnome-text-editor"}},
                   "/usr/bin/gnome-text-editor", false, false},
        UsualStart{"terminal_named_file", {}, "/home/ada/terminal-notes.txt", false, false}),
    [](const testing::TestParamInfo<UsualStart>& info) { return std::string(info.param.name); });

// Each Linux identifier sits in exactly one of the two lists, once: a secret holder listed
// as agent-only as well would be lost from neither rule, but a duplicate hides a typo.
TEST(LinuxProtectedAppsListsTest, EveryEntryIsInItsOwnListOnly) {
  for (const auto& entry : LinuxProtectedApps::secrets()) {
    EXPECT_TRUE(BlockedApps::secrets().contains(entry.identifier)) << entry.identifier;
    EXPECT_FALSE(BlockedApps::agentOnly().contains(entry.identifier)) << entry.identifier;
    EXPECT_FALSE(entry.application.empty()) << entry.identifier;
  }
  for (const auto& entry : LinuxProtectedApps::agentOnly()) {
    EXPECT_TRUE(BlockedApps::agentOnly().contains(entry.identifier)) << entry.identifier;
    EXPECT_FALSE(BlockedApps::secrets().contains(entry.identifier)) << entry.identifier;
    EXPECT_FALSE(entry.application.empty()) << entry.identifier;
  }
}

}  // namespace
}  // namespace velm::shared
