// The bridge from the window worker's blocking, deadline-bound queue to the capture
// service's asynchronous answers: start one service call, then wait for its answer in
// slices of at most 50 ms, running the caller's check between slices.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "computer-use/common/failure.hpp"
#include "computer-use/link/session_permissions.hpp"
#include "computer-use/windows/capture_waits.hpp"
#include "platform/screen_capture.hpp"

namespace velm::windows {

// The slot one call's answer lands in. The completion keeps it alive when it answers after
// the caller gave up, and then writes where nobody reads. The value is written before the
// semaphore is signalled and read only after a successful wait, so it needs no lock.
template <typename T>
struct CaptureResult {
  platform::Semaphore ready{0};
  std::optional<T> value;
};

// What bounds a call besides its own limit: the request's deadline (uptime seconds) and the
// code a request past it fails with, and the permission token the start runs under.
struct CaptureCallBounds {
  double requestDeadline = std::numeric_limits<double>::infinity();
  std::string timeoutCode = "request_timeout";
  std::optional<link::SessionPermissions::Execution> execution;
};

// The completion a start function hands the service: a value, or an error (not kept).
template <typename T>
using CaptureCompletion = std::function<void(std::optional<T>, std::optional<platform::CaptureError>)>;

// Runs `check`, then `start` with a completion (inside the token's whileCurrent when there
// is one; not at all once the request deadline has passed), then waits for the answer
// until the earliest of 3 s, `until` (uptime seconds; infinity for no limit of its own)
// and the request deadline. Returns the value. Throws Failure `timeoutCode` at or past the
// request deadline, "capture_failed" for an error, a missing value or no answer in time,
// and whatever `check` or the token throws. Blocks the calling thread.
template <typename T, typename Start>
T captureCall(const CaptureWaits& waits, const CaptureCallBounds& bounds,
              const std::function<void()>& check, double until, Start&& start) {
  using namespace std::chrono_literals;
  auto result = std::make_shared<CaptureResult<T>>();
  if (check) check();
  const platform::TimePoint requestDeadline = platform::fromSeconds(bounds.requestDeadline);
  const auto begin = [&] {
    if (waits.now() >= requestDeadline) throw link::Failure(bounds.timeoutCode);
    start(CaptureCompletion<T>(
        [result](std::optional<T> value, std::optional<platform::CaptureError>) {
          result->value = std::move(value);
          result->ready.signal();
        }));
  };
  if (bounds.execution) {
    bounds.execution->whileCurrent(begin);
  } else {
    begin();
  }
  const platform::TimePoint waitDeadline =
      std::min({waits.now() + 3s, platform::fromSeconds(until), requestDeadline});
  while (true) {
    const platform::Duration left =
        std::max(waitDeadline - waits.now(), platform::Duration::zero());
    if (waits.wait(result->ready, std::min<platform::Duration>(left, 50ms))) {
      if (!result->value) throw link::Failure("capture_failed");
      return std::move(*result->value);
    }
    if (check) check();
    const platform::TimePoint now = waits.now();
    if (now >= requestDeadline) throw link::Failure(bounds.timeoutCode);
    if (now >= waitDeadline) throw link::Failure("capture_failed");
  }
}

}  // namespace velm::windows
