// A clock and timer scheduler that move only when a test says so.
#pragma once

#include "platform/dispatch/dispatch.hpp"

namespace velm::platform {

// Time starts at `start` and moves only through advance() or sleepFor(). sleepFor() moves
// the clock forward by the duration at once (and fires what fell due), so code that sleeps
// in slices runs through its slices without waiting.
class ManualClock : public Clock, public TimerScheduler {
 public:
  explicit ManualClock(TimePoint start = TimePoint(std::chrono::hours(1)));
  ~ManualClock() override;

  TimePoint now() const override;
  void sleepFor(Duration duration) override;

  // Timers fire on their queues as time passes them; advance() waits until every handler
  // that fell due has run, in deadline order. Do not call it from a timer's own queue.
  // While a handler runs, now() reads that timer's deadline. A deadline that is not after
  // now() when scheduled fires at the next advance (advance(0) will do).
  [[nodiscard]] std::shared_ptr<Timer> schedule(Queue& queue, TimePoint first,
                                                std::optional<Duration> interval, Duration leeway,
                                                Work handler) override;
  void advance(Duration duration);
  void advanceTo(TimePoint point);
  // Number of timers that are scheduled and not cancelled.
  size_t pendingTimers() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace velm::platform
