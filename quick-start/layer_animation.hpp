// A small animation engine for the overlay's layers: each animated property has a model
// value and at most one running animation (basic or key-framed, with a cubic Bézier timing
// curve); its presentation value at any time is what the screen shows then. Values are
// lists of numbers (a scalar, a point, a rounded rectangle), interpolated element-wise.
// Main queue only; times are uptime seconds, given by the caller.
#pragma once

#include <optional>
#include <vector>

namespace velm::quickstart {

using Values = std::vector<double>;

// The timing function of control points (x1, y1) and (x2, y2), from (0, 0) to (1, 1).
struct CubicTiming {
  double x1 = 0, y1 = 0, x2 = 1, y2 = 1;

  static constexpr CubicTiming linear() { return {0, 0, 1, 1}; }
  static constexpr CubicTiming easeInEaseOut() { return {0.42, 0, 0.58, 1}; }

  // The curve's y where its x is `progress` (clamped to [0, 1]): the curve's parameter is
  // solved for x first.
  [[nodiscard]] double operator()(double progress) const;
};

struct Animation {
  double begin = 0;
  double duration = 0;
  CubicTiming timing = CubicTiming::linear();
  // A basic animation goes from `from` to `to`; a key-framed one through `values` at
  // `keyTimes` (fractions of the duration), linearly between them.
  Values from;
  Values to;
  std::vector<Values> values;
  std::vector<double> keyTimes;

  [[nodiscard]] Values at(double time) const;
};

class AnimatedProperty {
 public:
  explicit AnimatedProperty(Values model = {}) : model_(std::move(model)) {}

  [[nodiscard]] const Values& model() const { return model_; }
  // Sets the model value; a running animation goes on.
  void setModel(Values model) { model_ = std::move(model); }
  // The value on screen at `time`: the running animation's, else the model's.
  [[nodiscard]] Values presentation(double time) const;
  [[nodiscard]] bool animating(double time) const;
  // Replaces any running animation.
  void add(Animation animation) { animation_ = std::move(animation); }
  void removeAnimation() { animation_.reset(); }
  [[nodiscard]] const std::optional<Animation>& animation() const { return animation_; }

  // Animates from what is on screen at `time` to `to` over `duration`: a glide that
  // replaces a running one starts where that one had reached, so nothing jumps.
  void glide(Values to, double time, double duration, CubicTiming timing);

 private:
  Values model_;
  std::optional<Animation> animation_;
};

}  // namespace velm::quickstart
