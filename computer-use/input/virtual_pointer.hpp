// The agent's own drawn pointer over a bound window: an arrow that glides to every point the
// agent is about to act on, shows a short press or scroll cue there, follows drags and fades
// out after a few idle seconds. It never moves the user's pointer and never takes input.
// Each window binding has at most one.
//
// Threads: approach, show, hide and hideAll may be called from any thread (the agent calls
// them on the window worker queue). They update the glide plan under a lock and hand all
// screen work to the main queue without waiting, so their effects reach the screen in call
// order. Overlays, panels, views and the frame timer live on the main queue only.
//
// Points and bounds are screen points (global, top-left origin); times are uptime seconds.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "computer-use/input/pointer_overlay_controlling.hpp"
#include "computer-use/input/window_input.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/drawn_window.hpp"
#include "platform/geometry.hpp"
#include "platform/motion_preference.hpp"
#include "platform/thread_annotations.hpp"
#include "platform/window_server.hpp"

namespace velm::input {

class VirtualPointer final : public PointerOverlayControlling {
 public:
  // What the pointer draws with and reads. All must outlive the pointer and its last queued
  // work. `windows` is null where the process has no application object: then nothing is
  // ever shown.
  struct Services {
    platform::Queue& main;
    platform::TimerScheduler& timers;
    const platform::Clock& clock;
    const platform::WindowServer& windowServer;
    platform::DrawnWindows* windows;
    const platform::MotionPreference& motion;
  };

  // The window an overlay follows.
  struct Target {
    uint32_t window = 0;
    int32_t pid = 0;
    // Whether a row of `list` has this window number and owner.
    [[nodiscard]] bool isVisible(const platform::WindowList& list) const;
    friend bool operator==(const Target&, const Target&) = default;
  };

  // The caller-side record of each binding's last planned glide: a straight line timed
  // linearly, which estimates where the pointer is and when it will arrive.
  class GlidePlan {
   public:
    // Plans a glide of the binding to `point` from its estimated position at `now`: at once
    // under reduce motion, for a first glide or when already there; else after the ordinary
    // glide duration; never later than `until` nor earlier than now. Returns the arrival.
    double arrival(platform::Point point, const std::string& binding, double now, bool reduceMotion,
                   double until);
    // The binding's pointer is known to rest at `point` from `now` on.
    void settle(platform::Point point, const std::string& binding, double now);
    void clear(const std::string& binding) { glides_.erase(binding); }
    void clearAll() { glides_.clear(); }
    [[nodiscard]] bool empty() const { return glides_.empty(); }

   private:
    struct Glide {
      platform::Point from;
      platform::Point to;
      double start;
      double arrival;
    };
    std::map<std::string, Glide, std::less<>> glides_;
  };

  // Where each binding's pointer was when it faded out, and the seed its next animation
  // starts with.
  class IdleHistory {
   public:
    void record(const std::string& binding, Target target, platform::Point point, uint64_t seed);
    // The start point and seed of the binding's next pointer, taking its anchor: the anchor's
    // when it was recorded for `target` and lies inside `bounds`, else `fallback` with the
    // binding's own seed (the FNV-1a hash of its identifier).
    std::pair<platform::Point, uint64_t> takeStart(const std::string& binding, Target target,
                                                   const platform::Rect& bounds, platform::Point fallback);
    void clear(const std::string& binding) { anchors_.erase(binding); }
    void clearAll() { anchors_.clear(); }
    [[nodiscard]] bool has(const std::string& binding) const { return anchors_.count(binding) != 0; }

   private:
    struct Anchor {
      Target target;
      platform::Point point;
      uint64_t seed;
    };
    std::map<std::string, Anchor, std::less<>> anchors_;
  };

  // The 64-bit FNV-1a hash of the identifier's bytes: a binding's first seed.
  [[nodiscard]] static uint64_t seedFor(const std::string& binding);

  explicit VirtualPointer(Services services);
  // Tears the overlays down on the main queue, after the work already queued.
  ~VirtualPointer() override;
  VirtualPointer(const VirtualPointer&) = delete;
  VirtualPointer& operator=(const VirtualPointer&) = delete;

  // Starts a glide of the binding's pointer to `point` over window `window` of `pid` (whose
  // bounds are `bounds`) and returns the uptime at which it is planned to arrive: never later
  // than `until`, never earlier than now.
  double approach(platform::Point point, const std::string& binding, uint32_t window, int32_t pid,
                  const platform::Rect& bounds, double until) override;
  // Feeds one feedback event to the binding's pointer, creating the pointer when its window
  // is on screen.
  void show(const WindowInput::PointerFeedback& feedback, const std::string& binding, uint32_t window,
            int32_t pid, const platform::Rect& bounds) override;
  // Removes the binding's pointer and forgets its glide.
  void hide(const std::string& binding) override;
  // Removes every pointer and forgets every glide.
  void hideAll() override;

 private:
  struct Storage;
  double now() const;

  Services services_;
  std::shared_ptr<Storage> storage_;
  mutable platform::Mutex lock_;
  GlidePlan glides_ GUARDED_BY(lock_);
};

}  // namespace velm::input
