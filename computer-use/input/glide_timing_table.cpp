#include "computer-use/input/glide_timing_table.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace velm::input::glide {

std::optional<TimingTable> TimingTable::build(const Path& curves) {
  if (curves.empty()) return std::nullopt;
  constexpr int points = segments + 1;
  constexpr double step = 1.0 / segments;

  std::vector<std::vector<Point>> first;
  std::vector<std::vector<Point>> second;
  for (const Curve& curve : curves) {
    first.push_back(derivative(curve.controls));
    second.push_back(derivative(first.back()));
  }

  std::array<double, points> speed{};
  std::array<double, points> weight{};
  size_t index = 0;
  for (int i = 0; i < points; ++i) {
    const double sigma = i * step;
    while (index + 1 < curves.size() && curves[index].upper <= sigma) ++index;
    const Curve& curve = curves[index];
    const double span = curve.upper - curve.lower;
    const double t = std::min(std::max((sigma - curve.lower) / span, 0.0), 1.0);
    const Point d1 = evaluate(first[index], t);
    const Point d2 = evaluate(second[index], t);
    const double spanSquared = span * span;
    const Point velocity{d1.x / span, d1.y / span};
    const Point acceleration{d2.x / spanSquared, d2.y / spanSquared};
    speed[i] = std::hypot(velocity.x, velocity.y);
    // At a cusp the speed is 0: the curvature is taken over a tiny speed instead.
    const double s = std::max(speed[i], 1e-6);
    const double curvature =
        std::fabs((velocity.x / s) * (acceleration.y / s) - (velocity.y / s) * (acceleration.x / s)) / s;
    if (!std::isfinite(speed[i]) || !std::isfinite(curvature)) return std::nullopt;
    weight[i] = std::max(std::pow(1 + std::pow(180 * curvature, 1.6), -1.0 / 3.0), 0.24);
  }

  for (int pass = 0; pass < 3; ++pass) {
    std::array<double, points> smoothed = weight;
    for (int i = 1; i < segments; ++i) {
      smoothed[i] = 0.25 * weight[i - 1] + 0.5 * weight[i] + 0.25 * weight[i + 1];
    }
    weight = smoothed;
  }

  TimingTable table;
  table.weights.resize(points);
  for (int i = 0; i < points; ++i) table.weights[i] = std::max(speed[i], 1e-4) * step / weight[i];
  std::vector<double> running(points, 0.0);
  double arcLength = 0;
  for (int i = 0; i < segments; ++i) {
    running[i + 1] = running[i] + 0.5 * (table.weights[i] + table.weights[i + 1]);
    arcLength += (speed[i] + speed[i + 1]) * (1.0 / 192);
  }
  const double total = running[segments];
  if (!std::isfinite(total) || !std::isfinite(arcLength)) return std::nullopt;
  table.progress.resize(points);
  for (int i = 0; i < points; ++i) table.progress[i] = running[i] / total;
  table.totalWeight = total;
  table.arcLength = arcLength;
  return table;
}

}  // namespace velm::input::glide
