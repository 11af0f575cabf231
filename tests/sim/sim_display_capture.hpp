// A simulated display capture: displays, applications and flat-coloured windows that tests
// set; a capture paints the windows back to front (left-out processes skipped) over the
// desktop colour at the asked size, sampling each pixel's centre. Any thread.
#pragma once

#include <mutex>
#include <vector>

#include "platform/display_capture.hpp"

namespace velm::sim {

class SimDisplayCapture final : public platform::DisplayCapture {
 public:
  struct Window {
    int32_t pid = 0;
    platform::Rect frame;  // global top-left points
    uint32_t bgra = 0;
  };
  struct Call {
    platform::CaptureDisplay display;
    std::vector<int32_t> excluded;
    platform::Rect source;
    int width = 0;
    int height = 0;
  };

  bool allowed = true;
  bool listable = true;
  bool capturable = true;
  uint32_t desktop = 0xFF202020;
  platform::DisplayContent scene;
  // Front to back.
  std::vector<Window> windows;

  bool mayCapture() const override { return allowed; }
  std::optional<platform::DisplayContent> content() override {
    if (!listable) return std::nullopt;
    return scene;
  }
  std::optional<platform::Image> capture(const platform::CaptureDisplay& display,
                                         const std::vector<int32_t>& excluded,
                                         const platform::Rect& source, int width,
                                         int height) override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back({display, excluded, source, width, height});
    }
    if (!capturable) return std::nullopt;
    platform::Image image = platform::Image::filled(width, height, desktop);
    auto pixels = std::make_shared<std::vector<uint8_t>>(*image.data);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const platform::Point p{display.bounds.minX() + source.minX() + (x + 0.5) * source.width / width,
                                display.bounds.minY() + source.minY() + (y + 0.5) * source.height / height};
        uint32_t colour = desktop;
        for (const Window& window : windows) {
          if (std::find(excluded.begin(), excluded.end(), window.pid) != excluded.end()) continue;
          if (window.frame.contains(p)) {
            colour = window.bgra;
            break;
          }
        }
        uint8_t* pixel = pixels->data() + size_t(y) * image.bytesPerRow + size_t(x) * 4;
        for (int i = 0; i < 4; ++i) pixel[i] = uint8_t(colour >> (8 * i));
      }
    }
    image.data = pixels;
    return image;
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

}  // namespace velm::sim
