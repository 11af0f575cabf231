// Pictures of the X display for the display tests: a drawable's pixels, a zoomed crop, and
// saving one as a PNG under the build folder for a person to look at.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.hpp"
#include "platform/images.hpp"
#include "tests/support/screenshot_folder.hpp"

namespace velm::testing {

// The drawable's pixels in `r` as opaque bgrx; empty when they cannot be read.
inline platform::Image grabPixels(Display* display, Drawable drawable, const platform::Rect& r) {
  XImage* image = XGetImage(display, drawable, static_cast<int>(r.x), static_cast<int>(r.y),
                            static_cast<unsigned>(r.width), static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
  platform::Image result;
  if (!image) return result;
  auto bytes = std::make_shared<std::vector<uint8_t>>(
      image->data, image->data + static_cast<size_t>(image->bytes_per_line) * image->height);
  result = {image->width, image->height, static_cast<size_t>(image->bytes_per_line), platform::PixelFormat::bgrx8,
            bytes};
  XDestroyImage(image);
  return result;
}

// Each pixel as a square of `factor` pixels, to see edges.
inline platform::Image zoomed(const platform::Image& image, int factor) {
  const int width = image.width * factor;
  const int height = image.height * factor;
  auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* from = image.data->data() + (y / factor) * image.bytesPerRow + (x / factor) * 4;
      std::copy(from, from + 4, bytes->data() + (static_cast<size_t>(y) * width + x) * 4);
    }
  }
  return {width, height, static_cast<size_t>(width) * 4, platform::PixelFormat::bgrx8, bytes};
}

// Saves the picture as screenshots/NAME; false when it cannot be encoded.
inline bool savePicture(const platform::Image& image, const std::string& name) {
  const std::optional<std::string> png = platform::encodePng(image, platform::PngSettings::screenshot());
  if (!png) return false;
  std::ofstream(screenshotFolder() / name, std::ios::binary) << *png;
  return true;
}

}  // namespace velm::testing
