// The sizes and the PNG form of a window screenshot, and the tiny settle sample that an
// action batch compares to see when a window has stopped changing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "computer-use/link/wire_image.hpp"
#include "platform/images.hpp"
#include "platform/screen_capture.hpp"

namespace velm::windows {

// The filter's content at the display's own pixel density, shrunk so that neither side
// passes 1568 pixels (each side floored, and at least 1); no cursor, no shadow, child
// windows included. Throws Failure "capture_limit" for a content rectangle that is not
// valid, a scale that is not finite and positive, or a side outside 1 to 1568.
[[nodiscard]] platform::StreamConfiguration screenshotConfiguration(
    const platform::ContentFilter& filter);

// 48 by 32 pixels, no cursor, no shadow, child windows included.
[[nodiscard]] platform::StreamConfiguration settleSampleConfiguration();

// The PNG of a captured image as the reply's tail. Throws Failure "capture_limit" when a
// side is outside 1 to 1568 or the PNG is not acceptable, "capture_failed" when it cannot
// be encoded.
[[nodiscard]] link::Wire::Image screenshotImage(const platform::Image& image,
                                                const platform::Images& images);

// A copy of the image's pixel bytes; absent when it has none.
[[nodiscard]] std::optional<std::vector<uint8_t>> samplePixels(const platform::Image& image);

}  // namespace velm::windows
