#include "computer-use/link/serve_hub_services.hpp"

#include <unistd.h>

#include <memory>
#include <utility>

#include "computer-use/desktop/desktop_access.hpp"
#include "computer-use/desktop/desktop_session.hpp"
#include "computer-use/desktop/permission_checks.hpp"
#include "computer-use/windows/windows.hpp"

namespace velm::link {

HelperHubServices serveHubServices(const HubContext& context, platform::Desktop desktop,
                                   const platform::Accessibility& accessibility,
                                   const platform::ProcessInformation& processes,
                                   const platform::PermissionProbes& probes,
                                   HelperHubServices hub,
                                   std::function<void(windows::WindowsServices&)> adjustWindows) {
  if (auto session = std::dynamic_pointer_cast<DesktopSession>(context.desktop)) {
    hub.permissionChecks = PermissionChecks::system(probes);
    hub.desktop = [session] { return session->consoleFailure(); };
    hub.access = std::make_shared<DesktopAccess>(DesktopAccess::Environment{
        desktop, processes, [&probes] { return PermissionChecks::accessibilityGranted(probes); },
        [&probes] { return probes.mayCaptureScreen(); }});
    if (!hub.worker) hub.worker = platform::Queue::serial("velm.computer-use.window");
    if (!hub.windows) {
      hub.windows = [worker = hub.worker, access = hub.access, admission = context.admission,
                     desktop, &accessibility, &processes, &probes,
                     adjustWindows = std::move(adjustWindows)]() -> std::shared_ptr<WindowWorker> {
        windows::WindowsServices services{
            .desktop = desktop,
            .accessibility = accessibility,
            .processes = processes,
            .screenCapturePreflight = [&probes] { return probes.mayCaptureScreen(); },
            .ownPid = static_cast<int32_t>(::getpid()),
        };
        if (adjustWindows) adjustWindows(services);
        return windows::Windows::make(
            worker, access, [admission] { admission->check(); }, std::move(services),
            [&probes] { return PermissionChecks::accessibilityGranted(probes); });
      };
    }
  }
  return hub;
}

}  // namespace velm::link
