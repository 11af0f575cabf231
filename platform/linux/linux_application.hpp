// The application object on Linux. A process is a desktop application once it can open
// the X display named by DISPLAY: the accessory (or regular) policy can be taken only then,
// and without a display the policy stays "prohibited", so every mode that needs the desktop
// reports the console as unavailable. The run loop is the main queue's (platform::runMain
// and stopMain).
//
// Desktop events and quit requests (platform/linux/desktop_events.hpp) are watched from the
// moment the application has both a delegate and a desktop policy. Desktop events reach
// the delegate on the watcher's thread, under a lock that setDelegate() also takes, so once
// setDelegate() has returned the previous delegate receives nothing more (a delegate must
// not call setDelegate() from desktopEvent()). Quit requests reach it on the main queue.
// Terminating (a quit answered TerminateReply::now, a late answer true, or a quit with no
// delegate) flushes the standard streams and ends the process with status 0, as the
// application object of a desktop would.
#pragma once

#include "platform/application.hpp"

namespace velm::platform {

// The process's one application object. Main thread for the policy and delegate.
[[nodiscard]] Application& linuxApplication();

}  // namespace velm::platform
