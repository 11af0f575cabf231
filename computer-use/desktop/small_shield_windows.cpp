#include "computer-use/desktop/small_shield_windows.hpp"

#include <map>


namespace velm::link {

std::set<int32_t> SmallShieldWindows::owners(const platform::WindowList& rows,
                                             const platform::WindowServer& server,
                                             const ExecutablePath& executablePath) {
  std::map<int32_t, double> areas;
  std::set<int32_t> disqualified;
  const int32_t shieldingLevel = server.shieldingWindowLevel();
  for (const platform::WindowListRow& row : rows) {
    const std::optional<int32_t> layer = platform::int32Field(row, platform::kCGWindowLayer);
    if (!layer || *layer < shieldingLevel) continue;
    const std::optional<int32_t> pid = platform::int32Field(row, platform::kCGWindowOwnerPID);
    if (!pid || *pid <= 0) continue;
    const std::optional<platform::Rect> bounds = WindowServerRows::bounds(row);
    if (!bounds) {
      disqualified.insert(*pid);
      continue;
    }
    areas[*pid] += bounds->width * bounds->height;
  }

  std::set<int32_t> owners;
  for (const auto& [pid, area] : areas) {
    // A comparison that is false for NaN: a total that is not a number never qualifies.
    if (!(area <= areaLimit) || disqualified.contains(pid)) continue;
    if (isThirdParty(pid, executablePath(pid), server)) owners.insert(pid);
  }
  return owners;
}

bool SmallShieldWindows::isThirdParty(int32_t pid, const std::optional<std::string>& path,
                                      const platform::WindowServer& server) {
  return path && path->starts_with('/') && !server.isSystemProcess(pid, *path);
}

}  // namespace velm::link
