// The entry point of velm-computer-use.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "computer-use/link/command_line.hpp"
#include "computer-use/desktop/desktop_session.hpp"
#include "computer-use/link/helper_hub.hpp"
#include "computer-use/desktop/permission_checks.hpp"
#include "computer-use/link/serve_hub_services.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/linux/linux_application.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "platform/linux/linux_permission_probes.hpp"
#include "platform/process_information.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  // Serve mode turns the stop signals into stop reasons: block them before any thread
  // exists, so every thread inherits the mask and only its signal sources see them. The
  // other modes keep the signals' ordinary meaning.
  if (arguments == std::vector<std::string>{"--serve"}) velm::platform::blockStopSignals();

  velm::link::CommandLineServices services;
  services.serve.application = &velm::platform::linuxApplication();
  services.permissionStatus = [] {
    const velm::platform::PermissionProbes& probes = velm::platform::linuxPermissionProbes();
    return velm::link::PermissionStatus{velm::link::PermissionChecks::accessibilityGranted(probes),
                                        probes.mayCaptureScreen()};
  };
  // One desktop for the whole run, shared by the desktop session and the hub's access gate;
  // the process ends with _exit, so it is never destroyed under a running thread.
  static velm::platform::LinuxDesktop* const desktop = new velm::platform::LinuxDesktop;
  services.serve.makeSession = [](std::shared_ptr<velm::link::Admission> admission) {
    velm::link::DesktopSession::Services session;
    session.application = &velm::platform::linuxApplication();
    return std::make_shared<velm::link::DesktopSession>(std::move(admission), desktop->desktop(),
                                                        std::move(session));
  };
  services.serve.makeHub = [](velm::link::HubContext context) {
    velm::link::HelperHub::Services hub = velm::link::serveHubServices(
        context, desktop->desktop(), velm::platform::systemProcessInformation(),
        velm::platform::linuxPermissionProbes());
    return velm::link::HelperHub::runner(
        velm::link::HelperHub::make(context.link, context.admission, std::move(hub)));
  };
  // The setup window is not built on this platform yet: setup reports itself unavailable.
  const int status = velm::link::runCommandLine(arguments, services);
  std::fflush(nullptr);
  ::_exit(status);
}
