#include "computer-use/permissions/permission_panel_content.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/sim/fixed_advance_text.hpp"

namespace velm::permissions {
namespace {

using link::HelperLocale;
using Text = HelperLocale::Text;
constexpr PermissionStep ax = PermissionStep::accessibility;
constexpr PermissionStep sr = PermissionStep::screenRecording;
constexpr platform::OperatingSystemVersion version{15, 0, 0};

PermissionSetupState state(std::optional<PermissionStep> step, PermissionSteps granted,
                           bool hint = false) {
  PermissionSetupState s(std::nullopt, {ax, sr}, {});
  s.step = step;
  s.granted = std::move(granted);
  s.showsAlertHint = hint;
  return s;
}

TEST(PermissionPanelContent, FourLooks) {
  const sim::FixedAdvanceText text;
  const HelperLocale en = HelperLocale::en;
  const struct {
    const char* name;
    PermissionSetupState state;
    Text heading;
    Text instructions;
    bool cardHidden;
    bool buttonsHidden;
    Text done;
    bool axOn, srOn, enabled, axGranted, srGranted;
  } cases[] = {
      {"nothing granted", state(ax, {}), Text::setupTitle, Text::setupInstructions, false, false,
       Text::setupClose, true, false, true, false, false},
      {"recording missing", state(sr, {ax}), Text::setupTitle, Text::setupScreenInstructions,
       false, false, Text::setupClose, false, true, true, true, false},
      {"a granted step", state(ax, {ax}), Text::setupTitle, Text::setupGrantedDetail, true, false,
       Text::setupClose, true, false, true, true, false},
      {"complete", state(std::nullopt, {ax, sr}), Text::setupComplete, Text::setupCompleteDetail,
       true, true, Text::setupDone, false, false, false, true, true},
      {"complete with an alert", state(std::nullopt, {ax, sr}, true), Text::setupCloseAlerts,
       Text::setupCloseAlertsDetail, true, true, Text::setupDone, false, false, false, true, true},
  };
  for (const auto& c : cases) {
    const platform::SetupPanelContent content = permissionPanelContent(c.state, en, version, text);
    EXPECT_EQ(content.heading, en[c.heading]) << c.name;
    EXPECT_EQ(content.instructions, en[c.instructions]) << c.name;
    EXPECT_EQ(content.cardHidden, c.cardHidden) << c.name;
    EXPECT_EQ(content.settingsHidden, c.buttonsHidden) << c.name;
    EXPECT_EQ(content.finderHidden, c.buttonsHidden) << c.name;
    EXPECT_EQ(content.done, en[c.done]) << c.name;
    ASSERT_EQ(content.steps.size(), 2u);
    EXPECT_EQ(content.steps[0].on, c.axOn) << c.name;
    EXPECT_EQ(content.steps[1].on, c.srOn) << c.name;
    EXPECT_EQ(content.steps[0].enabled, c.enabled) << c.name;
    EXPECT_EQ(content.steps[1].enabled, c.enabled) << c.name;
    EXPECT_EQ(content.steps[0].badge, c.axGranted ? "✓ Allowed" : "Needs permission") << c.name;
    EXPECT_EQ(content.steps[0].granted, c.axGranted) << c.name;
    EXPECT_EQ(content.steps[1].granted, c.srGranted) << c.name;
  }
}

TEST(PermissionPanelContent, StepNamesAndFixedTextsInTheLocale) {
  const sim::FixedAdvanceText text;
  const platform::SetupPanelContent content =
      permissionPanelContent(state(ax, {}), HelperLocale::ja, version, text);
  EXPECT_EQ(content.title, "コンピュータ操作の権限設定");
  EXPECT_EQ(content.steps[0].title, "1. アクセシビリティ");
  EXPECT_EQ(content.steps[1].title, "2. 画面収録とシステムオーディオ録音");
  EXPECT_EQ(content.productName, "Velm");
  EXPECT_EQ(content.cardName, "Velm");
  EXPECT_EQ(content.dragHint, "「システム設定」へドラッグ");
  EXPECT_EQ(content.openSettings, "システム設定を開く");
  EXPECT_EQ(content.showInFinder, "Finder で表示");
  const platform::SetupPanelContent later =
      permissionPanelContent(state(ax, {}), HelperLocale::en, {27, 1, 0}, text);
  EXPECT_EQ(later.steps[0].title, "1. Device Control and Data Access");
}

TEST(PermissionPanelContent, BadgesShareOneWidthWideEnoughForEitherText) {
  const sim::FixedAdvanceText text;  // 5.5 points a code point at 11 points
  for (HelperLocale locale : HelperLocale::allCases) {
    const platform::SetupPanelContent a =
        permissionPanelContent(state(ax, {ax}), locale, version, text);
    const platform::SetupPanelContent b = permissionPanelContent(state(ax, {}), locale, version, text);
    EXPECT_EQ(a.badgeSize, b.badgeSize) << locale;
    const double granted = text.measure(grantedBadgeText(locale), PermissionPanelMetrics::badge).width;
    const double pending =
        text.measure(locale[Text::setupPending], PermissionPanelMetrics::badge).width;
    EXPECT_EQ(a.badgeSize.width, std::ceil(std::max(granted, pending)) + 14) << locale;
    EXPECT_EQ(a.badgeSize.height, std::ceil(11 * 1.25) + 6) << locale;
  }
  // English: "✓ Allowed" is 9 code points, "Needs permission" 16: 88 points, so 88 + 14.
  EXPECT_EQ(permissionPanelContent(state(ax, {}), HelperLocale::en, version, text).badgeSize.width,
            102);
}

TEST(PermissionPanelContent, SizeIsTheColumnsHeightRoundedUpWithMargins) {
  sim::FixedAdvanceText text;
  text.lineHeight = 1.21;  // fractional lines, so the rounding shows
  const HelperLocale en = HelperLocale::en;
  const auto column = [&](const platform::SetupPanelContent& c) {
    const double button = std::ceil(13 * 1.21) + 8;  // every title is one line here
    const double header =
        std::max(32.0, text.measure(c.heading, {17}, 342).height + 1 + 11 * 1.21);
    const double row = std::max(button, c.badgeSize.height);
    const double instructions = text.measure(c.instructions, {13}, 384).height;
    double height = header + 2 * row + 5 + 1 + instructions + button;
    int views = 5;
    if (!c.cardHidden) height += 62, ++views;
    return height + 12 * (views - 1);
  };
  // The alert heading is long enough to wrap beside the icon at this advance.
  for (const PermissionSetupState& s :
       {state(ax, {}), state(std::nullopt, {ax, sr}), state(std::nullopt, {ax, sr}, true)}) {
    const platform::SetupPanelContent content = permissionPanelContent(s, en, version, text);
    EXPECT_EQ(content.size.width, 424);
    EXPECT_EQ(content.size.height, std::ceil(column(content)) + 40);
  }
  const double withCard = permissionPanelContent(state(ax, {}), en, version, text).size.height;
  const double without = permissionPanelContent(state(ax, {ax}), en, version, text).size.height;
  EXPECT_GT(withCard, without + 62) << "the hidden card takes its spacing with it";
}

}  // namespace
}  // namespace velm::permissions
