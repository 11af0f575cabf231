#include "quick-start/pick_shot.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include "shared/blocked_apps.hpp"

namespace velm::quickstart {

using platform::Rect;

void PickShot::capture(const Pick& pick, std::function<void(std::optional<std::string>)> completion) {
  if (!s_.capture.mayCapture()) {
    completion(std::nullopt);
    return;
  }
  s_.background([this, pick, completion = std::move(completion), main = s_.main]() mutable {
    std::optional<std::string> result = shot(pick);
    main([completion = std::move(completion), result = std::move(result)]() mutable {
      completion(std::move(result));
    });
  });
}

std::optional<std::string> PickShot::shot(const Pick& pick) {
  const std::optional<platform::DisplayContent> content = s_.capture.content();
  if (!content) return std::nullopt;
  Rect area{pick.frame.minX() - margin, pick.frame.minY() - margin, pick.frame.width + 2 * margin,
            pick.frame.height + 2 * margin};
  const platform::Point mid{pick.frame.midX(), pick.frame.midY()};
  const platform::CaptureDisplay* display = nullptr;
  for (const auto& candidate : content->displays) {
    if (candidate.bounds.contains(mid)) {
      display = &candidate;
      break;
    }
  }
  if (display == nullptr) {
    for (const auto& candidate : content->displays) {
      if (candidate.bounds.intersects(area)) {
        display = &candidate;
        break;
      }
    }
  }
  if (display == nullptr) return std::nullopt;
  area = area.intersection(display->bounds);
  if (area.isNull() || area.width < 1 || area.height < 1) return std::nullopt;

  std::vector<int32_t> excluded;
  for (const auto& application : content->applications) {
    if (application.processID == s_.ownPID ||
        shared::BlockedApps::pickBlocked(application.bundleIdentifier)) {
      excluded.push_back(application.processID);
    }
  }
  const double scale = display->pointPixelScale;
  const Rect source{area.minX() - display->bounds.minX(), area.minY() - display->bounds.minY(),
                    area.width, area.height};
  const double k = std::min(longestSide / (std::max(area.width, area.height) * scale), 1.0);
  const int width = std::max(1, int(std::lround(k * area.width * scale)));
  const int height = std::max(1, int(std::lround(k * area.height * scale)));
  const std::optional<platform::Image> image = s_.capture.capture(*display, excluded, source, width, height);
  if (!image) return std::nullopt;
  return png(*image, pick.secure, area);
}

std::optional<std::string> PickShot::png(const platform::Image& image, const std::vector<Rect>& secure,
                                         const Rect& area) const {
  std::vector<Rect> kept;
  for (const Rect& rect : secure) {
    const Rect clipped = rect.intersection(area);
    if (!clipped.isNull() && !clipped.isEmpty()) kept.push_back(clipped);
  }
  if (kept.empty()) return s_.images.png(image);
  if (!image.isWellFormed()) return std::nullopt;

  std::vector<uint8_t> pixels(*image.data);
  const double w = image.width;
  const double h = image.height;
  for (const Rect& r : kept) {
    // Every pixel the field touches goes black: a part of a pixel is enough to leak.
    const int left = std::clamp(int(std::floor((r.minX() - area.minX()) * w / area.width)), 0, image.width);
    const int right = std::clamp(int(std::ceil((r.maxX() - area.minX()) * w / area.width)), 0, image.width);
    const int top = std::clamp(int(std::floor((r.minY() - area.minY()) * h / area.height)), 0, image.height);
    const int bottom = std::clamp(int(std::ceil((r.maxY() - area.minY()) * h / area.height)), 0, image.height);
    for (int y = top; y < bottom; ++y) {
      uint8_t* row = pixels.data() + size_t(y) * image.bytesPerRow;
      for (int x = left; x < right; ++x) {
        uint8_t* pixel = row + size_t(x) * 4;
        pixel[0] = pixel[1] = pixel[2] = 0;
        pixel[3] = 255;
      }
    }
  }
  platform::Image masked = image;
  masked.data = std::make_shared<const std::vector<uint8_t>>(std::move(pixels));
  return s_.images.png(masked);
}

}  // namespace velm::quickstart
