#include "computer-use/permissions/permission_setup_state.hpp"

#include <utility>

namespace velm::permissions {

PermissionSetupState::PermissionSetupState(std::optional<PermissionStep> requested,
                                           PermissionSteps grants,
                                           const AlertsVisible& alertsVisible)
    : granted(std::move(grants)) {
  enter(requested ? requested : firstMissing(granted));
  showsAlertHint = !step && alertsVisible && alertsVisible() == true;
}

void PermissionSetupState::enter(std::optional<PermissionStep> target) {
  if (!firstMissing(granted)) {
    if (step) {
      step.reset();
      pendingPrompt.reset();
    }
    return;
  }
  if (step == target) return;
  step = target;
  if (target && !granted.contains(*target)) {
    pendingPrompt = target;
  } else {
    pendingPrompt.reset();
  }
}

void PermissionSetupState::update(PermissionSteps newGrants, const AlertsVisible& alertsVisible) {
  const bool newlyGranted = step && !granted.contains(*step) && newGrants.contains(*step);
  granted = std::move(newGrants);
  if (!step || newlyGranted || !firstMissing(granted)) enter(firstMissing(granted));
  if (step) {
    showsAlertHint = false;
  } else if (alertsVisible) {
    if (const std::optional<bool> visible = alertsVisible()) showsAlertHint = *visible;
  } else {
    showsAlertHint = false;
  }
}

std::optional<PermissionStep> PermissionSetupState::takePrompt(
    const std::function<bool(PermissionStep)>& when) {
  if (!pendingPrompt || (when && !when(*pendingPrompt))) return std::nullopt;
  return std::exchange(pendingPrompt, std::nullopt);
}

bool PermissionSetupState::takeAccessibilityTrustPrompt(bool trusted,
                                                        platform::OperatingSystemVersion version) {
  if (pendingPrompt != PermissionStep::accessibility) return false;
  if (trusted || attemptedTrustPrompt || !shouldRequestAccessibilityTrust(version)) return false;
  attemptedTrustPrompt = true;
  return true;
}

}  // namespace velm::permissions
