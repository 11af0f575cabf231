// What the window bindings and the action code drive the virtual pointer through: one drawn
// pointer per window binding, keyed by the binding's id. Coordinates are global screen
// points (the window server's space, top-left origin, y downward); times are uptime seconds.
#pragma once

#include <cstdint>
#include <string>

#include "computer-use/input/window_input.hpp"
#include "platform/geometry.hpp"

namespace velm::input {

// Every method may be called from any thread (the agent calls them on the window worker
// queue), returns at once and never fails; an implementation does its screen work on the
// main thread, in call order. Held by reference (a shared pointer) by its users.
class PointerOverlayControlling {
 public:
  virtual ~PointerOverlayControlling() = default;

  // Starts a glide of `binding`'s pointer to `point`, over window number `window` of
  // process `pid` whose bounds are `bounds`. Returns the uptime at which the glide is
  // planned to arrive: never later than `until`, never earlier than now.
  virtual double approach(platform::Point point, const std::string& binding, uint32_t window,
                          int32_t pid, const platform::Rect& bounds, double until) = 0;
  // Feeds one cue to `binding`'s pointer, creating the pointer when it has none.
  virtual void show(const WindowInput::PointerFeedback& feedback, const std::string& binding,
                    uint32_t window, int32_t pid, const platform::Rect& bounds) = 0;
  // Removes `binding`'s pointer and forgets its glide; an unknown id changes nothing.
  virtual void hide(const std::string& binding) = 0;
  // Removes every pointer and forgets every glide.
  virtual void hideAll() = 0;
};

}  // namespace velm::input
