// Points and rectangles in window-server coordinates (points, origin at the top left
// of the main display), with the window server's rules: a null rectangle differs from
// an empty one, containment is half-open, and frames compare exactly.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

namespace velm::platform {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  // The result of intersecting rectangles that do not meet.
  static Rect null() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return {inf, inf, 0, 0};
  }
  bool isNull() const { return std::isinf(x) || std::isinf(y); }
  bool isEmpty() const { return isNull() || width == 0 || height == 0; }
  // The rectangle that holds every point; its edges are finite numbers.
  static Rect infinite() {
    constexpr double max = std::numeric_limits<double>::max();
    return {-max / 2, -max / 2, max, max};
  }
  bool isInfinite() const { return *this == infinite(); }

  // Same rectangle with a non-negative width and height.
  Rect standardized() const {
    if (isNull()) return *this;
    return {std::min(x, x + width), std::min(y, y + height), std::fabs(width), std::fabs(height)};
  }
  double minX() const { return standardized().x; }
  double minY() const { return standardized().y; }
  double maxX() const { const Rect r = standardized(); return r.x + r.width; }
  double maxY() const { const Rect r = standardized(); return r.y + r.height; }
  double midX() const { const Rect r = standardized(); return r.x + r.width / 2; }
  double midY() const { const Rect r = standardized(); return r.y + r.height / 2; }

  // Half-open: the minimum edges belong to the rectangle, the maximum edges do not.
  bool contains(Point p) const {
    if (isEmpty()) return false;
    return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
  }
  bool contains(const Rect& other) const {
    if (isEmpty() || other.isEmpty()) return false;
    return other.minX() >= minX() && other.maxX() <= maxX() && other.minY() >= minY() &&
           other.maxY() <= maxY();
  }
  Rect intersection(const Rect& other) const {
    if (isNull() || other.isNull()) return null();
    const double left = std::max(minX(), other.minX());
    const double top = std::max(minY(), other.minY());
    const double right = std::min(maxX(), other.maxX());
    const double bottom = std::min(maxY(), other.maxY());
    if (right < left || bottom < top) return null();
    return {left, top, right - left, bottom - top};
  }
  bool intersects(const Rect& other) const {
    const Rect shared = intersection(other);
    return !shared.isNull() && shared.width > 0 && shared.height > 0;
  }

  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace velm::platform
