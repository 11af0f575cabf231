// The workspace on a Linux desktop:
//   - a settings pane (either of the two permission panes) opens the desktop's
//     accessibility settings where a settings application that has them is installed
//     (gnome-control-center's universal-access panel); otherwise nothing opens. Recording
//     the screen has no setting of its own on X11;
//   - revealing a file asks the session's file manager (org.freedesktop.FileManager1
//     ShowItems) to show it; without one nothing is shown;
//   - the running applications of a bundle identifier are the owners of the desktop's
//     windows whose bundle identifier (the rule of platform/linux/x11_windows.hpp) is it.
#pragma once

#include <string>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/workspace.hpp"

namespace velm::platform {

class LinuxWorkspace final : public Workspace {
 public:
  // `desktop` outlives the workspace.
  explicit LinuxWorkspace(Desktop desktop) : desktop_(desktop) {}

  bool openURL(const std::string& url) override;
  bool revealInFileManager(const std::string& path) override;
  std::vector<int32_t> runningApplications(const std::string& bundleIdentifier) const override;

 private:
  Desktop desktop_;
};

}  // namespace velm::platform
