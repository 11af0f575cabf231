// The wait after an "act" batch for the window's picture to stop changing, with its clock,
// sleep and sampler passed in. On the window worker queue, which it blocks.
#pragma once

#include <algorithm>
#include <functional>
#include <optional>

#include "computer-use/windows/windows.hpp"

namespace velm::input {

// True once two consecutive samples are equal and at least 0.3 s have passed since the
// first sample of that run of equal samples; false when the limit (at most 5 s from now,
// and `beforeObservationBy` less 1 s, or 7 s with a screenshot, less the window worker's
// appLookupSeconds)
// comes first, without sampling when it has already come. A missing sample never settles
// and restarts the run. Sleeps at most 0.1 s between samples. Throws what `sample` throws.
template <typename Sample>
[[nodiscard]] bool waitForWindow(double beforeObservationBy, bool screenshot, const std::function<double()>& now,
                                 const std::function<void(double seconds)>& sleep,
                                 const std::function<std::optional<Sample>(double limit)>& sample) {
  const double reserve = (screenshot ? 7.0 : 1.0) + windows::Windows::appLookupSeconds;
  const double limit = std::min(now() + 5.0, beforeObservationBy - reserve);
  double stableSince = now();
  std::optional<Sample> previous;
  if (now() >= limit) return false;
  while (true) {
    std::optional<Sample> current = sample(limit);
    const double t = now();
    if (t > limit) return false;
    if (current && previous && *current == *previous && t - stableSince >= 0.3) return true;
    if (!current || !previous || *current != *previous) stableSince = t;
    previous = std::move(current);
    sleep(std::min(std::max(limit - t, 0.0), 0.1));
    if (now() >= limit) return false;
  }
}

}  // namespace velm::input
