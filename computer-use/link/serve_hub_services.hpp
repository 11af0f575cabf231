// How serve mode equips the hub: the system permission checks and, with a desktop session,
// that session's console check for each hello and the access gate of the watchdog and the
// window worker, both over the one desktop of the run.
#pragma once

#include "computer-use/link/helper_hub.hpp"
#include "computer-use/link/serve.hpp"
#include "platform/desktop.hpp"
#include "platform/permission_probes.hpp"
#include "platform/process_information.hpp"

namespace velm::link {

// `hub`, and when `context.desktop` is a DesktopSession: permission checks read from
// `probes`, its consoleFailure() as the hello's console check and a new DesktopAccess over
// `desktop`, `processes` and `probes` (a trusted client that may post events; the
// screen-capture answer as the Screen Recording preflight). Without a session the hub
// keeps its headless checks. Every other field of `hub` is kept. `desktop`'s services, `processes` and `probes` must outlive the hub.
[[nodiscard]] HelperHubServices serveHubServices(const HubContext& context,
                                                 platform::Desktop desktop,
                                                 const platform::ProcessInformation& processes,
                                                 const platform::PermissionProbes& probes,
                                                 HelperHubServices hub = {});

}  // namespace velm::link
