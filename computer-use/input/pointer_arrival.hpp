// Waiting for the virtual pointer: a glide is started and the caller's thread (the window
// worker queue) blocks until it arrives, at most 0.5 s, checking the request in between.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "computer-use/input/pointer_overlay_controlling.hpp"
#include "platform/geometry.hpp"

namespace velm::input {

using Uptime = std::function<double()>;
using SleepSeconds = std::function<void(double seconds)>;

// Waits until min(now + 0.5, arrival), sleeping in slices of at most 16 ms and calling
// `live` after each slice that did not reach the end; `live` is never called once the end
// has passed, nor at all when the arrival is already due. Throws what `live` throws, at
// once. `now` and `sleep` default to the system uptime and a thread sleep.
void waitForPointerArrival(double arrival, const std::function<void()>& live, const Uptime& now = {},
                           const SleepSeconds& sleep = {});

// Starts a glide of `binding`'s pointer to `point` over the window (number, pid, bounds),
// arriving no later than `until`, and waits for it as above.
void approachAndWait(PointerOverlayControlling& pointer, platform::Point point, const std::string& binding,
                     uint32_t window, int32_t pid, const platform::Rect& bounds,
                     double until, const std::function<void()>& live, const Uptime& now = {},
                     const SleepSeconds& sleep = {});

}  // namespace velm::input
