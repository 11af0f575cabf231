#include "computer-use/permissions/accessibility_prompt.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace velm::permissions {
namespace {

bool makeFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string defaultMarkerFolder() {
  std::string home;
  if (const char* variable = std::getenv("HOME"); variable != nullptr && *variable != '\0') {
    home = variable;
  } else if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir) {
    home = entry->pw_dir;
  }
  if (home.empty()) return "";
  return (std::filesystem::path(home) / ".velm-desktop" / "computer-use").string();
}

bool claim(AccessibilityPrompt prompt, const std::optional<link::FileIdentity>& installation,
           const std::string& folder) {
  if (!installation || folder.empty()) return false;
  const std::filesystem::path path(folder);
  if (path.has_parent_path() && !makeFolder(path.parent_path().string())) return false;
  if (!makeFolder(folder)) return false;

  const Descriptor directory(
      ::open(folder.c_str(), O_RDONLY | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() < 0) return false;
  struct stat record {};
  if (::fstat(directory.get(), &record) != 0 || record.st_uid != ::getuid() ||
      (record.st_mode & 022) != 0) {
    return false;
  }
  const std::string name = "requested-" + std::string(rawValue(prompt)) + "-" +
                           std::to_string(installation->device) + "-" +
                           std::to_string(installation->inode);
  const int marker =
      ::openat(directory.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (marker < 0) return false;
  ::close(marker);
  return true;
}

}  // namespace velm::permissions
