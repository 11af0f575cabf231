// Capture waits on a manual clock, and a queue that runs its work at once on the caller's
// thread, so a capture's start runs through its slices deterministically: a slice whose
// semaphore is not signalled moves the clock by the slice instead of waiting.
#pragma once

#include <string>

#include "computer-use/windows/capture_waits.hpp"
#include "platform/dispatch/manual_clock.hpp"

namespace velm::tests {

inline windows::CaptureWaits manualWaits(platform::ManualClock& clock) {
  windows::CaptureWaits waits;
  waits.clock = &clock;
  waits.waitSlice = [&clock](platform::Semaphore& semaphore, platform::Duration slice) {
    if (semaphore.wait(platform::UptimeClock::now())) return true;
    clock.sleepFor(slice);
    return false;
  };
  return waits;
}

class InlineQueue final : public platform::Queue {
 public:
  const std::string& label() const override { return label_; }
  void async(platform::Work work) override { work(); }
  void sync(platform::Work work) override { work(); }
  bool isCurrent() const override { return false; }

 private:
  std::string label_ = "inline";
};

}  // namespace velm::tests
