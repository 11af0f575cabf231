// How serve mode equips the hub: the system permission checks and, with a desktop session,
// that session's console check for each hello and the access gate of the watchdog and the
// window worker, both over the one desktop of the run.
#pragma once

#include "computer-use/link/helper_hub.hpp"
#include "computer-use/link/serve.hpp"
#include "computer-use/windows/windows.hpp"
#include "platform/accessibility.hpp"
#include "platform/desktop.hpp"
#include "platform/permission_probes.hpp"
#include "platform/process_information.hpp"

namespace velm::link {

// `hub`, and when `context.desktop` is a DesktopSession: permission checks read from
// `probes`, its consoleFailure() as the hello's console check, a new DesktopAccess over
// `desktop`, `processes` and `probes` (a trusted client that may post events; the
// screen-capture answer as the Screen Recording preflight), a new worker queue and the
// window worker (each unless `hub` has one) over the same services and `accessibility`, checking the process
// admission. Without a session the hub keeps its headless checks and no worker. Every
// other field of `hub` is kept. `desktop`'s services, `accessibility`, `processes` and
// `probes` must outlive the hub. `adjustWindows` may change the worker's services before
// it is built (tests point it at a simulated file system).
[[nodiscard]] HelperHubServices serveHubServices(const HubContext& context,
                                                 platform::Desktop desktop,
                                                 const platform::Accessibility& accessibility,
                                                 const platform::ProcessInformation& processes,
                                                 const platform::PermissionProbes& probes,
                                                 HelperHubServices hub = {},
                                                 std::function<void(windows::WindowsServices&)>
                                                     adjustWindows = {});

}  // namespace velm::link
