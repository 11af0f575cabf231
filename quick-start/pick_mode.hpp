// Pick mode: overlays on every screen, hover reads that follow the pointer (one in flight,
// the newest position wins), a click or a drag that picks, Escape or the right button that
// cancels. Owned by the panel controller; every field and view lives on the main queue,
// reads run on the serial reader queue, and every closure holds pick mode weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.hpp"
#include "platform/panel_workspace.hpp"
#include "platform/pick_overlay_window.hpp"
#include "quick-start/overlay_view.hpp"
#include "quick-start/pick.hpp"
#include "quick-start/quick_start.hpp"

namespace velm::quickstart {

// The reads pick mode makes (the pick reader in the program). Reader queue.
class PickSource {
 public:
  virtual ~PickSource() = default;
  [[nodiscard]] virtual std::optional<Pick> element(platform::Point point, bool full,
                                                    const std::function<void(int32_t)>& before) = 0;
  [[nodiscard]] virtual Pick area(const platform::Rect& rect, const std::string& label) = 0;
};

// The accessibility switch (ManualAccessibility in the program). Reader queue.
class AccessibilitySwitch {
 public:
  virtual ~AccessibilitySwitch() = default;
  virtual bool ensure(int32_t pid) = 0;
  virtual void restore() = 0;
};

class PickMode final : public PickModeControl, public OverlayEventSink {
 public:
  static constexpr double dragDistance = 4;
  static constexpr double smallestArea = 8;
  // The re-hovers after an application's accessibility was switched on.
  static constexpr double rehovers[] = {0.25, 0.8, 1.6, 3.0};
  // The final animation's length plus a little, after which the overlays go.
  static constexpr double removal = 0.7;

  struct Queues {
    std::function<void(platform::Work)> reader;
    std::function<void(platform::Work)> main;
    std::function<void(double seconds, platform::Work)> mainAfter;
  };

  struct Services {
    std::shared_ptr<PickSource> source;
    std::shared_ptr<AccessibilitySwitch> manual;
    platform::PanelWorkspace& workspace;
    platform::PickOverlayWindows& windows;
    Queues queues;
    OverlayView::Environment view;
  };

  explicit PickMode(Services services);
  ~PickMode() override;

  // PickModeControl
  void start() override;
  void end() override;
  [[nodiscard]] bool active() const override { return active_; }
  void setTexts(std::string cantPick, std::string areaLabel) override;
  [[nodiscard]] bool hasMark() const override { return mark_.has_value(); }
  void setMark(const std::string& logoPath) override { mark_ = logoPath; }
  void setCallbacks(std::function<void(const Pick&)> onPicked, std::function<void()> onCancel) override;

  // OverlayEventSink
  void moved() override;
  void down() override;
  void dragged() override;
  void up() override;
  void cancel() override;

  // Queues the accessibility restore on the reader queue and waits for it, at most
  // `limit`; any thread. For the end of the program.
  void restoreAndWait(platform::Duration limit);

  // State, for the tests.
  [[nodiscard]] size_t overlayCount() const { return overlays_.size(); }
  [[nodiscard]] size_t leavingCount() const { return leaving_.size(); }
  [[nodiscard]] const std::optional<Pick>& hovered() const { return hovered_; }
  [[nodiscard]] bool hovering() const { return hovering_; }
  [[nodiscard]] bool choosing() const { return choosing_; }
  [[nodiscard]] const std::optional<platform::Rect>& dragRect() const { return dragRect_; }
  [[nodiscard]] const OverlayView& view(size_t index) const { return *overlays_.at(index)->view; }

  // The size text of an area: rounded width, " × ", rounded height.
  [[nodiscard]] static std::string sizeText(const platform::Rect& area);

 private:
  struct Overlay {
    // Declared first so that it outlives the window that draws it.
    std::unique_ptr<OverlayView> view;
    std::unique_ptr<platform::PickOverlayWindow> window;
  };

  void stop();
  void finish(const Pick& pick);
  void hoverNext();
  void hovered(std::optional<Pick> result, bool switched);
  void chosen(std::optional<Pick> result);
  void redraw(bool animated);
  void placeBadge();
  [[nodiscard]] platform::Point mouse() const;
  [[nodiscard]] double primary() const;

  std::shared_ptr<PickSource> source_;
  std::shared_ptr<AccessibilitySwitch> manual_;
  platform::PanelWorkspace& workspace_;
  platform::PickOverlayWindows& windows_;
  Queues queues_;
  OverlayView::Environment viewEnvironment_;

  std::string cantPick_ = "Can't pick from {app}";
  std::string areaLabel_ = "Area {size}";
  std::optional<std::string> mark_;
  std::function<void(const Pick&)> onPicked_;
  std::function<void()> onCancel_;
  bool active_ = false;
  std::vector<std::shared_ptr<Overlay>> overlays_;
  std::vector<std::shared_ptr<Overlay>> leaving_;
  std::optional<Pick> hovered_;
  std::optional<platform::Point> pending_;
  bool hovering_ = false;
  bool choosing_ = false;
  std::optional<platform::Point> dragStart_;
  std::optional<platform::Rect> dragRect_;
  // What the closures hold weakly; reset first in the destructor.
  std::shared_ptr<PickMode*> self_;
  std::shared_ptr<OverlayEventSink*> sink_;
};

}  // namespace velm::quickstart
