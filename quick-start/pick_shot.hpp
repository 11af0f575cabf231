// The screenshot attached to a pick: the picked rectangle with a margin, from the display
// that shows it, without this program's windows or those of secret-holding applications,
// at most 1568 pixels on its longer side, secure text fields blacked out, as PNG.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/display_capture.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/images.hpp"
#include "quick-start/pick.hpp"

namespace velm::quickstart {

class PickShot {
 public:
  static constexpr double longestSide = 1568;
  static constexpr double margin = 8;

  struct Services {
    platform::DisplayCapture& capture;
    const platform::Images& images;
    int32_t ownPID;
    // Where the shot runs, and where its result is handed back.
    std::function<void(platform::Work)> background;
    std::function<void(platform::Work)> main;
  };

  explicit PickShot(Services services) : s_(std::move(services)) {}

  // Main queue; returns at once. The completion runs once on the main queue: at once with
  // nothing when the screen may not be recorded, else with the shot's result.
  void capture(const Pick& pick, std::function<void(std::optional<std::string>)> completion);

  // The PNG of the pick, or nothing; blocks. Any thread.
  [[nodiscard]] std::optional<std::string> shot(const Pick& pick);
  // The PNG of `image` (of `area`, global top-left points) with `secure` blacked out.
  // Nothing when a black-out cannot be drawn: the unmasked image never leaves.
  [[nodiscard]] std::optional<std::string> png(const platform::Image& image,
                                               const std::vector<platform::Rect>& secure,
                                               const platform::Rect& area) const;

 private:
  Services s_;
};

}  // namespace velm::quickstart
