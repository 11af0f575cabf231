// What the setup window shows for a state: texts, badges, which parts are visible, and the
// content size the panel needs. The window view only applies it.
//
// The size follows the window's column: 20 points of margin round a 384-point column of
// header, step rows, separator, instructions, card and button row, 12 points apart (a
// hidden card takes no room and no spacing).
#pragma once

#include "computer-use/common/helper_locale.hpp"
#include "computer-use/permissions/permission_setup_state.hpp"
#include "platform/os_version.hpp"
#include "platform/setup_panel.hpp"
#include "platform/text_measurement.hpp"

namespace velm::permissions {

struct PermissionPanelMetrics {
  static constexpr double width = 424;
  static constexpr double inset = 20;
  static constexpr double contentWidth = width - 2 * inset;  // 384
  static constexpr double spacing = 12;
  static constexpr double stepSpacing = 5;
  static constexpr double iconSize = 32;
  static constexpr double headingGap = 1;
  // The heading wraps beside the icon (a long heading keeps the panel's width).
  static constexpr double headerSpacing = 10;
  static constexpr double headingWidth = contentWidth - iconSize - headerSpacing;
  static constexpr double cardHeight = 62;
  static constexpr double separatorHeight = 1;
  // A push button is its title's line and this much more.
  static constexpr double buttonPadding = 8;
  // A badge is its text and this much more, each way.
  static constexpr double badgeHorizontalPadding = 14;
  static constexpr double badgeVerticalPadding = 6;

  static constexpr platform::Font heading{17, platform::FontWeight::semibold};
  static constexpr platform::Font product{11, platform::FontWeight::medium};
  static constexpr platform::Font badge{11, platform::FontWeight::medium};
  static constexpr platform::Font body{13, platform::FontWeight::regular};
};

// "✓ " followed by the granted text, as a granted badge reads.
[[nodiscard]] std::string grantedBadgeText(link::HelperLocale locale);

// The panel's content for `state` in `locale`; step names as `version` names them.
[[nodiscard]] platform::SetupPanelContent permissionPanelContent(
    const PermissionSetupState& state, link::HelperLocale locale,
    platform::OperatingSystemVersion version, const platform::TextMeasurement& text);

}  // namespace velm::permissions
