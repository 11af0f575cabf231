// The application object on Linux. Without a desktop connection the process cannot be a
// desktop application at all: its policy is "prohibited" and it cannot take the accessory
// policy, so every mode that needs the desktop reports the console as unavailable. The
// run loop is the main queue's (platform::runMain and stopMain).
#pragma once

#include "platform/application.hpp"

namespace velm::platform {

// The process's one application object. Main thread for the policy and delegate.
[[nodiscard]] Application& linuxApplication();

}  // namespace velm::platform
