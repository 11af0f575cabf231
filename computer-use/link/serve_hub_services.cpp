#include "computer-use/link/serve_hub_services.hpp"

#include <memory>
#include <utility>

#include "computer-use/desktop/desktop_access.hpp"
#include "computer-use/desktop/desktop_session.hpp"
#include "computer-use/desktop/permission_checks.hpp"

namespace velm::link {

HelperHubServices serveHubServices(const HubContext& context, platform::Desktop desktop,
                                   const platform::ProcessInformation& processes,
                                   const platform::PermissionProbes& probes,
                                   HelperHubServices hub) {
  if (auto session = std::dynamic_pointer_cast<DesktopSession>(context.desktop)) {
    hub.permissionChecks = PermissionChecks::system(probes);
    hub.desktop = [session] { return session->consoleFailure(); };
    hub.access = std::make_shared<DesktopAccess>(DesktopAccess::Environment{
        desktop, processes, [&probes] { return PermissionChecks::accessibilityGranted(probes); },
        [&probes] { return probes.mayCaptureScreen(); }});
  }
  return hub;
}

}  // namespace velm::link
