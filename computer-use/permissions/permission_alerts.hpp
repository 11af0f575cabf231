// The system's own accessibility alerts ("an application wants to control this computer"),
// found in the on-screen window list.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/running_applications.hpp"
#include "platform/window_server.hpp"

namespace velm::permissions {

using BundleIdentifierOf = std::function<std::optional<std::string>(int32_t pid)>;

// True when one of the windows, on screen and not fully transparent, belongs to the
// system's accessibility-alert agent: by its owner's bundle identifier when `bundleID`
// knows one, else by its owner name. Pure but for `bundleID`.
[[nodiscard]] bool hasPermissionAlerts(const platform::WindowList& windows,
                                       const BundleIdentifierOf& bundleID);

// The same over the on-screen window list, with bundle identifiers from `applications`;
// nothing when the list cannot be read. Any thread.
[[nodiscard]] std::optional<bool> permissionAlertsVisible(
    const platform::WindowServer& server, const platform::RunningApplications& applications);

}  // namespace velm::permissions
