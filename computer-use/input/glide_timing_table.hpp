// How a curved glide's time is spread over its path: slower through tight bends, at pace
// on straight stretches. Built once per glide; sampling inverts it every frame.
#pragma once

#include <optional>
#include <vector>

#include "computer-use/input/glide_path.hpp"

namespace velm::input::glide {

struct TimingTable {
  static constexpr int segments = 96;

  // 97 values, one per grid point i/96 of the path parameter: the share of the glide's time
  // spent before it; 0 first, 1 last, never decreasing.
  std::vector<double> progress;
  // 97 time densities (time per grid step); linear in between.
  std::vector<double> weights;
  // The trapezoid sum of the densities, by which `progress` was divided.
  double totalWeight = 0;
  // The length of the path in points.
  double arcLength = 0;

  // The table of a path of one or more curves; none when a derivative, curvature or total
  // along the way is not finite.
  [[nodiscard]] static std::optional<TimingTable> build(const Path& curves);

  friend bool operator==(const TimingTable&, const TimingTable&) = default;
};

}  // namespace velm::input::glide
