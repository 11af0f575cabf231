// The two permissions the setup window walks through, in the order of its steps. The raw
// values are also the pane words of the command line and of a forwarded setup request.
#pragma once

#include <array>
#include <optional>
#include <string_view>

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

}  // namespace velm::permissions
