#include "quick-start/overlay_view.hpp"

#include <algorithm>
#include <cmath>

namespace velm::quickstart {
namespace {

Values pathValues(const platform::RoundedRect& r) {
  return {r.rect.x, r.rect.y, r.rect.width, r.rect.height, r.radius};
}

std::optional<platform::RoundedRect> pathOf(const Values& v) {
  if (v.size() != 5) return std::nullopt;
  return platform::RoundedRect{{v[0], v[1], v[2], v[3]}, v[4]};
}

platform::OverlayColor color(Rgba c, double alpha) { return {c.red, c.green, c.blue, alpha}; }

}  // namespace

OverlayView::OverlayView(platform::Rect frame, Environment environment)
    : bounds_{0, 0, frame.width, frame.height}, env_(std::move(environment)) {}

double OverlayView::cornerRadius(const platform::Rect& rect) {
  return std::max(std::min({4.0, rect.width / 2 - 0.01, rect.height / 2 - 0.01}), 0.5);
}

platform::RoundedRect OverlayView::rounded(const platform::Rect& rect) {
  return {rect, cornerRadius(rect)};
}

void OverlayView::show(std::optional<platform::Rect> rect, Rgba c, const std::string& text,
                       bool animated) {
  const double now = env_.now();
  if (rect && rect->intersects(bounds_)) {
    const bool glide = animated && shown_.has_value() && !env_.reduceMotion();
    shown_ = rect;
    boxStroke_ = c;
    boxStrokeSet_ = true;
    boxFill_ = {c.red, c.green, c.blue, 0.1};
    boxHidden_ = false;

    const platform::Size measured = env_.measure ? env_.measure(text) : platform::Size{};
    const double height = std::ceil(measured.height) + 6;
    const double width = std::min(bounds_.width - 16, std::ceil(measured.width) + 16);
    double y = rect->minY() - height - 6;
    if (y < bounds_.minY() + 4) {
      y = rect->maxY() + 6;
      if (y + height > bounds_.maxY() - 4) y = rect->minY() + 6;
    }
    const double x = std::min(bounds_.maxX() - width - 8, std::max(rect->minX(), bounds_.minX() + 8));
    captionText_ = text;
    captionHidden_ = text.empty();
    captionSize_ = {width, height};
    const Values centre{x + width / 2, y + height / 2};
    const Values path = pathValues(rounded(*rect));
    if (glide) {
      boxPath_.glide(path, now, glideTime, curve);
      dimPath_.glide(path, now, glideTime, curve);
      captionPosition_.glide(centre, now, glideTime, curve);
    } else {
      boxPath_.removeAnimation();
      dimPath_.removeAnimation();
      dimOpacity_.removeAnimation();
      captionPosition_.removeAnimation();
      boxPath_.setModel(path);
      dimPath_.setModel(path);
      captionPosition_.setModel(centre);
    }
    return;
  }
  shown_.reset();
  boxHidden_ = true;
  captionHidden_ = true;
  dimPath_.removeAnimation();
  dimOpacity_.removeAnimation();
  dimPath_.setModel({});
}

void OverlayView::placeBadge(std::optional<platform::Point> point) {
  if (!point) {
    badgeHidden_ = true;
    return;
  }
  badgePosition_ = {point->x + 12, point->y - 16};
  badgeHidden_ = false;
}

void OverlayView::picked(std::optional<platform::Rect> rect) {
  const double now = env_.now();
  badgeHidden_ = true;
  captionHidden_ = true;
  dimOpacity_.setModel({0});
  Animation fade;
  fade.begin = now;
  fade.duration = 0.15;
  fade.from = {1};
  fade.to = {0};
  dimOpacity_.add(fade);
  if (rect && rect->intersects(bounds_)) {
    const Rgba c = boxStrokeSet_ ? boxStroke_ : velmOrange;
    // show() keeps the fade: only a blank-to-candidate change resets the dimming.
    const auto opacity = dimOpacity_;
    show(rect, c, "", true);
    dimOpacity_ = opacity;
    sweepPath_ = rounded(*rect);
    Animation end;
    end.begin = now;
    end.duration = sweepTime;
    end.timing = CubicTiming::easeInEaseOut();
    end.values = {{0}, {1}, {1}};
    end.keyTimes = {0, 0.7, 1};
    Animation start = end;
    start.values = {{0}, {0}, {1}};
    start.keyTimes = {0, 0.3, 1};
    sweepEnd_.add(end);
    sweepStart_.add(start);
    return;
  }
  shown_.reset();
  boxHidden_ = true;
  captionHidden_ = true;
  dimOpacity_.removeAnimation();
  dimPath_.removeAnimation();
  dimPath_.setModel({});
}

platform::Rect OverlayView::captionFrame() const {
  const Values& c = captionPosition_.model();
  return {c[0] - captionSize_.width / 2, c[1] - captionSize_.height / 2, captionSize_.width,
          captionSize_.height};
}

bool OverlayView::animating(double time) const {
  return dimPath_.animating(time) || dimOpacity_.animating(time) || boxPath_.animating(time) ||
         captionPosition_.animating(time) || sweepStart_.animating(time) ||
         sweepEnd_.animating(time);
}

platform::OverlayFrame OverlayView::frame(double time) const {
  platform::OverlayFrame f;
  f.dimColor = {0, 0, 0, 0.12};
  f.dimOpacity = dimOpacity_.presentation(time).at(0);
  f.hole = pathOf(dimPath_.presentation(time));
  if (!boxHidden_) {
    f.box = pathOf(boxPath_.presentation(time));
    f.boxStroke = color(boxStroke_, boxStroke_.alpha);
    f.boxFill = color(boxFill_, boxFill_.alpha);
  }
  if (sweepPath_ && sweepEnd_.animating(time)) {
    f.sweep = sweepPath_;
    f.sweepStart = sweepStart_.presentation(time).at(0);
    f.sweepEnd = sweepEnd_.presentation(time).at(0);
  }
  if (!captionHidden_) {
    const Values c = captionPosition_.presentation(time);
    f.caption = platform::Rect{c[0] - captionSize_.width / 2, c[1] - captionSize_.height / 2,
                               captionSize_.width, captionSize_.height};
    f.captionText = captionText_;
  }
  if (!badgeHidden_) f.badge = badgePosition_;
  return f;
}

template <typename Call>
void OverlayView::tell(Call call) {
  if (auto mode = mode_.lock(); mode && *mode) call(**mode);
}

void OverlayView::mouseMoved() { tell([](OverlayEventSink& m) { m.moved(); }); }
void OverlayView::leftMouseDown() { tell([](OverlayEventSink& m) { m.down(); }); }
void OverlayView::mouseDragged() { tell([](OverlayEventSink& m) { m.dragged(); }); }
void OverlayView::leftMouseUp() { tell([](OverlayEventSink& m) { m.up(); }); }
void OverlayView::rightMouseDown() { tell([](OverlayEventSink& m) { m.cancel(); }); }
void OverlayView::keyDown(bool escape) {
  if (escape) tell([](OverlayEventSink& m) { m.cancel(); });
}

}  // namespace velm::quickstart
