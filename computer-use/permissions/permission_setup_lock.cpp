#include "computer-use/permissions/permission_setup_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "computer-use/common/failure.hpp"

namespace velm::permissions {
namespace {

[[noreturn]] void unavailable() { throw link::Failure("permission_setup_unavailable"); }

// The folder is a directory (not a link) of this user that nobody else may use.
bool privateFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat record {};
  const bool good = ::fstat(fd, &record) == 0 && S_ISDIR(record.st_mode) &&
                    record.st_uid == ::getuid() && (record.st_mode & 077) == 0;
  ::close(fd);
  return good;
}

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::string permissionSetupFolder(std::optional<std::string> runtime,
                                  std::optional<std::string> temporary) {
  if (runtime && !runtime->empty() && privateFolder(*runtime)) return *runtime;
  std::string base = temporary && !temporary->empty() ? *temporary : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string folder = base + "/velm-computer-use-" + std::to_string(::getuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) unavailable();
  if (!privateFolder(folder)) unavailable();
  return folder;
}

std::string permissionSetupFolder() {
  return permissionSetupFolder(variable("XDG_RUNTIME_DIR"), variable("TMPDIR"));
}

PermissionSetupLock::PermissionSetupLock(PermissionSetupLock&& other) noexcept
    : descriptor(std::exchange(other.descriptor, -1)), owned(other.owned) {}

PermissionSetupLock& PermissionSetupLock::operator=(PermissionSetupLock&& other) noexcept {
  if (this != &other) {
    if (descriptor >= 0) ::close(descriptor);
    descriptor = std::exchange(other.descriptor, -1);
    owned = other.owned;
  }
  return *this;
}

PermissionSetupLock::~PermissionSetupLock() {
  if (descriptor >= 0) ::close(descriptor);
}

PermissionSetupLock PermissionSetupLock::acquire(const std::string& folder) {
  const std::string path = folder + "/" + setupLockName;
  PermissionSetupLock lock;
  lock.descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock.descriptor < 0) unavailable();
  struct stat record {};
  if (::fstat(lock.descriptor, &record) != 0 || record.st_uid != ::getuid() ||
      record.st_nlink != 1 || (record.st_mode & 077) != 0 || !S_ISREG(record.st_mode)) {
    unavailable();
  }
  if (::flock(lock.descriptor, LOCK_EX | LOCK_NB) == 0) {
    lock.owned = true;
  } else if (errno != EWOULDBLOCK) {
    unavailable();
  }
  return lock;
}

}  // namespace velm::permissions
