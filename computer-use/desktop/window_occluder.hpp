// The window that covers a target, as a failure carries it to the host.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/geometry.hpp"
#include "platform/json.hpp"

namespace velm::link {

struct WindowOccluder {
  int32_t pid = 0;
  std::optional<std::string> bundleId;
  std::string app;
  int32_t layer = 0;
  uint32_t window = 0;
  platform::Rect bounds;

  // {"pid","app","layer","window","bounds":[x,y,w,h]} plus "bundleId" when known and not
  // empty. The bounds are the standardised rectangle, so a negative width never shifts it.
  [[nodiscard]] platform::Json metadata() const;

  friend bool operator==(const WindowOccluder&, const WindowOccluder&) = default;
};

}  // namespace velm::link
