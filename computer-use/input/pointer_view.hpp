// How the virtual pointer looks: the arrow, the ring of a held button, the press rings and
// the scroll chevron, drawn by PointerView onto a canvas; and PointerPanel, the borderless,
// click-through window that holds one view and is placed so that the view's hotspot sits on
// a screen point.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "computer-use/input/pointer_animation.hpp"
#include "platform/canvas.hpp"
#include "platform/drawn_window.hpp"

namespace velm::input {

class PointerView {
 public:
  // The view of the arrow, and the view of a press or scroll cue.
  static constexpr platform::Size cursorSize{80, 80};
  static constexpr platform::Size effectSize{72, 72};
  // The point of the view, from its top-left corner, that sits on the pointer's screen
  // point: the arrow's tip and the centre of the cues.
  static constexpr platform::Point hotspot{34, 34};
  // The arrow's outline relative to the hotspot, y downward, its tip on the hotspot.
  [[nodiscard]] static const platform::CanvasPath& arrow();
  // The arrow's drop shadow; its offset points down the view (y downward).
  [[nodiscard]] static platform::Shadow arrowShadow();
  static constexpr platform::Color arrowGradientFrom{0.55, 0.57, 0.64, 1};
  static constexpr platform::Color arrowGradientTo{0.32, 0.33, 0.38, 1};
  static constexpr platform::Color arrowFill{0.42, 0.42, 0.42, 1};
  static constexpr platform::Color arrowOutline{0.98, 0.98, 0.98, 1};
  // The system blue of the cues, at full alpha.
  static constexpr platform::Color cueColor{0, 122.0 / 255, 1, 1};

  PointerView(platform::Size size, bool showsCursor) : size_(size), showsCursor_(showsCursor) {}

  [[nodiscard]] bool showsCursor() const { return showsCursor_; }
  [[nodiscard]] platform::Size size() const { return size_; }
  [[nodiscard]] const std::optional<PointerAnimation::Cue>& cue() const { return cue_; }
  [[nodiscard]] bool reduceMotion() const { return reduceMotion_; }
  // Each setter asks for a redraw (through onNeedsDisplay) only when the value changes.
  void setCue(const std::optional<PointerAnimation::Cue>& cue);
  void setReduceMotion(bool reduceMotion);
  void setOnNeedsDisplay(std::function<void()> onNeedsDisplay) { onNeedsDisplay_ = std::move(onNeedsDisplay); }

  // Paints the cue, then the arrow over it, on a canvas of the view's size.
  void draw(platform::Canvas& canvas, const platform::Rect& dirty) const;

 private:
  void needsDisplay() const {
    if (onNeedsDisplay_) onNeedsDisplay_();
  }

  platform::Size size_;
  bool showsCursor_;
  std::optional<PointerAnimation::Cue> cue_;
  bool reduceMotion_ = false;
  std::function<void()> onNeedsDisplay_;
};

class PointerPanel {
 public:
  // A panel of `size` holding a view that draws the arrow or not; null when the window
  // system gives no window.
  [[nodiscard]] static std::unique_ptr<PointerPanel> make(platform::DrawnWindows& windows, platform::Size size,
                                                          bool showsCursor);

  [[nodiscard]] PointerView& view() { return *view_; }
  [[nodiscard]] platform::DrawnWindow& window() { return *window_; }
  // The panel's window number, learnt at its first placement.
  [[nodiscard]] std::optional<uint32_t> windowID() const { return windowID_; }

  // Moves the panel so that its hotspot lies on the screen point `at` (flipped with the main
  // display's `height`); at the first placement also orders it relative to `relativeTo`.
  // Moves it only when its origin changes; later orderings are the caller's.
  void place(platform::Point at, double height, platform::WindowOrdering ordering, uint32_t relativeTo);
  // Takes the panel off screen and closes its window.
  void close();

 private:
  PointerPanel() = default;
  std::unique_ptr<PointerView> view_;
  std::unique_ptr<platform::DrawnWindow> window_;  // destroyed before the view it draws
  std::optional<uint32_t> windowID_;
};

}  // namespace velm::input
