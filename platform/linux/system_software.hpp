// What the Linux desktop counts as system software, by the canonical executable path of a
// window's owner (the kernel's /proc/PID/exe, which is already canonical):
//   - security agents: polkit authentication agents, the keyring prompter, pinentry and
//     the other password and key prompts. On X11 their dialogs are ordinary top-level
//     windows, so the window list lifts them to the screen-saver level, where the desktop
//     check takes them for the system's security prompts.
//   - system processes: processes of another user (the login greeter, root's programs) and
//     the display server, display managers with their greeters, and screen lockers. An
//     ordinary application under /usr/bin is not system software.
// Entries that end in "/" are folders: every executable below them matches.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velm::platform::linux_desktop {

// Whether `path` is in `table` (whole paths; folder entries as prefixes).
[[nodiscard]] bool inPathTable(std::span<const std::string_view> table, std::string_view path);

[[nodiscard]] bool isSecurityAgentPath(std::string_view path);
[[nodiscard]] bool isSystemProgramPath(std::string_view path);

// A process owned by `ownerUid` (absent: unknown, so it cannot be taken for the user's own)
// running `path`, judged for a session of `sessionUid`.
[[nodiscard]] bool isSystemProcess(std::optional<uint32_t> ownerUid, uint32_t sessionUid,
                                   std::string_view path);

}  // namespace velm::platform::linux_desktop
