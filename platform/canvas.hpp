// A small vector-drawing surface, enough for the windows the programs draw themselves:
// paths of lines and cubic curves, strokes and fills in one colour, a linear gradient, a
// shadow, and the usual transform stack. Coordinates are the window's own, y downward.
//
// Implementations: cairo on Linux (platform/linux/cairo_canvas.hpp) and the recording
// canvas of the tests (tests/sim/recording_canvas.hpp).
#pragma once

#include <optional>
#include <vector>

#include "platform/geometry.hpp"

namespace velm::platform {

// Colour components and alpha in [0, 1], sRGB, not premultiplied.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  friend bool operator==(const Color&, const Color&) = default;
};

// An outline made of moves, lines, cubic curves (two control points, then the end point)
// and closings.
struct PathElement {
  enum class Kind { move, line, curve, close };
  Kind kind;
  std::vector<Point> points;  // 1 for move and line, 3 for curve, none for close
  friend bool operator==(const PathElement&, const PathElement&) = default;
};

struct CanvasPath {
  std::vector<PathElement> elements;

  CanvasPath& moveTo(Point p);
  CanvasPath& lineTo(Point p);
  CanvasPath& curveTo(Point end, Point control1, Point control2);
  CanvasPath& close();
  // A full circle, as four cubic curves, starting at its rightmost point.
  static CanvasPath circle(Point centre, double radius);
  [[nodiscard]] CanvasPath translated(double dx, double dy) const;
  friend bool operator==(const CanvasPath&, const CanvasPath&) = default;
};

enum class LineJoin { miter, round };
enum class LineCap { butt, round };

struct StrokeStyle {
  Color color;
  double width = 1;
  LineJoin join = LineJoin::miter;
  LineCap cap = LineCap::butt;
  friend bool operator==(const StrokeStyle&, const StrokeStyle&) = default;
};

// A blurred copy of a fill in one colour, drawn under it; offset with y downward.
struct Shadow {
  Color color;
  double blurRadius = 0;
  Point offset;
  friend bool operator==(const Shadow&, const Shadow&) = default;
};

class Canvas {
 public:
  virtual ~Canvas() = default;
  // Makes the rectangle fully transparent.
  virtual void clear(const Rect& rect) = 0;
  virtual void save() = 0;
  virtual void restore() = 0;
  virtual void translate(double dx, double dy) = 0;
  // Clockwise on screen for positive angles (y downward), in radians.
  virtual void rotate(double radians) = 0;
  virtual void stroke(const CanvasPath& path, const StrokeStyle& style) = 0;
  virtual void fill(const CanvasPath& path, const Color& color, const std::optional<Shadow>& shadow) = 0;
  // Fills the path with a linear gradient from `from` to `to` across its bounding box, along
  // the direction (cos, sin) of `angleDegrees` in these coordinates: 0 runs left to right,
  // 90 top to bottom.
  virtual void fillGradient(const CanvasPath& path, const Color& from, const Color& to,
                            double angleDegrees) = 0;
};

}  // namespace velm::platform
