// The clock and the semaphore wait that the capture code waits with, in slices: the system
// clock by default; tests pass a manual clock and a slice wait that moves it.
#pragma once

#include <functional>

#include "platform/dispatch/dispatch.hpp"

namespace velm::windows {

struct CaptureWaits {
  // Waits at most `slice` for the semaphore; true when it was taken.
  using SliceWait = std::function<bool(platform::Semaphore&, platform::Duration slice)>;

  // Must outlive every capture that waits with it.
  platform::Clock* clock = &platform::systemClock();
  SliceWait waitSlice = [](platform::Semaphore& semaphore, platform::Duration slice) {
    return semaphore.wait(platform::UptimeClock::now() + slice);
  };

  [[nodiscard]] platform::TimePoint now() const { return clock->now(); }
  void sleep(platform::Duration duration) const { clock->sleepFor(duration); }
  [[nodiscard]] bool wait(platform::Semaphore& semaphore, platform::Duration slice) const {
    return waitSlice(semaphore, slice);
  }
};

}  // namespace velm::windows
