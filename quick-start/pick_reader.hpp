// Turns a screen point or a dragged rectangle into a Pick: the element, window or area the
// user points at in another application, read through the window list and accessibility.
// Secret-holding applications are never read. Every read that fails, times out or has an
// unexpected type counts as absent; nothing is reported.
//
// Every method runs on pick mode's reader queue, one read at a time, never on the main
// thread; a call blocks for its accessibility requests (each bounded by `timeout`) and for
// the one 50 ms retry. Points and rectangles are global top-left coordinates.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/accessibility.hpp"
#include "platform/desktop.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "quick-start/pick.hpp"

namespace velm::quickstart {

class PickReader {
 public:
  static constexpr float timeout = 0.25f;
  static constexpr size_t textBudget = 4000;
  static constexpr int controlDepth = 8;
  static constexpr int climbDepth = 40;
  static constexpr double smallestSide = 8.0;

  struct Services {
    const platform::Accessibility& accessibility;
    const platform::WindowServer& windowServer;
    const platform::Displays& displays;
    const platform::RunningApplications& applications;
    // Sleeps the 50 ms before the second look at a point.
    platform::Clock& clock;
    // This process: its windows are never hit.
    int32_t ownPID;
  };

  explicit PickReader(Services services) : s_(services) {}

  // The element under the point, or the window there when its application gives none.
  // `before` is called with a pid right before that application is first queried.
  [[nodiscard]] std::optional<Pick> element(platform::Point point, bool full,
                                            const std::function<void(int32_t)>& before = {}) const;
  // A dragged area, owned by the window under its centre; `label` is its caption.
  [[nodiscard]] Pick area(const platform::Rect& rect, const std::string& label) const;
  // The windows under the point, front to back, less this process's, transparent ones and
  // screen-wide overlays.
  [[nodiscard]] std::vector<WindowHit> windows(platform::Point point) const;
  [[nodiscard]] std::vector<platform::Rect> displayBounds() const;

  // What a pick at the hit element describes: a control around it, else the nearest
  // meaningful element or enclosing scroll area, web area or window.
  [[nodiscard]] std::optional<platform::AXElement> target(const platform::AXElement& hit) const;
  [[nodiscard]] bool meaningful(const platform::AXElement& element) const;
  [[nodiscard]] std::optional<Pick> read(const platform::AXElement& element,
                                         const std::string& appName, int32_t pid,
                                         bool full) const;
  // Gathers the visible text below `element` (depth first) and the secure fields' frames.
  void collect(const platform::AXElement& element, int depth, std::string& text, int& nodes,
               std::vector<platform::Rect>& secure) const;
  [[nodiscard]] std::optional<std::string> windowTitle(int32_t pid,
                                                       const platform::Rect& bounds) const;

  [[nodiscard]] static std::string summary(const std::string& appName,
                                           const std::string& elementName,
                                           const std::optional<std::string>& text);
  [[nodiscard]] static bool isWebURL(std::string_view text);
  [[nodiscard]] static bool says(const std::optional<std::string>& text);
  // The size text of an area: rounded width and height joined by `separator`.
  [[nodiscard]] static std::string sizeText(const platform::Rect& rect, std::string_view separator);

  // Attribute readers.
  [[nodiscard]] std::optional<platform::AXValue> attribute(const platform::AXElement& element,
                                                           std::string_view name) const;
  [[nodiscard]] std::optional<std::string> string(const platform::AXElement& element,
                                                  std::string_view name) const;
  [[nodiscard]] std::optional<platform::Rect> frame(const platform::AXElement& element) const;
  [[nodiscard]] std::optional<platform::AXElement> parent(const platform::AXElement& element) const;
  [[nodiscard]] std::vector<platform::AXElement> children(const platform::AXElement& element) const;
  [[nodiscard]] bool isSecure(const platform::AXElement& element) const;

 private:
  [[nodiscard]] platform::AXElement application(int32_t pid) const;

  Services s_;
};

}  // namespace velm::quickstart
