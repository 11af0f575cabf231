// The two permissions the setup window walks through, in the order of its steps. The raw
// values are also the pane words of the command line and of a forwarded setup request.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string_view>

#include "computer-use/common/helper_locale.hpp"
#include "platform/os_version.hpp"

namespace velm::permissions {

enum class PermissionStep { accessibility, screenRecording };

inline constexpr std::array<PermissionStep, 2> allPermissionSteps = {
    PermissionStep::accessibility, PermissionStep::screenRecording};

// "accessibility" or "screen-recording".
[[nodiscard]] constexpr std::string_view rawValue(PermissionStep step) {
  return step == PermissionStep::accessibility ? "accessibility" : "screen-recording";
}

// An exact, case-sensitive match of a raw value; nothing otherwise.
[[nodiscard]] constexpr std::optional<PermissionStep> permissionStep(std::string_view raw) {
  for (PermissionStep step : allPermissionSteps) {
    if (rawValue(step) == raw) {
      return step;
    }
  }
  return std::nullopt;
}

using PermissionSteps = std::set<PermissionStep>;

// The text key of the step's name on that system version: the accessibility step is
// "System & App Protection Override" from 27.3, "Device Control and Data Access" on 27.0
// to 27.2 and "Accessibility" before; the recording step is "Screen & System Audio
// Recording" from 14 and "Screen Recording" before.
[[nodiscard]] constexpr link::HelperLocale::Text title(PermissionStep step,
                                                       platform::OperatingSystemVersion version) {
  using Text = link::HelperLocale::Text;
  if (step == PermissionStep::screenRecording) {
    return version.major >= 14 ? Text::setupScreenAndAudioRecording : Text::setupScreenRecording;
  }
  if (version.major >= 28 || (version.major == 27 && version.minor >= 3)) {
    return Text::setupSystemProtectionOverride;
  }
  return version.major == 27 ? Text::setupDeviceControl : Text::setupAccessibility;
}

// The address of the step's settings pane.
[[nodiscard]] constexpr std::string_view settingsURL(PermissionStep step) {
  return step == PermissionStep::accessibility
             ? "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"
             : "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
}

// The first step of allPermissionSteps that `granted` lacks; nothing when it has both.
[[nodiscard]] inline std::optional<PermissionStep> firstMissing(const PermissionSteps& granted) {
  for (PermissionStep step : allPermissionSteps) {
    if (!granted.contains(step)) return step;
  }
  return std::nullopt;
}

}  // namespace velm::permissions
