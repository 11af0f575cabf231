// The probe that learns what a freshly started process sees: it starts a second copy of
// the agent with "--check-permissions" and reads back the PermissionGrants it prints. A
// fresh process can see a Screen Recording grant that the running one still reports as
// missing.
//
// The child gets descriptors 0 to 2 only (standard input and standard error on /dev/null,
// standard output on a pipe); the host socket and every other descriptor stay behind. It
// starts with the stop signals unblocked and at their default action.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "computer-use/desktop/permission_checks.hpp"
#include "platform/dispatch/dispatch.hpp"

namespace velm::link {

struct ScreenRecordingProbe {
  ScreenRecordingProbe() = delete;

  static constexpr platform::Duration timeout = std::chrono::milliseconds(2500);
  // Output beyond this is no answer.
  static constexpr size_t outputLimit = 65536;

  // Which program runs, with which arguments (argv[1] onwards), for how long at most.
  struct Launch {
    // The running agent's own executable file, even if its path was replaced meanwhile.
    std::string executable = "/proc/self/exe";
    std::vector<std::string> arguments = {"--check-permissions"};
    platform::Duration timeout = ScreenRecordingProbe::timeout;
  };

  // The grants of a fresh "--check-permissions" run, or nothing: when the child cannot be
  // started, has not exited `timeout` after it started (it is then killed and reaped), or
  // printed anything but a JSON object with both Boolean keys. Never fails. Blocks the
  // calling thread for up to the time-out; keeps no state, so any number of threads may
  // call it at once.
  [[nodiscard]] static std::optional<PermissionGrants> read();
  [[nodiscard]] static std::optional<PermissionGrants> read(const Launch& launch);

  // The child's whole standard output once it has exited within the time-out, or nothing
  // as for read(). The child is always reaped before this returns.
  [[nodiscard]] static std::optional<std::string> output(const Launch& launch);
};

}  // namespace velm::link
