// The simulated window focus: records every request and runs a test's hook, which moves
// the simulated focus (or not). Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/thread_annotations.hpp"
#include "platform/window_focus.hpp"

namespace velm::sim {

class SimWindowFocus final : public platform::WindowFocus {
 public:
  // Runs on every request; its answer is the request's.
  void setHook(std::function<bool(uint32_t window)> hook) EXCLUDES(mutex_) {
    platform::MutexLock hold(mutex_);
    hook_ = std::move(hook);
  }
  [[nodiscard]] std::vector<uint32_t> requests() const EXCLUDES(mutex_) {
    platform::MutexLock hold(mutex_);
    return requests_;
  }

  bool makeKey(uint32_t window) override EXCLUDES(mutex_) {
    std::function<bool(uint32_t)> hook;
    {
      platform::MutexLock hold(mutex_);
      requests_.push_back(window);
      hook = hook_;
    }
    return hook ? hook(window) : true;
  }

 private:
  mutable platform::Mutex mutex_;
  std::function<bool(uint32_t)> hook_ GUARDED_BY(mutex_);
  std::vector<uint32_t> requests_ GUARDED_BY(mutex_);
};

}  // namespace velm::sim
