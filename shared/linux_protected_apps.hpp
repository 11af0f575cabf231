// The protected applications of a Linux desktop, beside the system's own lists in
// BlockedApps: the identifiers that the bundle-identifier rule (the GTK application id of
// an application's front-most window, else its WM_CLASS class, else its executable's base
// name; platform/linux/x11_windows.hpp) yields for each application's usual start.
// BlockedApps adds these to its lists, so both programs and every rule over the lists see
// them.
#pragma once

#include <span>
#include <string_view>

namespace velm::shared::LinuxProtectedApps {

struct Entry {
  std::string_view identifier;
  // The application it names, for people reading a list.
  std::string_view application;
};

// Secret-holding applications: password managers, keyrings, key prompts and the polkit
// authentication agents.
[[nodiscard]] std::span<const Entry> secrets();
// Applications only the agent refuses: terminals and the desktops' settings applications.
[[nodiscard]] std::span<const Entry> agentOnly();

}  // namespace velm::shared::LinuxProtectedApps
