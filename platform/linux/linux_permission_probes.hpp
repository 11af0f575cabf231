// The permission probes on an X11 desktop with AT-SPI:
//   - trusted accessibility client: the X display opens, the accessibility bus launcher
//     (org.a11y.Bus on the session bus) answers GetAddress with an address, and its
//     org.a11y.Status.IsEnabled property is true: the user has switched assistive
//     technologies on;
//   - may post events: the X display opens and offers the XTEST extension;
//   - may capture the screen: the X display opens and a 1x1 image of its root window can
//     be read.
// With no display every answer is false. Each call opens its own connections and closes
// them again, so a display or bus that went away is noticed at the next call.
#pragma once

#include "platform/permission_probes.hpp"

namespace velm::platform {

// The one instance; never destroyed. Any thread.
PermissionProbes& linuxPermissionProbes();

}  // namespace velm::platform
