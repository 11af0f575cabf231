#include "shared/blocked_apps.hpp"

#include "shared/linux_protected_apps.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace velm::shared {
namespace {

using namespace std::string_view_literals;

struct RuleCase {
  const char* name;
  std::optional<std::string_view> bundleID;
  bool blocked;
  bool pickBlocked;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class BlockedAppsRuleTest : public testing::TestWithParam<RuleCase> {};

TEST_P(BlockedAppsRuleTest, AgentAndPickRulesAnswerAsListed) {
  const RuleCase& c = GetParam();
  EXPECT_EQ(BlockedApps::blocked(c.bundleID), c.blocked);
  EXPECT_EQ(BlockedApps::pickBlocked(c.bundleID), c.pickBlocked);
  if (c.bundleID) {
    EXPECT_EQ(BlockedApps::blockedBundle(*c.bundleID), c.blocked);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Identifiers, BlockedAppsRuleTest,
    testing::Values(
        RuleCase{"absent", std::nullopt, false, false},
        RuleCase{"empty", ""sv, false, false},
        // The host itself is refused by the agent but may be picked in.
        RuleCase{"host", "com.velm.desktop"sv, true, false},
        RuleCase{"host_companion", "com.velm.desktop.helper"sv, true, false},
        RuleCase{"host_prefix_alone", "com.velm.desktop."sv, true, false},
        RuleCase{"host_continued_without_dot", "com.velm.desktopx"sv, false, false},
        RuleCase{"host_continued_with_hyphen", "com.velm.desktop-helper"sv, false, false},
        RuleCase{"host_cut_short", "com.velm.deskto"sv, false, false},
        RuleCase{"host_vendor_only", "com.velm"sv, false, false},
        RuleCase{"host_upper_case", "COM.VELM.DESKTOP"sv, false, false},
        RuleCase{"host_companion_other_case", "Com.velm.desktop.helper"sv, false, false},
        RuleCase{"host_prefix_not_at_start", "x.com.velm.desktop.helper"sv, false, false},
        // Agent-only entries, first to last.
        RuleCase{"system_settings", "com.apple.systempreferences"sv, true, false},
        RuleCase{"terminal", "com.apple.Terminal"sv, true, false},
        RuleCase{"terminal_lower_case", "com.apple.terminal"sv, false, false},
        RuleCase{"terminal_trailing_space", "com.apple.Terminal "sv, false, false},
        RuleCase{"terminal_then_nul", std::string_view("com.apple.Terminal\0x", 20), false, false},
        RuleCase{"terminal_companion", "com.apple.Terminal.helper"sv, false, false},
        RuleCase{"kitty", "net.kovidgoyal.kitty"sv, true, false},
        RuleCase{"ghostty", "com.mitchellh.ghostty"sv, true, false},
        RuleCase{"both_alacritty_spellings", "org.alacritty"sv, true, false},
        RuleCase{"wezterm", "com.github.wez.wezterm"sv, true, false},
        // Secret holders are refused by both programs.
        RuleCase{"first_secret", "com.apple.ScreenContinuity"sv, true, true},
        RuleCase{"keychain", "com.apple.keychainaccess"sv, true, true},
        RuleCase{"keychain_cut_short", "com.apple.keychain"sv, false, false},
        RuleCase{"keychain_companion", "com.apple.keychainaccess.helper"sv, false, false},
        RuleCase{"passwords_mixed_case", "com.apple.Passwords"sv, true, true},
        RuleCase{"passwords_lower_case", "com.apple.passwords"sv, false, false},
        RuleCase{"hyphenated_secret", "com.apple.security.keychain-circle-notification"sv, true,
                 true},
        // Each Enpass identifier is its own entry; no prefix rule for other vendors.
        RuleCase{"enpass", "in.sinew.Enpass-Desktop"sv, true, true},
        RuleCase{"enpass_app", "in.sinew.Enpass-Desktop.App"sv, true, true},
        RuleCase{"enpass_other_companion", "in.sinew.Enpass-Desktop.Helper"sv, false, false},
        RuleCase{"last_secret", "com.apple.coreservices.uiagent"sv, true, true}),
    [](const testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

// A duplicate or an entry shared by both lists would shrink these counts.
TEST(BlockedAppsListsTest, ListsHoldDistinctEntriesAndBundlesIsTheirUnion) {
  EXPECT_EQ(BlockedApps::secrets().size(), 26u + LinuxProtectedApps::secrets().size());
  EXPECT_EQ(BlockedApps::agentOnly().size(), 12u + LinuxProtectedApps::agentOnly().size());
  ASSERT_EQ(BlockedApps::bundles().size(),
            BlockedApps::secrets().size() + BlockedApps::agentOnly().size());
  for (const auto& id : BlockedApps::bundles()) {
    EXPECT_NE(BlockedApps::secrets().contains(id), BlockedApps::agentOnly().contains(id)) << id;
  }
}

}  // namespace
}  // namespace velm::shared
