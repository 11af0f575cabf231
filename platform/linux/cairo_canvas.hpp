// The Canvas over a cairo context: paths, strokes, fills, gradients and the transform stack
// map one to one; a shadow is the path's fill drawn into an alpha mask of the target's
// size, blurred with three box passes (close to a Gaussian of half the blur radius) and
// painted under the fill.
#pragma once

#include <cairo.h>

#include "platform/canvas.hpp"

namespace velm::platform {

class CairoCanvas final : public Canvas {
 public:
  // Draws on `cr`, which must outlive the canvas; `width` and `height` are the target's
  // size in device pixels (the shadow's mask covers it).
  CairoCanvas(cairo_t* cr, int width, int height) : cr_(cr), width_(width), height_(height) {}

  void clear(const Rect& rect) override;
  void save() override { cairo_save(cr_); }
  void restore() override { cairo_restore(cr_); }
  void translate(double dx, double dy) override { cairo_translate(cr_, dx, dy); }
  void rotate(double radians) override { cairo_rotate(cr_, radians); }
  void stroke(const CanvasPath& path, const StrokeStyle& style) override;
  void fill(const CanvasPath& path, const Color& color, const std::optional<Shadow>& shadow) override;
  void fillGradient(const CanvasPath& path, const Color& from, const Color& to, double angleDegrees) override;

 private:
  void trace(const CanvasPath& path);
  void shadow(const CanvasPath& path, const Shadow& shadow);

  cairo_t* cr_;
  int width_;
  int height_;
};

}  // namespace velm::platform
