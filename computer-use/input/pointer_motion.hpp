// One glide of the drawn virtual pointer from a start point to a destination inside the
// target window: how long it takes, which path it follows (a seeded curved path, or a
// straight line), how its progress is eased, and where the pointer is, and how fast it
// moves, at any moment.
//
// A plain immutable value: every function is pure, may run on any thread and is
// reproducible to the last bit. Points are screen points (global, top-left origin, y
// downward), velocities points per second, times seconds of system uptime.
#pragma once

#include <cstdint>
#include <optional>

#include "computer-use/input/glide_path.hpp"
#include "computer-use/input/glide_timing_table.hpp"
#include "platform/geometry.hpp"

namespace velm::input {

class PointerMotion {
 public:
  struct Sample {
    platform::Point position;
    Vector velocity;
    friend bool operator==(const Sample&, const Sample&) = default;
  };
  // A position and its slope on an easing curve.
  struct Eased {
    double position;
    double velocity;
    friend bool operator==(const Eased&, const Eased&) = default;
  };

  // A glide from `from` to `to` starting at `at`, kept inside `bounds`. With reduceMotion,
  // equal ends or a deadline already passed it lasts 0 and rests at `to`. A glide that
  // follows a drag is straight with smoothstep timing; a deadline fixes the duration to
  // `deadline - at`. The path's shape follows from `seed`; `initialVelocity` is the
  // pointer's velocity at the start, which a curved glide continues.
  PointerMotion(platform::Point from, platform::Point to, double at, const platform::Rect& bounds,
                bool reduceMotion, bool followingDrag = false, uint64_t seed = 0,
                Vector initialVelocity = {}, std::optional<double> deadline = std::nullopt);

  // The duration of an ordinary straight glide: 0.06 + 0.012 * sqrt(distance), within
  // 0.12 s and 0.4 s.
  [[nodiscard]] static double glideDuration(double distance);
  // Linear progress e / T within [0, 1]; 1 when T is not positive.
  [[nodiscard]] static double elapsedProgress(double elapsed, double duration);
  // The easing curve at t in [0, 1], starting with slope `initialSpeed` and ending at rest.
  [[nodiscard]] static Eased progress(double t, double initialSpeed);
  // Whether two points count as one destination: within 0.5 pt.
  [[nodiscard]] static bool sameDestination(platform::Point a, platform::Point b);
  // Progress of the press cue (0.32 s) and the scroll cue (0.4 s) after `elapsed` seconds.
  [[nodiscard]] static double pressProgress(double elapsed);
  [[nodiscard]] static double scrollProgress(double elapsed);
  // The unit vector of a scroll's amounts; zero when both are 0.
  [[nodiscard]] static Vector scrollDirection(int32_t x, int32_t y);
  // The bottom-left origin, in the main display's flipped coordinates, of a window of
  // `size` whose hotspot (from its top-left corner) lies on the screen point `p`.
  [[nodiscard]] static platform::Point windowOrigin(platform::Point p, double mainDisplayHeight,
                                                    platform::Size size, platform::Point hotspot);

  // Position and velocity at uptime t: `from` at rest before the start, `to` at rest from
  // the end on and for a non-finite t.
  [[nodiscard]] Sample sample(double t) const;

  // This motion when `p` is its destination and nothing else asks for a new glide (it has
  // ended, or the bounds are the same, reduce motion is off and any deadline is not before
  // its end); otherwise a new glide from the position at `t`, at the velocity there, with
  // the next seed. Absent bounds keep this motion's.
  [[nodiscard]] PointerMotion retarget(platform::Point p, double t,
                                       std::optional<platform::Rect> bounds, bool reduceMotion,
                                       bool followingDrag, std::optional<double> deadline) const;

  [[nodiscard]] double startedAt() const { return startedAt_; }
  [[nodiscard]] double duration() const { return duration_; }
  [[nodiscard]] double endsAt() const { return startedAt_ + duration_; }
  [[nodiscard]] platform::Point from() const { return from_; }
  [[nodiscard]] platform::Point to() const { return to_; }
  [[nodiscard]] const platform::Rect& bounds() const { return bounds_; }
  [[nodiscard]] uint64_t seed() const { return seed_; }
  [[nodiscard]] bool followingDrag() const { return followingDrag_; }
  // Whether the glide follows a planned curved path (else it is straight or at rest).
  [[nodiscard]] bool isCurved() const { return timingTable_.has_value(); }
  [[nodiscard]] const glide::Path& curves() const { return curves_; }
  [[nodiscard]] double initialProgressSpeed() const { return initialProgressSpeed_; }

  friend bool operator==(const PointerMotion&, const PointerMotion&) = default;

 private:
  struct PathSample {
    platform::Point position;
    platform::Point tangent;
  };
  [[nodiscard]] PathSample pathSample(double sigma) const;

  double startedAt_;
  double duration_;
  platform::Point from_;
  platform::Point to_;
  platform::Rect bounds_;
  bool followingDrag_;
  uint64_t seed_;
  glide::Path curves_;
  std::optional<glide::TimingTable> timingTable_;
  double initialProgressSpeed_ = 0;
};

}  // namespace velm::input
