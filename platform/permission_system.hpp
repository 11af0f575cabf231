// The permission system as the setup window sees it: the three answers of the permission
// probes, and the three requests that ask the system to show its own prompt. A request
// never waits for the user and its answer is not used; whether it took effect shows in the
// next answer of the probes.
//
// Implementations: platform/linux/linux_permission_system.hpp and
// tests/sim/sim_permission_system.hpp (records every call). Any thread.
#pragma once

#include "platform/permission_probes.hpp"

namespace velm::platform {

class PermissionSystem : public PermissionProbes {
 public:
  // Asks the system to prompt the user to trust this process for accessibility.
  virtual void requestAccessibilityTrust() = 0;
  // Asks the system for the right to post input events.
  virtual void requestPostEventAccess() = 0;
  // Asks the system for the right to capture the screen.
  virtual void requestScreenCaptureAccess() = 0;
};

}  // namespace velm::platform
