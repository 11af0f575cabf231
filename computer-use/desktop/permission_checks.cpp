#include "computer-use/desktop/permission_checks.hpp"

#include <exception>
#include <utility>

#include "computer-use/desktop/screen_recording_probe.hpp"

namespace velm::link {

std::optional<PermissionGrants> PermissionGrants::decode(const platform::Json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto accessibility = object.find("accessibility");
  const auto screenRecording = object.find("screenRecording");
  if (accessibility == object.end() || !accessibility->is_boolean()) return std::nullopt;
  if (screenRecording == object.end() || !screenRecording->is_boolean()) return std::nullopt;
  return PermissionGrants{accessibility->get<bool>(), screenRecording->get<bool>()};
}

std::optional<PermissionGrants> PermissionGrants::decode(std::string_view text) {
  try {
    return decode(platform::parseJson(text));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

PermissionChecks PermissionChecks::system(const platform::PermissionProbes& probes,
                                          std::function<std::optional<PermissionGrants>()> fresh) {
  if (!fresh) fresh = [] { return ScreenRecordingProbe::read(); };
  PermissionChecks checks;
  checks.missing = [&probes] {
    std::vector<std::string> missing;
    if (!accessibilityGranted(probes)) missing.emplace_back(accessibilityPermission);
    if (!probes.mayCaptureScreen()) missing.emplace_back(screenRecordingPermission);
    return missing;
  };
  checks.freshGrants = std::move(fresh);
  return checks;
}

PermissionChecks PermissionChecks::headless() {
  PermissionChecks checks;
  checks.missing = [] { return std::vector<std::string>(); };
  checks.freshGrants = [] { return std::optional<PermissionGrants>(); };
  return checks;
}

bool PermissionChecks::accessibilityGranted(const std::function<bool()>& trusted,
                                            const std::function<bool()>& canPost) {
  return trusted() && canPost();
}

bool PermissionChecks::accessibilityGranted(const platform::PermissionProbes& probes) {
  return accessibilityGranted([&probes] { return probes.trustedAccessibilityClient(); },
                              [&probes] { return probes.mayPostEvents(); });
}

std::optional<std::string> missingPermission(std::string_view code) {
  if (code == "accessibility_permission_required") return std::string(accessibilityPermission);
  if (code == "screen_recording_permission_required") {
    return std::string(screenRecordingPermission);
  }
  return std::nullopt;
}

std::optional<std::string> missingPermission(const Failure& failure) {
  return missingPermission(failure.code);
}

}  // namespace velm::link
