#include "platform/linux/cairo_canvas.hpp"

#include <cmath>
#include <vector>

namespace velm::platform {
namespace {

// One horizontal and one vertical box pass of radius r over an A8 image.
void boxBlur(unsigned char* data, int width, int height, int stride, int r) {
  if (r <= 0) return;
  std::vector<int> line(static_cast<size_t>(std::max(width, height)));
  const int window = 2 * r + 1;
  for (int y = 0; y < height; ++y) {
    unsigned char* row = data + y * stride;
    for (int x = 0; x < width; ++x) line[x] = row[x];
    int sum = 0;
    for (int x = -r; x <= r; ++x) sum += (x >= 0 && x < width) ? line[x] : 0;
    for (int x = 0; x < width; ++x) {
      row[x] = static_cast<unsigned char>(sum / window);
      const int out = x - r;
      const int in = x + r + 1;
      sum += (in < width ? line[in] : 0) - (out >= 0 ? line[out] : 0);
    }
  }
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) line[y] = data[y * stride + x];
    int sum = 0;
    for (int y = -r; y <= r; ++y) sum += (y >= 0 && y < height) ? line[y] : 0;
    for (int y = 0; y < height; ++y) {
      data[y * stride + x] = static_cast<unsigned char>(sum / window);
      const int out = y - r;
      const int in = y + r + 1;
      sum += (in < height ? line[in] : 0) - (out >= 0 ? line[out] : 0);
    }
  }
}

void source(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

}  // namespace

void CairoCanvas::trace(const CanvasPath& path) {
  cairo_new_path(cr_);
  for (const PathElement& e : path.elements) {
    switch (e.kind) {
      case PathElement::Kind::move:
        cairo_move_to(cr_, e.points[0].x, e.points[0].y);
        break;
      case PathElement::Kind::line:
        cairo_line_to(cr_, e.points[0].x, e.points[0].y);
        break;
      case PathElement::Kind::curve:
        cairo_curve_to(cr_, e.points[0].x, e.points[0].y, e.points[1].x, e.points[1].y, e.points[2].x,
                       e.points[2].y);
        break;
      case PathElement::Kind::close:
        cairo_close_path(cr_);
        break;
    }
  }
}

void CairoCanvas::clear(const Rect& rect) {
  cairo_save(cr_);
  cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
  cairo_rectangle(cr_, rect.x, rect.y, rect.width, rect.height);
  cairo_fill(cr_);
  cairo_restore(cr_);
}

void CairoCanvas::stroke(const CanvasPath& path, const StrokeStyle& style) {
  trace(path);
  source(cr_, style.color);
  cairo_set_line_width(cr_, style.width);
  cairo_set_line_join(cr_, style.join == LineJoin::round ? CAIRO_LINE_JOIN_ROUND : CAIRO_LINE_JOIN_MITER);
  cairo_set_line_cap(cr_, style.cap == LineCap::round ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT);
  cairo_stroke(cr_);
}

void CairoCanvas::shadow(const CanvasPath& path, const Shadow& shadow) {
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, width_, height_);
  cairo_t* m = cairo_create(mask);
  cairo_matrix_t matrix;
  cairo_get_matrix(cr_, &matrix);
  cairo_translate(m, shadow.offset.x, shadow.offset.y);
  cairo_transform(m, &matrix);
  CairoCanvas maskCanvas(m, width_, height_);
  maskCanvas.trace(path);
  cairo_set_source_rgba(m, 0, 0, 0, 1);
  cairo_fill(m);
  cairo_destroy(m);
  cairo_surface_flush(mask);
  const int r = static_cast<int>(std::lround(shadow.blurRadius / 2));
  for (int pass = 0; pass < 3; ++pass) {
    boxBlur(cairo_image_surface_get_data(mask), width_, height_, cairo_image_surface_get_stride(mask), r);
  }
  cairo_surface_mark_dirty(mask);
  cairo_save(cr_);
  cairo_identity_matrix(cr_);
  source(cr_, shadow.color);
  cairo_mask_surface(cr_, mask, 0, 0);
  cairo_restore(cr_);
  cairo_surface_destroy(mask);
}

void CairoCanvas::fill(const CanvasPath& path, const Color& color, const std::optional<Shadow>& shadow) {
  if (shadow) this->shadow(path, *shadow);
  trace(path);
  source(cr_, color);
  cairo_fill(cr_);
}

void CairoCanvas::fillGradient(const CanvasPath& path, const Color& from, const Color& to, double angleDegrees) {
  trace(path);
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  cairo_path_extents(cr_, &x1, &y1, &x2, &y2);
  const double angle = angleDegrees * M_PI / 180;
  const double dx = std::cos(angle);
  const double dy = std::sin(angle);
  // The gradient runs across the whole box along its direction.
  const double half = ((x2 - x1) * std::fabs(dx) + (y2 - y1) * std::fabs(dy)) / 2;
  const double cx = (x1 + x2) / 2;
  const double cy = (y1 + y2) / 2;
  cairo_pattern_t* gradient = cairo_pattern_create_linear(cx - dx * half, cy - dy * half, cx + dx * half, cy + dy * half);
  cairo_pattern_add_color_stop_rgba(gradient, 0, from.red, from.green, from.blue, from.alpha);
  cairo_pattern_add_color_stop_rgba(gradient, 1, to.red, to.green, to.blue, to.alpha);
  cairo_set_source(cr_, gradient);
  cairo_fill(cr_);
  cairo_pattern_destroy(gradient);
}

}  // namespace velm::platform
