#include "platform/main_bundle.hpp"

#include <unistd.h>

#include <vector>

namespace velm::platform {

std::string mainBundlePath() {
  // readlink does not say whether it truncated: grow until the path fits with room to spare.
  for (std::size_t size = 4096; size <= 1 << 20; size *= 2) {
    std::vector<char> buffer(size);
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      return {};
    }
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
  }
  return {};
}

}  // namespace velm::platform
