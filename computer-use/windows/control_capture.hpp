// The capture a window binding holds, and the placeholder that stands in after the
// bindings stopped a stream.
#pragma once

#include <functional>

#include "computer-use/common/failure.hpp"

namespace velm::windows {

// Held by reference (shared) in a window binding. isActive may be read from any thread;
// start and stop are called on the window worker queue.
class ControlCapture {
 public:
  // Run while the capture waits; throws to end the wait.
  using Check = std::function<void()>;

  virtual ~ControlCapture() = default;
  // True while the capture delivers frames.
  [[nodiscard]] virtual bool isActive() const = 0;
  // Starts the capture and waits until it delivers, calling `check` while it waits.
  // Throws Failure, or what `check` throws.
  virtual void start(const Check& check) = 0;
  // Harmless on a capture that never started or already stopped.
  virtual void stop() = 0;
};

// The capture of a binding whose stream was stopped: never active, and it cannot start.
class StoppedCapture final : public ControlCapture {
 public:
  bool isActive() const override { return false; }
  // Throws Failure "capture_failed" without calling `check`.
  void start(const Check&) override { throw link::Failure("capture_failed"); }
  void stop() override {}
};

}  // namespace velm::windows
