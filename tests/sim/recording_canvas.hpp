// A canvas that records what is drawn on it, in order, for tests to read.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/canvas.hpp"

namespace velm::sim {

struct CanvasOperation {
  enum class Kind { clear, save, restore, translate, rotate, stroke, fill, fillGradient };
  Kind kind = Kind::clear;
  platform::Rect rect;              // clear
  double dx = 0;                    // translate; rotate: the angle
  double dy = 0;
  platform::CanvasPath path;        // stroke, fill, fillGradient
  platform::StrokeStyle stroke;     // stroke
  platform::Color color;            // fill; fillGradient: the start colour
  platform::Color toColor;          // fillGradient
  double angle = 0;                 // fillGradient
  std::optional<platform::Shadow> shadow;  // fill
};

class RecordingCanvas final : public platform::Canvas {
 public:
  void clear(const platform::Rect& rect) override;
  void save() override;
  void restore() override;
  void translate(double dx, double dy) override;
  void rotate(double radians) override;
  void stroke(const platform::CanvasPath& path, const platform::StrokeStyle& style) override;
  void fill(const platform::CanvasPath& path, const platform::Color& color,
            const std::optional<platform::Shadow>& shadow) override;
  void fillGradient(const platform::CanvasPath& path, const platform::Color& from, const platform::Color& to,
                    double angleDegrees) override;

  std::vector<CanvasOperation> operations;
  // The operations of one kind, in order.
  [[nodiscard]] std::vector<CanvasOperation> of(CanvasOperation::Kind kind) const;
};

}  // namespace velm::sim
