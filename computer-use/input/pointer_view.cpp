#include "computer-use/input/pointer_view.hpp"

#include <cmath>
#include <variant>

#include "computer-use/input/pointer_motion.hpp"

namespace velm::input {
namespace {

using platform::CanvasPath;
using platform::Point;

platform::Color withAlpha(platform::Color color, double alpha) {
  color.alpha = alpha;
  return color;
}

}  // namespace

const CanvasPath& PointerView::arrow() {
  static const CanvasPath path = [] {
    CanvasPath outline;
    outline.moveTo({4.8, 1.2})
        .curveTo({1.0, 4.6}, {2.0, -0.1}, {0.3, 1.4})
        .lineTo({2.7, 12.1})
        .curveTo({7.1, 13.0}, {3.4, 15.3}, {5.6, 15.6})
        .lineTo({8.4, 10.8})
        .curveTo({10.2, 9.2}, {8.9, 9.9}, {9.3, 9.5})
        .lineTo({12.7, 8.3})
        .curveTo({13.0, 4.8}, {15.3, 7.4}, {15.5, 5.9})
        .close();
    // Puts the rounded tip on the hotspot.
    return outline.translated(-1.5875, -1.2125);
  }();
  return path;
}

platform::Shadow PointerView::arrowShadow() { return {{0, 0, 0, 0.3}, 5.5, {0, 3.5}}; }

void PointerView::setCue(const std::optional<PointerAnimation::Cue>& cue) {
  if (cue == cue_) return;
  cue_ = cue;
  needsDisplay();
}

void PointerView::setReduceMotion(bool reduceMotion) {
  if (reduceMotion == reduceMotion_) return;
  reduceMotion_ = reduceMotion;
  needsDisplay();
}

void PointerView::draw(platform::Canvas& canvas, const platform::Rect& dirty) const {
  canvas.clear(dirty);
  canvas.save();
  canvas.translate(hotspot.x, hotspot.y);
  if (cue_) {
    const double progress = cue_->progress;
    const platform::StrokeStyle style{withAlpha(cueColor, (1 - progress) * 0.85), 2, platform::LineJoin::round,
                                      platform::LineCap::round};
    if (const auto* scroll = std::get_if<PointerAnimation::Cue::Scroll>(&cue_->kind)) {
      canvas.save();
      canvas.rotate(std::atan2(scroll->direction.dy, scroll->direction.dx));
      const double m = reduceMotion_ ? 26 : 26 + 5 * progress;
      CanvasPath chevron;
      chevron.moveTo({m - 9, 0}).lineTo({m, 0}).moveTo({m - 4, -4}).lineTo({m, 0}).lineTo({m - 4, 4});
      canvas.stroke(chevron, style);
      canvas.restore();
    } else {
      const auto& press = std::get<PointerAnimation::Cue::Press>(cue_->kind);
      const double x = press.button == WindowInput::Button::left ? -3 : press.button == WindowInput::Button::right ? 3 : 0;
      for (int k = 0; k < press.count; ++k) {
        const double radius = reduceMotion_ ? 7 + 4 * k : 7 + 4 * k + 12 * progress;
        canvas.stroke(CanvasPath::circle({x, 0}, radius), style);
      }
    }
  }
  if (showsCursor_) {
    canvas.fill(arrow(), arrowFill, arrowShadow());
    canvas.fillGradient(arrow(), arrowGradientFrom, arrowGradientTo, 75);
    canvas.stroke(arrow(), {arrowOutline, 1.4, platform::LineJoin::round, platform::LineCap::butt});
  }
  canvas.restore();
}

std::unique_ptr<PointerPanel> PointerPanel::make(platform::DrawnWindows& windows, platform::Size size,
                                                 bool showsCursor) {
  std::unique_ptr<PointerPanel> panel(new PointerPanel());
  panel->view_ = std::make_unique<PointerView>(size, showsCursor);
  PointerView* view = panel->view_.get();
  panel->window_ = windows.makePanel(size, [view, size](platform::Canvas& canvas) {
    view->draw(canvas, {0, 0, size.width, size.height});
  });
  if (!panel->window_) return nullptr;
  platform::DrawnWindow* window = panel->window_.get();
  view->setOnNeedsDisplay([window] { window->setNeedsDisplay(); });
  return panel;
}

void PointerPanel::place(Point at, double height, platform::WindowOrdering ordering, uint32_t relativeTo) {
  const platform::Rect frame = window_->frame();
  const Point origin = PointerMotion::windowOrigin(at, height, {frame.width, frame.height}, PointerView::hotspot);
  if (!(Point{frame.x, frame.y} == origin)) window_->setFrameOrigin(origin);
  if (!windowID_) {
    const std::optional<uint32_t> number = window_->windowNumber();
    if (number && *number >= 1) {
      windowID_ = number;
      window_->order(ordering, relativeTo);
    }
  }
}

void PointerPanel::close() {
  window_->order(platform::WindowOrdering::out, 0);
  window_->close();
}

}  // namespace velm::input
