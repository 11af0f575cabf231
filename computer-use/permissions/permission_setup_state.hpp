// The setup window's state machine: which step the window shows, which permissions were
// last read as granted, whether a system prompt is due, and whether the window should ask
// the user to close a system accessibility alert. A plain value without side effects.
#pragma once

#include <functional>
#include <optional>

#include "computer-use/permissions/permission_step.hpp"
#include "platform/os_version.hpp"

namespace velm::permissions {

// The alert reader: true or false, or nothing when the screen cannot be read. Evaluated
// only where a rule below needs it.
using AlertsVisible = std::function<std::optional<bool>()>;

// True when the system still shows its accessibility-trust prompt: before major version 26.
[[nodiscard]] constexpr bool shouldRequestAccessibilityTrust(platform::OperatingSystemVersion v) {
  return v.major < 26;
}

struct PermissionSetupState {
  // The step shown; nothing once the setup is complete.
  std::optional<PermissionStep> step;
  PermissionSteps granted;
  bool showsAlertHint = false;
  // A system prompt is due for this step; nothing or equal to `step`.
  std::optional<PermissionStep> pendingPrompt;
  // The accessibility-trust prompt was already attempted by this state.
  bool attemptedTrustPrompt = false;

  // Starts at `requested`, or at the first missing step without one. When that leaves no
  // step, the alert hint follows `alertsVisible` (nothing counts as false).
  PermissionSetupState(std::optional<PermissionStep> requested, PermissionSteps granted,
                       const AlertsVisible& alertsVisible);

  // Shows `target` (nothing: no step). A newly shown step that is missing gets a pending
  // prompt. Once all are granted there is no step.
  void enter(std::optional<PermissionStep> target);
  // Takes newly read grants. The step moves on to the first missing one when there was
  // none, when it was just granted, or when all are granted; otherwise it stays. Without a
  // step the alert hint follows `alertsVisible` (nothing keeps the previous hint; no reader
  // counts as false).
  void update(PermissionSteps newGrants, const AlertsVisible& alertsVisible = {});
  // The pending prompt, cleared, when `when` (no predicate: always) accepts it.
  [[nodiscard]] std::optional<PermissionStep> takePrompt(
      const std::function<bool(PermissionStep)>& when = {});
  // True once per state while the accessibility prompt is pending, the process is not yet
  // trusted and the system still shows the trust prompt. Leaves the prompt pending.
  [[nodiscard]] bool takeAccessibilityTrustPrompt(bool trusted,
                                                  platform::OperatingSystemVersion version);

  friend bool operator==(const PermissionSetupState&, const PermissionSetupState&) = default;
};

}  // namespace velm::permissions
