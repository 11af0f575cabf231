// The command line of velm-computer-use: exactly one of three argument shapes, and the
// error path that turns every start-up failure into one line on standard error.
//
//   --setup-permissions [pane] [--locale tag]   the permission-setup window
//   --check-permissions                         prints the permission status, no line feed
//   --serve                                     serves the host over hostDescriptor
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "computer-use/link/serve.hpp"
#include "computer-use/permissions/permission_setup_request.hpp"

namespace velm::link {

// What "--check-permissions" prints: whether this process is a trusted accessibility
// client that may post events, and whether it may capture the screen.
struct PermissionStatus {
  bool accessibility = false;
  bool screenRecording = false;
};

// The permission status of this process. Until the permission checks are built for this
// platform nothing is granted.
[[nodiscard]] PermissionStatus currentPermissionStatus();

// {"accessibility":…,"screenRecording":…}, compact, without a line feed.
[[nodiscard]] std::string permissionStatusText(const PermissionStatus& status);

struct CommandLineServices {
  ServeServices serve;
  std::function<PermissionStatus()> permissionStatus = &currentPermissionStatus;
  // Runs the permission-setup window on the main thread until it closes. Without one, a
  // well-formed setup request fails with "permission_setup_unavailable".
  std::function<void(const permissions::PermissionSetupRequest&)> runPermissionSetup;
  std::function<std::vector<std::string>()> preferredLanguages;
};

// Main thread. `arguments` excludes the program path. Runs the one mode they ask for and
// returns the exit status (0, or 1 after the error path wrote the failure's code or the
// error's description and a line feed to standard error). Serve mode returns only when
// it fails. "--check-permissions" arms a 2 s alarm first: a check that hangs ends the
// process by SIGALRM.
[[nodiscard]] int runCommandLine(const std::vector<std::string>& arguments,
                                 const CommandLineServices& services);

}  // namespace velm::link
