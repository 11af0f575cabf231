#include "computer-use/permissions/permission_panel_content.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace velm::permissions {
namespace {

using Text = link::HelperLocale::Text;
using M = PermissionPanelMetrics;

struct Texts {
  Text heading;
  Text instructions;
};

Texts headingAndInstructions(const PermissionSetupState& state) {
  if (state.showsAlertHint) return {Text::setupCloseAlerts, Text::setupCloseAlertsDetail};
  if (!state.step) return {Text::setupComplete, Text::setupCompleteDetail};
  if (state.granted.contains(*state.step)) return {Text::setupTitle, Text::setupGrantedDetail};
  if (*state.step == PermissionStep::screenRecording) {
    return {Text::setupTitle, Text::setupScreenInstructions};
  }
  return {Text::setupTitle, Text::setupInstructions};
}

}  // namespace

std::string grantedBadgeText(link::HelperLocale locale) {
  return "\u2713 " + std::string(locale[Text::setupGranted]);
}

platform::SetupPanelContent permissionPanelContent(const PermissionSetupState& state,
                                                   link::HelperLocale locale,
                                                   platform::OperatingSystemVersion version,
                                                   const platform::TextMeasurement& text) {
  platform::SetupPanelContent content;
  const Texts texts = headingAndInstructions(state);
  content.title = locale[Text::setupTitle];
  content.heading = locale[texts.heading];
  content.productName = "Velm";
  content.instructions = locale[texts.instructions];
  content.cardHidden = !state.step || state.granted.contains(*state.step);
  content.cardName = "Velm";
  content.dragHint = locale[Text::setupDragHint];
  content.settingsHidden = !state.step;
  content.openSettings = locale[Text::setupOpenSettings];
  content.finderHidden = !state.step;
  content.showInFinder = locale[Text::setupShowInFinder];
  content.done = locale[state.step ? Text::setupClose : Text::setupDone];

  const std::string granted = grantedBadgeText(locale);
  const std::string pending(locale[Text::setupPending]);
  // Every badge fits either text, so the badges of a run line up.
  const platform::Size grantedSize = text.measure(granted, M::badge);
  const platform::Size pendingSize = text.measure(pending, M::badge);
  content.badgeSize = {std::ceil(std::max(grantedSize.width, pendingSize.width)) +
                           M::badgeHorizontalPadding,
                       std::ceil(pendingSize.height) + M::badgeVerticalPadding};

  int number = 1;
  for (PermissionStep step : allPermissionSteps) {
    platform::SetupPanelContent::Step row;
    row.title = std::to_string(number++) + ". " + std::string(locale[title(step, version)]);
    row.granted = state.granted.contains(step);
    row.badge = row.granted ? granted : pending;
    row.on = state.step == step;
    row.enabled = state.step.has_value();
    content.steps.push_back(std::move(row));
  }

  // The column's fitting height, top to bottom. A button is as tall as its title's line,
  // which depends on the script of the title's font.
  const auto buttonHeight = [&text](std::initializer_list<std::string_view> titles) {
    double line = 0;
    for (std::string_view title : titles) line = std::max(line, text.measure(title, M::body).height);
    return std::ceil(line) + M::buttonPadding;
  };
  const double header =
      std::max(M::iconSize, text.measure(content.heading, M::heading, M::headingWidth).height +
                                M::headingGap + text.measure(content.productName, M::product).height);
  double steps = static_cast<double>(content.steps.size() - 1) * M::stepSpacing;
  for (const platform::SetupPanelContent::Step& row : content.steps) {
    steps += std::max(buttonHeight({row.title}), content.badgeSize.height);
  }
  const double buttons =
      content.settingsHidden
          ? buttonHeight({content.done})
          : buttonHeight({content.openSettings, content.showInFinder, content.done});
  const double instructions =
      text.measure(content.instructions, M::body, M::contentWidth).height;
  double column = header + steps + M::separatorHeight + instructions + buttons;
  int views = 5;
  if (!content.cardHidden) {
    column += M::cardHeight;
    ++views;
  }
  column += (views - 1) * M::spacing;
  content.size = {M::width, std::ceil(column) + 2 * M::inset};
  return content;
}

}  // namespace velm::permissions
