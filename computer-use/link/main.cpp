// The entry point of velm-computer-use.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "computer-use/link/command_line.hpp"
#include "computer-use/link/permission_checks.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/linux/linux_application.hpp"
#include "platform/linux/linux_permission_probes.hpp"

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the mask and the stop signals
  // reach serve mode's signal sources only.
  velm::platform::blockStopSignals();

  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);

  velm::link::CommandLineServices services;
  services.serve.application = &velm::platform::linuxApplication();
  services.permissionStatus = [] {
    const velm::platform::PermissionProbes& probes = velm::platform::linuxPermissionProbes();
    return velm::link::PermissionStatus{velm::link::PermissionChecks::accessibilityGranted(probes),
                                        probes.mayCaptureScreen()};
  };
  // The desktop session, the hub and the setup window are not built on this platform yet:
  // serve mode stops at the accessory policy and setup reports itself unavailable.
  const int status = velm::link::runCommandLine(arguments, services);
  std::fflush(nullptr);
  ::_exit(status);
}
