// The permission system of an X11 + AT-SPI session (the answers are those of
// platform/linux/linux_permission_probes.hpp):
//   - the accessibility-trust prompt switches the session's accessibility on, as the
//     desktop's own accessibility setting does: the toolkit-accessibility key of the
//     desktop's interface settings (where that schema is installed) and the accessibility
//     bus's IsEnabled property;
//   - event posting is granted when XTEST is present and screen capture when the root
//     window is readable: there is nothing to ask for, so those two requests do nothing.
#pragma once

#include "platform/permission_system.hpp"

namespace velm::platform {

// The one instance; never destroyed. Any thread.
PermissionSystem& linuxPermissionSystem();

// Switches the session's accessibility on or off (both the setting and the bus property);
// false when neither could be changed. Any thread.
bool setSessionAccessibility(bool enabled);

}  // namespace velm::platform
