#include "computer-use/windows/window_screenshot.hpp"

#include <algorithm>
#include <cmath>

#include "computer-use/common/failure.hpp"
#include "computer-use/link/wire.hpp"
#include "computer-use/windows/accessibility_helpers.hpp"
#include "computer-use/windows/screen_control_capture.hpp"

namespace velm::windows {
namespace {

// scale x length floored, at least 1. A scale of 1568 / length times length can land a
// hair below 1568 in floating point (2093 points gave 1567): the nanopixel of slack keeps
// such a side at 1568 without letting any side grow past it.
int side(double scale, double length) {
  const double pixels = std::floor(scale * length + 1e-9);
  return pixels < 1 ? 1 : static_cast<int>(std::min(pixels, 1e9));
}

}  // namespace

platform::StreamConfiguration screenshotConfiguration(const platform::ContentFilter& filter) {
  const platform::Rect& rect = filter.contentRect;
  if (!validBounds(rect)) throw link::Failure("capture_limit");
  const double limit = link::Wire::dimensionLimit;
  const double scale = std::min({filter.pointPixelScale, limit / rect.width, limit / rect.height});
  if (!std::isfinite(scale) || !(scale > 0)) throw link::Failure("capture_limit");
  platform::StreamConfiguration configuration;
  configuration.width = side(scale, rect.width);
  configuration.height = side(scale, rect.height);
  link::Wire::Image::checkSize(configuration.width, configuration.height);
  configuration.showsCursor = false;
  configuration.ignoreShadowsSingleWindow = true;
  includeChildren(configuration);
  return configuration;
}

platform::StreamConfiguration settleSampleConfiguration() {
  platform::StreamConfiguration configuration;
  includeChildren(configuration);
  configuration.width = 48;
  configuration.height = 32;
  configuration.showsCursor = false;
  configuration.ignoreShadowsSingleWindow = true;
  return configuration;
}

link::Wire::Image screenshotImage(const platform::Image& image, const platform::Images& images) {
  link::Wire::Image::checkSize(image.width, image.height);
  auto png = images.png(image);
  if (!png) throw link::Failure("capture_failed");
  return link::Wire::Image(std::move(*png), image.width, image.height);
}

std::optional<std::vector<uint8_t>> samplePixels(const platform::Image& image) {
  if (!image.data || image.data->empty()) return std::nullopt;
  return *image.data;
}

}  // namespace velm::windows
