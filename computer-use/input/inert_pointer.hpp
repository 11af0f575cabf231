// A pointer that draws nothing: every glide arrives at once. It stands in wherever no
// pointer is to be shown, and until the drawn one exists.
#pragma once

#include "computer-use/input/pointer_overlay_controlling.hpp"
#include "platform/dispatch/dispatch.hpp"

namespace velm::input {

class InertPointer final : public PointerOverlayControlling {
 public:
  // `clock` must outlive the pointer.
  explicit InertPointer(platform::Clock& clock = platform::systemClock()) : clock_(clock) {}

  // Now: there is no glide to wait for.
  double approach(platform::Point, const std::string&, uint32_t, int32_t, const platform::Rect&,
                  double) override {
    return platform::seconds(clock_.now());
  }
  void show(const WindowInput::PointerFeedback&, const std::string&, uint32_t, int32_t,
            const platform::Rect&) override {}
  void hide(const std::string&) override {}
  void hideAll() override {}

 private:
  platform::Clock& clock_;
};

}  // namespace velm::input
