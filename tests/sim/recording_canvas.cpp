#include "tests/sim/recording_canvas.hpp"

namespace velm::sim {

using Kind = CanvasOperation::Kind;

namespace {
CanvasOperation operation(Kind kind) {
  CanvasOperation op;
  op.kind = kind;
  return op;
}
}  // namespace

void RecordingCanvas::clear(const platform::Rect& rect) {
  CanvasOperation op = operation(Kind::clear);
  op.rect = rect;
  operations.push_back(op);
}
void RecordingCanvas::save() { operations.push_back(operation(Kind::save)); }
void RecordingCanvas::restore() { operations.push_back(operation(Kind::restore)); }
void RecordingCanvas::translate(double dx, double dy) {
  CanvasOperation op = operation(Kind::translate);
  op.dx = dx;
  op.dy = dy;
  operations.push_back(op);
}
void RecordingCanvas::rotate(double radians) {
  CanvasOperation op = operation(Kind::rotate);
  op.dx = radians;
  operations.push_back(op);
}
void RecordingCanvas::stroke(const platform::CanvasPath& path, const platform::StrokeStyle& style) {
  CanvasOperation op = operation(Kind::stroke);
  op.path = path;
  op.stroke = style;
  operations.push_back(op);
}
void RecordingCanvas::fill(const platform::CanvasPath& path, const platform::Color& color,
                           const std::optional<platform::Shadow>& shadow) {
  CanvasOperation op = operation(Kind::fill);
  op.path = path;
  op.color = color;
  op.shadow = shadow;
  operations.push_back(op);
}
void RecordingCanvas::fillGradient(const platform::CanvasPath& path, const platform::Color& from,
                                   const platform::Color& to, double angleDegrees) {
  CanvasOperation op = operation(Kind::fillGradient);
  op.path = path;
  op.color = from;
  op.toColor = to;
  op.angle = angleDegrees;
  operations.push_back(op);
}

std::vector<CanvasOperation> RecordingCanvas::of(Kind kind) const {
  std::vector<CanvasOperation> found;
  for (const CanvasOperation& op : operations) {
    if (op.kind == kind) found.push_back(op);
  }
  return found;
}

}  // namespace velm::sim
