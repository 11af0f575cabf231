// The state of one virtual pointer as a value: its current glide, the drag it follows,
// its press and scroll cues, when it went idle, and the bounds of its window. The overlay
// hands it every feedback event and advances it every frame, then asks where the arrow is,
// which cues to draw, how opaque the arrow is, whether frames are needed at 60 Hz, and when
// to remove the pointer.
//
// Times are seconds of system uptime; points are screen points (top-left origin).
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "computer-use/input/pointer_motion.hpp"
#include "computer-use/input/window_input.hpp"

namespace velm::input {

class PointerAnimation {
 public:
  // After this long idle the pointer is removed; the arrow fades out over the last fadeDuration.
  static constexpr double idleDuration = 2.8;
  static constexpr double fadeDuration = 0.2;

  // What a view draws: a press (rings) or a scroll (a chevron), and how far it has run.
  struct Cue {
    struct Press {
      WindowInput::Button button;
      int count;
      friend bool operator==(const Press&, const Press&) = default;
    };
    struct Scroll {
      Vector direction;  // unit, x right, y down; zero when the scroll had no direction
      friend bool operator==(const Scroll&, const Scroll&) = default;
    };
    using Kind = std::variant<Press, Scroll>;

    Kind kind;
    double progress = 0;  // 0 up to 1
    friend bool operator==(const Cue&, const Cue&) = default;
  };

  // A cue at a point, visible for 0.32 s (press) or 0.4 s (scroll) from startedAt, which may
  // lie in the future (usually the end of the glide towards it).
  struct Pulse {
    platform::Point point;
    double startedAt;
    Cue::Kind kind;

    [[nodiscard]] double duration() const;
    [[nodiscard]] double progress(double t) const;
    [[nodiscard]] bool hasEnded(double t) const { return progress(t) == 1; }
    // The cue for t while startedAt <= t < startedAt + duration, else none.
    [[nodiscard]] std::optional<Cue> visibleCue(double t) const;
    friend bool operator==(const Pulse&, const Pulse&) = default;
  };

  // A pointer that rests at `point` from `now` on, whose first glide will take seed + 1.
  PointerAnimation(platform::Point point, double now, const platform::Rect& bounds, uint64_t seed);

  // Takes one feedback event of the input code: ends idleness, glides, follows or drops the
  // drag, and starts the press or scroll cue (at the end of the glide when it still runs).
  void receive(const WindowInput::PointerFeedback& feedback, double now, bool reduceMotion);
  // One frame: cuts a glide short under reduce motion, shows or removes the drag, removes
  // finished cues and notes when everything came to rest.
  void advance(double now, bool reduceMotion);

  [[nodiscard]] platform::Point position(double t) const { return motion_.sample(t).position; }
  // The drag's button once the pointer follows the drag, ended or not.
  [[nodiscard]] std::optional<WindowInput::Button> pressed() const;
  [[nodiscard]] uint64_t nextSeed() const { return motion_.seed() + 1; }
  [[nodiscard]] bool isAnimating(double t) const;
  [[nodiscard]] double idleOpacity(double t, bool reduceMotion) const;
  [[nodiscard]] bool shouldDismiss(double t) const;
  [[nodiscard]] bool needsHighFrequency(double t, bool reduceMotion) const;

  [[nodiscard]] const PointerMotion& motion() const { return motion_; }
  [[nodiscard]] const std::optional<Pulse>& click() const { return click_; }
  [[nodiscard]] const std::optional<Pulse>& scroll() const { return scroll_; }
  [[nodiscard]] std::optional<double> idleSince() const { return idleSince_; }
  [[nodiscard]] const platform::Rect& bounds() const { return bounds_; }
  void setBounds(const platform::Rect& bounds) { bounds_ = bounds; }

 private:
  struct Drag {
    WindowInput::Button button;
    platform::Point start;
    platform::Point destination;  // the latest point of the drag
    std::optional<double> visibleSince;  // when the pointer reached the start and began to follow
    bool ended = false;
  };

  void retarget(platform::Point p, double now, bool reduceMotion, bool followingDrag,
                std::optional<double> deadline = std::nullopt);
  [[nodiscard]] double pulseStart(const std::optional<Pulse>& existing, double now) const;

  PointerMotion motion_;
  std::optional<Drag> drag_;
  std::optional<double> idleSince_;
  std::optional<Pulse> click_;
  std::optional<Pulse> scroll_;
  platform::Rect bounds_;
};

}  // namespace velm::input
