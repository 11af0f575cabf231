// The "--setup-permissions" start: one setup window per user. The first start takes the
// lock, becomes an accessory application, builds the window's controller, listens for
// later starts, writes "ready", shows the window and runs the main loop until the window
// ends it. A later start hands its pane to the first and writes "ready" too.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "computer-use/common/process_identity.hpp"
#include "computer-use/permissions/permission_flow.hpp"
#include "computer-use/permissions/permission_setup_request.hpp"
#include "platform/application.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/permission_system.hpp"

namespace velm::permissions {

struct PermissionSetupServices {
  platform::Application& application;
  platform::PermissionSystem& permissions;
  // The queue the controller lives on; forwarded panes reach it there.
  platform::Queue& main;
  // Builds the controller on the main thread; its terminate action must make `run` return.
  std::function<std::shared_ptr<PermissionFlow>(const PermissionSetupRequest&, PermissionSteps)>
      makeFlow;
  // Runs the main loop on the calling thread until the controller ends it.
  std::function<void()> run;
  // Writes to standard output; its failures are ignored.
  std::function<void(std::string_view)> write;
  // The lock's folder; empty: permissionSetupFolder().
  std::string folder;
  link::Credentials credentials = link::systemCredentials();
  platform::Clock* clock = &platform::systemClock();
};

// Main thread. Returns after forwarding the request to a running window, or after the
// main loop returns. Fails with "permission_setup_unavailable" (no private folder, a lock
// file that is unusable or cannot be locked, no hand-over socket) or "console_unavailable"
// (the accessory policy cannot be taken).
void runPermissionSetup(const PermissionSetupRequest& request, PermissionSetupServices& services);

}  // namespace velm::permissions
