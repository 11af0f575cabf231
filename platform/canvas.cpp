#include "platform/canvas.hpp"

namespace velm::platform {

CanvasPath& CanvasPath::moveTo(Point p) {
  elements.push_back({PathElement::Kind::move, {p}});
  return *this;
}

CanvasPath& CanvasPath::lineTo(Point p) {
  elements.push_back({PathElement::Kind::line, {p}});
  return *this;
}

CanvasPath& CanvasPath::curveTo(Point end, Point control1, Point control2) {
  elements.push_back({PathElement::Kind::curve, {control1, control2, end}});
  return *this;
}

CanvasPath& CanvasPath::close() {
  elements.push_back({PathElement::Kind::close, {}});
  return *this;
}

CanvasPath CanvasPath::circle(Point c, double r) {
  // The usual four-arc approximation: control points 0.5523 of the radius out.
  constexpr double k = 0.5522847498307936;
  CanvasPath path;
  path.moveTo({c.x + r, c.y})
      .curveTo({c.x, c.y + r}, {c.x + r, c.y + k * r}, {c.x + k * r, c.y + r})
      .curveTo({c.x - r, c.y}, {c.x - k * r, c.y + r}, {c.x - r, c.y + k * r})
      .curveTo({c.x, c.y - r}, {c.x - r, c.y - k * r}, {c.x - k * r, c.y - r})
      .curveTo({c.x + r, c.y}, {c.x + k * r, c.y - r}, {c.x + r, c.y - k * r})
      .close();
  return path;
}

CanvasPath CanvasPath::translated(double dx, double dy) const {
  CanvasPath moved = *this;
  for (PathElement& element : moved.elements) {
    for (Point& p : element.points) p = {p.x + dx, p.y + dy};
  }
  return moved;
}

}  // namespace velm::platform
