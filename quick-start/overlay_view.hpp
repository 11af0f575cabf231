// The scene of one pick-mode overlay: the dimming with its hole, the candidate's outline,
// the caption, the badge beside the pointer and the final sweep, as layers with model
// values and animations. The window draws frame(now); the tests read it at chosen times.
// Geometry is the view's own: points, origin at the bottom left of its screen, y up.
// Main queue only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/geometry.hpp"
#include "platform/pick_overlay_window.hpp"
#include "quick-start/layer_animation.hpp"
#include "quick-start/panel_controls.hpp"

namespace velm::quickstart {

// Where an overlay's events go (pick mode).
class OverlayEventSink {
 public:
  virtual ~OverlayEventSink() = default;
  virtual void moved() = 0;
  virtual void down() = 0;
  virtual void dragged() = 0;
  virtual void up() = 0;
  virtual void cancel() = 0;
};

class OverlayView final : public platform::OverlayEvents {
 public:
  static constexpr double glideTime = 0.15;
  static constexpr double sweepTime = 0.6;
  static constexpr CubicTiming curve{0.22, 1, 0.36, 1};
  static constexpr double captionFontSize = 12;

  struct Environment {
    // The size of a caption text in the caption font (12 points, medium).
    std::function<platform::Size(const std::string&)> measure;
    std::function<double()> now;
    std::function<bool()> reduceMotion;
  };

  OverlayView(platform::Rect frame, Environment environment);

  // The sink that receives the events; none once pick mode is gone.
  void setMode(std::weak_ptr<OverlayEventSink*> mode) { mode_ = std::move(mode); }

  // Shows the candidate (in the view's coordinates), or clears it with none.
  void show(std::optional<platform::Rect> rect, Rgba color, const std::string& text, bool animated);
  // Plays the final animation on the picked rectangle.
  void picked(std::optional<platform::Rect> rect);
  // Puts the badge's top-left corner 12 right and 16 below the point, or hides it.
  void placeBadge(std::optional<platform::Point> point);

  // The rounded rectangle of a candidate: corner radius 4, less for small ones, never
  // below 0.5.
  [[nodiscard]] static platform::RoundedRect rounded(const platform::Rect& rect);
  [[nodiscard]] static double cornerRadius(const platform::Rect& rect);

  // What is on screen at `time`.
  [[nodiscard]] platform::OverlayFrame frame(double time) const;
  [[nodiscard]] bool animating(double time) const;
  [[nodiscard]] const std::optional<platform::Rect>& shown() const { return shown_; }
  // The caption's model frame and whether it is hidden.
  [[nodiscard]] platform::Rect captionFrame() const;
  [[nodiscard]] bool captionHidden() const { return captionHidden_; }
  [[nodiscard]] bool boxHidden() const { return boxHidden_; }
  [[nodiscard]] const AnimatedProperty& boxPath() const { return boxPath_; }
  [[nodiscard]] const AnimatedProperty& dimPath() const { return dimPath_; }
  [[nodiscard]] const AnimatedProperty& dimOpacity() const { return dimOpacity_; }

  // platform::OverlayEvents
  void mouseMoved() override;
  void leftMouseDown() override;
  void mouseDragged() override;
  void leftMouseUp() override;
  void rightMouseDown() override;
  void keyDown(bool escape) override;

 private:
  template <typename Call>
  void tell(Call call);

  const platform::Rect bounds_;
  Environment env_;
  std::weak_ptr<OverlayEventSink*> mode_;
  std::optional<platform::Rect> shown_;

  // The dim's hole as a rounded rectangle (x, y, w, h, radius); empty: no hole.
  AnimatedProperty dimPath_;
  AnimatedProperty dimOpacity_{{1}};
  bool boxHidden_ = true;
  Rgba boxStroke_;
  Rgba boxFill_;
  bool boxStrokeSet_ = false;
  AnimatedProperty boxPath_;
  AnimatedProperty sweepStart_{{0}};
  AnimatedProperty sweepEnd_{{0}};
  std::optional<platform::RoundedRect> sweepPath_;
  bool captionHidden_ = true;
  std::string captionText_;
  AnimatedProperty captionPosition_{{0, 0}};
  platform::Size captionSize_;
  bool badgeHidden_ = true;
  platform::Point badgePosition_;
};

}  // namespace velm::quickstart
