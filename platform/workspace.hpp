// The workspace: opening a settings pane by its address, revealing a file in the file
// manager, and finding the running applications of one bundle identifier.
//
// Implementations: platform/linux/linux_workspace.hpp and tests/sim/sim_workspace.hpp.
// Any thread; nothing waits for the user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velm::platform {

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Opens the settings pane `url` names; false when it cannot be opened.
  virtual bool openURL(const std::string& url) = 0;
  // Shows the file manager with `path` selected; false when it cannot.
  virtual bool revealInFileManager(const std::string& path) = 0;
  // The process ids of the running applications with that bundle identifier.
  [[nodiscard]] virtual std::vector<int32_t> runningApplications(
      const std::string& bundleIdentifier) const = 0;
};

}  // namespace velm::platform
