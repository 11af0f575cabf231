#include "computer-use/permissions/permission_alerts.hpp"

#include "computer-use/windows/windows_on_screen.hpp"

namespace velm::permissions {
namespace {

constexpr std::string_view alertAgentIdentifier = "com.apple.accessibility.universalAccessAuthWarn";
constexpr std::string_view alertAgentName = "universalAccessAuthWarn";

}  // namespace

bool hasPermissionAlerts(const platform::WindowList& windows, const BundleIdentifierOf& bundleID) {
  for (const platform::WindowListRow& row : windows) {
    if (platform::booleanField(row, platform::kCGWindowIsOnscreen) != true) continue;
    if (const platform::RowValue* alpha = platform::field(row, platform::kCGWindowAlpha);
        alpha != nullptr && alpha->real() == 0.0) {
      continue;
    }
    if (const platform::RowValue* owner = platform::field(row, platform::kCGWindowOwnerPID);
        owner != nullptr && owner->isNumber()) {
      const std::optional<int32_t> pid = owner->int32();
      if (pid) {
        if (const std::optional<std::string> identifier = bundleID(*pid)) {
          if (*identifier == alertAgentIdentifier) return true;
          continue;
        }
      }
    }
    const std::string* name = platform::stringField(row, platform::kCGWindowOwnerName);
    if (name != nullptr && *name == alertAgentName) return true;
  }
  return false;
}

std::optional<bool> permissionAlertsVisible(const platform::WindowServer& server,
                                            const platform::RunningApplications& applications) {
  const std::optional<platform::WindowList> windows = windows::onScreen(server);
  if (!windows) return std::nullopt;
  return hasPermissionAlerts(*windows, [&applications](int32_t pid) {
    std::optional<platform::RunningApplication> application = applications.application(pid);
    return application ? application->bundleIdentifier : std::nullopt;
  });
}

}  // namespace velm::permissions
