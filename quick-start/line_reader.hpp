// Splits the bytes of standard input into the host's messages: one JSON object per line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

namespace velm::quickstart {

// Belongs to the standard-input thread alone; no lock.
class LineReader {
 public:
  // A line that grows past this without a line feed is dropped whole, so a runaway host
  // cannot grow the buffer without limit.
  static constexpr size_t lineLimit = size_t{16} << 20;

  // Appends `bytes` and returns the objects of the lines completed by them, in order.
  // Blank lines, lines that are not JSON and lines whose top level is not an object are
  // dropped.
  [[nodiscard]] std::vector<platform::Json> feed(std::string_view bytes);

  // The bytes received after the last line feed.
  [[nodiscard]] const std::string& buffer() const { return buffer_; }

 private:
  void complete(std::string_view line, std::vector<platform::Json>& out) const;

  std::string buffer_;
  // Inside a line that went past the limit: everything up to its line feed is dropped.
  bool discarding_ = false;
};

}  // namespace velm::quickstart
