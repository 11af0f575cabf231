// The real image service, with encoding that a test can make fail, and a count of the
// encodings asked for. Any thread.
#pragma once

#include <atomic>

#include "platform/images.hpp"

namespace velm::sim {

class SimImages final : public platform::Images {
 public:
  std::atomic<bool> failEncoding{false};
  mutable std::atomic<int> encodings{0};

  std::optional<std::string> png(const platform::Image& image) const override {
    ++encodings;
    if (failEncoding) return std::nullopt;
    return platform::systemImages().png(image);
  }
  std::optional<platform::Image> scaled(const platform::Image& image, int width,
                                        int height) const override {
    return platform::systemImages().scaled(image, width, height);
  }
};

}  // namespace velm::sim
