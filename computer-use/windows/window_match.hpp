// One listed window: its window-server row paired with its process (pinned), the
// accessibility window root and the running application.
#pragma once

#include "computer-use/common/process_identity.hpp"
#include "computer-use/windows/window_row.hpp"
#include "platform/accessibility.hpp"
#include "platform/running_applications.hpp"

namespace velm::windows {

struct WindowMatch {
  WindowRow row;
  link::ProcessIdentity identity;
  platform::AXElement root;
  platform::RunningApplication app;  // as read when the match was made
};

}  // namespace velm::windows
