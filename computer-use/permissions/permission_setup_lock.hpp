// The single-instance lock of the setup window: one file, "velm-computer-use-permission-
// setup.lock", in a folder that belongs to the user alone ($XDG_RUNTIME_DIR when it is the
// user's own and closed to others, else "velm-computer-use-<uid>" in the temporary folder,
// created with mode 0700 and checked the same way). The file is never written or removed;
// only its lock matters, and the system drops it when the owning process ends.
#pragma once

#include <optional>
#include <string>

namespace velm::permissions {

inline constexpr char setupLockName[] = "velm-computer-use-permission-setup.lock";
inline constexpr char setupSocketName[] = "velm-computer-use-permission-setup.sock";

// The user's folder for the lock and the hand-over socket, created when missing. Fails
// with "permission_setup_unavailable" when no folder of the user's own alone can be had:
// a link, another owner, or any group or other permission. `runtime` and `temporary` are
// $XDG_RUNTIME_DIR and $TMPDIR (or /tmp) unless given.
[[nodiscard]] std::string permissionSetupFolder(std::optional<std::string> runtime,
                                                std::optional<std::string> temporary);
[[nodiscard]] std::string permissionSetupFolder();

// An open lock file: owned, or held by another process (the descriptor is still open).
struct PermissionSetupLock {
  int descriptor = -1;
  bool owned = false;

  PermissionSetupLock() = default;
  PermissionSetupLock(const PermissionSetupLock&) = delete;
  PermissionSetupLock& operator=(const PermissionSetupLock&) = delete;
  PermissionSetupLock(PermissionSetupLock&& other) noexcept;
  PermissionSetupLock& operator=(PermissionSetupLock&& other) noexcept;
  ~PermissionSetupLock();

  // Opens the lock file in `folder` (created 0600, no link followed) and tries to lock it
  // without waiting. Fails with "permission_setup_unavailable" when it cannot be opened,
  // is not a regular file of the user's own with one link and no group or other bits, or
  // the lock fails other than by being held.
  [[nodiscard]] static PermissionSetupLock acquire(const std::string& folder);
};

}  // namespace velm::permissions
