// Tiny shielding-level windows of ordinary applications: windows that small cover nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "computer-use/desktop/window_server_rows.hpp"
#include "platform/window_server.hpp"

namespace velm::link {

// No instances; no state. Any thread.
struct SmallShieldWindows {
  SmallShieldWindows() = delete;

  // The largest total area, in square points, of one process's shielding-level windows
  // that still counts as small.
  static constexpr double areaLimit = 16;

  // The pids whose windows at or above the shielding level (pid above 0) all have readable
  // bounds, together cover at most areaLimit, and whose executable is not system software.
  // A process with any such window of unreadable bounds is left out.
  [[nodiscard]] static std::set<int32_t> owners(const platform::WindowList& rows,
                                                const platform::WindowServer& server,
                                                const ExecutablePath& executablePath);

  // The path is present, absolute and not the window server's system software.
  [[nodiscard]] static bool isThirdParty(int32_t pid, const std::optional<std::string>& path,
                                         const platform::WindowServer& server);
};

}  // namespace velm::link
