// The two system permissions the agent needs, and the small pieces that read them:
//   - Accessibility: a trusted accessibility client that may also post events;
//   - Screen Recording: the screen may be captured.
// Their names across the agent are "accessibility" and "screen_recording", as in the codes
// "accessibility_permission_required" and "screen_recording_permission_required".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computer-use/common/failure.hpp"
#include "platform/json.hpp"
#include "platform/permission_probes.hpp"

namespace velm::link {

inline constexpr std::string_view accessibilityPermission = "accessibility";
inline constexpr std::string_view screenRecordingPermission = "screen_recording";

// What a "--check-permissions" run prints, and what the probe reads back.
struct PermissionGrants {
  bool accessibility = false;
  bool screenRecording = false;

  // A JSON object with both "accessibility" and "screenRecording" as Booleans; other keys
  // are ignored. Anything else gives nothing.
  [[nodiscard]] static std::optional<PermissionGrants> decode(const platform::Json& object);
  // decode() of one JSON text; text that is not JSON gives nothing.
  [[nodiscard]] static std::optional<PermissionGrants> decode(std::string_view text);

  friend bool operator==(const PermissionGrants&, const PermissionGrants&) = default;
};

// What this process lacks now, and what a freshly started copy of the agent sees. A plain
// value: copies share the functions. The functions never fail and may block (freshGrants
// for up to 2.5 s), so they run off the main thread.
struct PermissionChecks {
  // "accessibility" and/or "screen_recording", in that order.
  std::function<std::vector<std::string>()> missing;
  // Absent when it cannot be learned.
  std::function<std::optional<PermissionGrants>()> freshGrants;

  // The real checks over `probes`, which must outlive every copy. "accessibility" is
  // missing unless the process is trusted and may post events (the second asked only when
  // trusted); "screen_recording" unless it may capture the screen. The fresh grants come
  // from `fresh`, by default ScreenRecordingProbe::read().
  [[nodiscard]] static PermissionChecks system(
      const platform::PermissionProbes& probes,
      std::function<std::optional<PermissionGrants>()> fresh = {});
  // For a run without a desktop: nothing is ever missing, and no probe is ever started.
  [[nodiscard]] static PermissionChecks headless();

  // `trusted` and then `canPost`, the second called only when the first is true. Callers
  // that already hold the trust answer pass it as `trusted`. Any thread.
  [[nodiscard]] static bool accessibilityGranted(const std::function<bool()>& trusted,
                                                 const std::function<bool()>& canPost);
  // The same with both answers read from `probes`.
  [[nodiscard]] static bool accessibilityGranted(const platform::PermissionProbes& probes);
};

// "accessibility" for "accessibility_permission_required", "screen_recording" for
// "screen_recording_permission_required", nothing for every other code.
[[nodiscard]] std::optional<std::string> missingPermission(std::string_view code);
[[nodiscard]] std::optional<std::string> missingPermission(const Failure& failure);

}  // namespace velm::link
