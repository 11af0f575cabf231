// Drawn windows without a screen: each remembers its frame, alpha, stacking requests,
// redraw requests and whether it is closed, and can be drawn onto a recording canvas.
// Used from one queue at a time (the pointer's main queue, then the test after a sync).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/drawn_window.hpp"
#include "tests/sim/recording_canvas.hpp"

namespace velm::sim {

struct SimWindowState {
  uint32_t number = 0;
  platform::Size size;
  platform::Point origin;
  double alpha = 1;
  bool visible = false;
  bool closed = false;
  int originChanges = 0;
  int redrawRequests = 0;
  struct Order {
    platform::WindowOrdering ordering;
    uint32_t relativeTo;
    friend bool operator==(const Order&, const Order&) = default;
  };
  std::vector<Order> orders;
  std::function<void(platform::Canvas&)> draw;

  // The screen point (top-left space) under the window's point `offset` from its top-left
  // corner, given the main display's height.
  [[nodiscard]] platform::Point screenPoint(platform::Point offset, double mainDisplayHeight) const {
    return {origin.x + offset.x, mainDisplayHeight - origin.y - size.height + offset.y};
  }
  [[nodiscard]] RecordingCanvas drawn() const {
    RecordingCanvas canvas;
    if (draw) draw(canvas);
    return canvas;
  }
};

class SimDrawnWindows final : public platform::DrawnWindows {
 public:
  explicit SimDrawnWindows(double mainDisplayHeight = 900) : height_(mainDisplayHeight) {}

  std::unique_ptr<platform::DrawnWindow> makePanel(platform::Size size,
                                                   std::function<void(platform::Canvas&)> draw) override;
  double mainDisplayHeight() const override { return height_; }

  // Every window made so far, in order of creation; the states outlive the windows.
  std::vector<std::shared_ptr<SimWindowState>> windows;
  // Windows that are neither closed nor destroyed.
  [[nodiscard]] std::vector<std::shared_ptr<SimWindowState>> open() const;
  // When false, makePanel gives no window.
  bool canMake = true;

 private:
  double height_;
  uint32_t nextNumber_ = 9001;
};

}  // namespace velm::sim
