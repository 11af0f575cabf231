#include "computer-use/input/pointer_arrival.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/dispatch/dispatch.hpp"

namespace velm::input {
namespace {

constexpr double longestWait = 0.5;
constexpr double slice = 0.016;

double systemUptime() { return platform::seconds(platform::UptimeClock::now()); }

}  // namespace

void waitForPointerArrival(double arrival, const std::function<void()>& live, const Uptime& now,
                           const SleepSeconds& sleep) {
  const Uptime clock = now ? now : Uptime(systemUptime);
  const SleepSeconds pause = sleep ? sleep : SleepSeconds([](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  });
  double current = clock();
  const double deadline = std::min(current + longestWait, arrival);
  while (current < deadline) {
    pause(std::min(deadline - current, slice));
    current = clock();
    if (current >= deadline) break;
    live();
    current = clock();
  }
}

void approachAndWait(PointerOverlayControlling& pointer, platform::Point point, const std::string& binding,
                     uint32_t window, int32_t pid, const platform::Rect& bounds, double until,
                     const std::function<void()>& live, const Uptime& now, const SleepSeconds& sleep) {
  const double arrival = pointer.approach(point, binding, window, pid, bounds, until);
  waitForPointerArrival(arrival, live, now, sleep);
}

}  // namespace velm::input
