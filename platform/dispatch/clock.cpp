// The uptime clock over CLOCK_MONOTONIC and the system clock that sleeps for real.
#include <time.h>

#include <cerrno>
#include <cmath>

#include "platform/dispatch/dispatch.hpp"

namespace velm::platform {

UptimeClock::time_point UptimeClock::now() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
}

double seconds(TimePoint point) {
  return std::chrono::duration<double>(point.time_since_epoch()).count();
}

TimePoint fromSeconds(double uptime) {
  // Out-of-range and NaN inputs saturate instead of overflowing the nanosecond count
  // (2^63 itself is a double but not an int64).
  constexpr double limit = 9223372036854775808.0;
  const double nanoseconds = std::round(uptime * 1e9);
  if (std::isnan(nanoseconds) || nanoseconds < -limit) return TimePoint::min();
  if (nanoseconds >= limit) return TimePoint::max();
  return TimePoint(Duration(static_cast<Duration::rep>(nanoseconds)));
}

namespace {

class SystemClock final : public Clock {
 public:
  TimePoint now() const override { return UptimeClock::now(); }
  void sleepFor(Duration duration) override {
    if (duration <= Duration::zero()) return;
    // An absolute deadline, so interrupted sleeps do not stretch the total.
    const TimePoint start = now();
    const TimePoint deadline =
        duration >= TimePoint::max() - start ? TimePoint::max() : start + duration;
    const auto since = deadline.time_since_epoch();
    timespec until{};
    until.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
    until.tv_nsec = static_cast<long>((since - std::chrono::seconds(until.tv_sec)).count());
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }
};

}  // namespace

Clock& systemClock() {
  static SystemClock* const clock = new SystemClock;
  return *clock;
}

}  // namespace velm::platform
