#include "quick-start/line_reader.hpp"

namespace velm::quickstart {

std::vector<platform::Json> LineReader::feed(std::string_view bytes) {
  std::vector<platform::Json> out;
  while (!bytes.empty()) {
    const size_t feed = bytes.find('\n');
    if (feed == std::string_view::npos) {
      if (!discarding_) {
        buffer_.append(bytes);
        if (buffer_.size() > lineLimit) {
          buffer_.clear();
          buffer_.shrink_to_fit();
          discarding_ = true;
        }
      }
      break;
    }
    if (discarding_) {
      discarding_ = false;
    } else if (buffer_.empty()) {
      complete(bytes.substr(0, feed), out);
    } else if (buffer_.size() + feed <= lineLimit) {
      buffer_.append(bytes.substr(0, feed));
      complete(buffer_, out);
      buffer_.clear();
    } else {
      buffer_.clear();
      buffer_.shrink_to_fit();
    }
    bytes.remove_prefix(feed + 1);
  }
  return out;
}

void LineReader::complete(std::string_view line, std::vector<platform::Json>& out) const {
  if (line.size() > lineLimit) return;
  try {
    platform::Json value = platform::parseJson(line);
    if (value.is_object()) out.push_back(std::move(value));
  } catch (const std::exception&) {
    // Not JSON: dropped, as the host expects of a line it got wrong.
  }
}

}  // namespace velm::quickstart
