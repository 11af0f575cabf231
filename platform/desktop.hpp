// The desktop services of one program, chosen once (the Linux desktop or the simulated one)
// and passed down by reference; nothing reaches them through globals.
#pragma once

#include "platform/code_signatures.hpp"
#include "platform/displays.hpp"
#include "platform/running_applications.hpp"
#include "platform/window_server.hpp"

namespace velm::platform {

// Non-owning: whoever chose the services keeps them alive longer than every holder.
struct Desktop {
  WindowServer& windowServer;
  Displays& displays;
  RunningApplications& applications;
  CodeSignatures& signatures;
};

}  // namespace velm::platform
