#include "quick-start/emit.hpp"

#include <unistd.h>

#include <cerrno>

namespace velm::quickstart {

std::string line(const platform::Json& message) {
  try {
    std::string text = platform::writeJson(message);
    text.push_back('\n');
    return text;
  } catch (const std::exception&) {
    return {};
  }
}

void emit(const platform::Json& message) {
  const std::string text = line(message);
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the host stopped reading; it learns nothing more
    written += static_cast<size_t>(n);
  }
}

}  // namespace velm::quickstart
