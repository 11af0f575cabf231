// One frame ready to go out: the 8-byte header with the JSON part, and the binary tail as
// the screenshot holds it, shared rather than copied. The connection writes the two parts
// with one gathered write, so a tail is never copied into a frame buffer.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace velm::link::Wire {

struct Frame {
  // Header and JSON part; a frame built whole (no separate tail) is all here.
  std::string head;
  // The binary tail; absent when the frame has none or it is part of `head`.
  std::shared_ptr<const std::string> tail;

  Frame() = default;
  // A frame built as one byte string.
  Frame(std::string whole) : head(std::move(whole)) {}  // NOLINT: frames convert implicitly
  Frame(const char* whole) : head(whole) {}             // NOLINT
  Frame(std::string headAndJson, std::shared_ptr<const std::string> binary)
      : head(std::move(headAndJson)), tail(std::move(binary)) {}

  [[nodiscard]] std::string_view tailBytes() const {
    return tail ? std::string_view(*tail) : std::string_view();
  }
  [[nodiscard]] size_t size() const { return head.size() + tailBytes().size(); }
  // The frame as one byte string (a copy): for readers and tests, never for sending.
  [[nodiscard]] std::string bytes() const { return head + std::string(tailBytes()); }
  operator std::string() const { return bytes(); }  // NOLINT: the same copy, for readers
};

}  // namespace velm::link::Wire
