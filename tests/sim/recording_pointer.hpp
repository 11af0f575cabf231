// A pointer that draws nothing and records every call, in order, for tests of what hides
// or drives the pointer. Any thread.
#pragma once

#include <string>
#include <vector>

#include "computer-use/input/pointer_overlay_controlling.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::sim {

class RecordingPointer final : public input::PointerOverlayControlling {
 public:
  // One call: "approach <binding>", "show <binding>", "hide <binding>" or "hideAll".
  [[nodiscard]] std::vector<std::string> calls() const EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return calls_;
  }
  void clear() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    calls_.clear();
  }

  // Arrives at `until` when that is finite, else at once (0).
  double approach(platform::Point, const std::string& binding, uint32_t, int32_t,
                  const platform::Rect&, double until) override EXCLUDES(mutex_) {
    record("approach " + binding);
    return until < 1e300 ? until : 0;
  }
  void show(const input::WindowInput::PointerFeedback&, const std::string& binding, uint32_t,
            int32_t, const platform::Rect&) override EXCLUDES(mutex_) {
    record("show " + binding);
  }
  void hide(const std::string& binding) override EXCLUDES(mutex_) { record("hide " + binding); }
  void hideAll() override EXCLUDES(mutex_) { record("hideAll"); }

 private:
  void record(std::string call) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable platform::Mutex mutex_;
  std::vector<std::string> calls_ GUARDED_BY(mutex_);
};

}  // namespace velm::sim
