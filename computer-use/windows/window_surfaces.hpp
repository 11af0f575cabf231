// The surfaces of one bound window: the window itself, its application's menu bar and the
// popups that belong to it (its sheets, its menus and popovers, the list of an open pop-up
// button or combo box). They answer which elements belong to the window, which ancestors
// clip an element, and where a page scroll is sent.
//
// Generic over the element type so its rules run on plain values in tests; the agent uses
// it with accessibility elements (built by Windows::surfaces). A value is a snapshot made
// for one step on the worker queue; its stored callbacks still query the live application.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "computer-use/common/failure.hpp"
#include "computer-use/input/page_scroll.hpp"
#include "computer-use/windows/accessibility_helpers.hpp"
#include "computer-use/windows/element_set.hpp"
#include "platform/geometry.hpp"

namespace velm::windows {

// Role names that the surfaces rules compare.
inline constexpr std::string_view kAXWindowRole = "AXWindow";
inline constexpr std::string_view kAXSheetRole = "AXSheet";
inline constexpr std::string_view kAXMenuRole = "AXMenu";
inline constexpr std::string_view kAXPopoverRole = "AXPopover";
inline constexpr std::string_view kAXScrollAreaRole = "AXScrollArea";

// Where a page scroll is sent (screen points) and the size of the viewport it scrolls.
struct ScrollAim {
  platform::Point point;
  platform::Size viewport;
  friend bool operator==(const ScrollAim&, const ScrollAim&) = default;
};

template <typename Element, typename Hash = std::hash<Element>>
class WindowSurfaces {
 public:
  using Set = ElementSet<Element, Hash>;
  using Owns = std::function<bool(const Element&)>;
  using Related = std::function<std::optional<Element>(const Element&)>;
  using Role = std::function<std::optional<std::string>(const Element&)>;
  using Modal = std::function<bool(const Element&)>;
  using Bounds = std::function<std::optional<platform::Rect>(const Element&)>;

  static constexpr size_t ancestryLimit = 32;

  // `candidates`, `main`, `focused`, `modal`, `attached` and `lists` only decide the popups
  // and are not kept. Never fails; every unanswered question counts as no.
  WindowSurfaces(Element window, std::optional<Element> menuBar,
                 const std::vector<Element>& candidates, const std::optional<Element>& main,
                 const std::optional<Element>& focused, Owns owns, Related parent,
                 Related windowOf, Role role, const Modal& modal, const Set& attached,
                 const Set& lists = {})
      : window_(std::move(window)),
        owns_(std::move(owns)),
        parent_(std::move(parent)),
        windowOf_(std::move(windowOf)),
        role_(std::move(role)) {
    if (menuBar && owns_(*menuBar)) menuBar_ = std::move(menuBar);
    HashIndex considered;
    considered.reserve(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
      const Element& candidate = candidates[i];
      const bool first = considered.insert(Hash{}(candidate), i, [&](size_t at) {
        return candidates[at] == candidate;
      });
      if (first && isPopupOfWindow(candidate, main, focused, modal, attached, lists)) {
        popups_.insert(candidate);
      }
    }
  }

  [[nodiscard]] const Element& window() const { return window_; }
  [[nodiscard]] const std::optional<Element>& menuBar() const { return menuBar_; }
  [[nodiscard]] const std::vector<Element>& popups() const { return popups_.elements(); }

  // "AXMenu", "AXSheet" and "AXPopover".
  [[nodiscard]] static bool isPopup(const std::optional<std::string>& role) {
    return role && (*role == kAXMenuRole || *role == kAXSheetRole || *role == kAXPopoverRole);
  }

  // The element, its parent, its parent's parent...: owned elements only, each once, at
  // most 32; empty when `owns` rejects the element itself.
  [[nodiscard]] static std::vector<Element> ancestry(const Element& element, const Related& parent,
                                                     const Owns& owns) {
    std::vector<Element> list;
    std::optional<Element> current = element;
    while (current && list.size() < ancestryLimit && owns(*current)) {
      for (const Element& seen : list) {
        if (seen == *current) return list;
      }
      list.push_back(*current);
      current = parent(*current);
    }
    return list;
  }

  [[nodiscard]] bool isSurface(const Element& element) const {
    return element == window_ || (menuBar_ && element == *menuBar_) || isPopupElement(element);
  }
  [[nodiscard]] bool isPopupElement(const Element& element) const {
    return popups_.contains(element);
  }

  // Whether the element belongs to the window: it is a surface, reports the window or a
  // popup as its window, or has a surface among its ancestors.
  [[nodiscard]] bool contains(const Element& element) const {
    if (!owns_(element)) return false;
    if (isSurface(element)) return true;
    if (const std::optional<Element> window = windowOf_(element)) {
      if (*window == window_ || isPopupElement(*window)) return true;
    }
    for (const Element& ancestor : ancestry(element, parent_, owns_)) {
      if (isSurface(ancestor)) return true;
    }
    return false;
  }

  // The element's ancestors up to its first surface, or, for an element that reports a
  // popup as its window without passing through one, those of its leading ancestors that
  // stay in that popup followed by the popup.
  [[nodiscard]] std::vector<Element> scrollPath(const Element& element) const {
    std::vector<Element> path;
    bool holdsPopup = false;
    for (Element& ancestor : ancestry(element, parent_, owns_)) {
      const bool surface = isSurface(ancestor);
      holdsPopup = holdsPopup || isPopupElement(ancestor);
      path.push_back(std::move(ancestor));
      if (surface) break;
    }
    if (popups_.empty()) return path;
    const std::optional<Element> popup = windowOf_(element);
    if (!popup || !isPopupElement(*popup) || holdsPopup) return path;
    std::vector<Element> kept;
    for (Element& y : path) {
      if (y == window_ || (menuBar_ && y == *menuBar_)) break;
      if (!(y == element)) {
        const std::optional<Element> window = windowOf_(y);
        if (window && !(*window == *popup)) break;
      }
      kept.push_back(std::move(y));
    }
    kept.push_back(*popup);
    return kept;
  }

  // The first element's frame clipped by the surfaces and scroll areas after it on the
  // path. Fails with "element_unavailable" for an empty path, a first element without a
  // frame, or a popup on the path without one.
  [[nodiscard]] platform::Rect clippedFrame(const std::vector<Element>& path,
                                            const Bounds& bounds) const {
    if (path.empty()) throw link::Failure("element_unavailable");
    std::optional<platform::Rect> first = bounds(path.front());
    if (!first) throw link::Failure("element_unavailable");
    platform::Rect frame = *first;
    for (size_t i = 1; i < path.size(); ++i) {
      const Element& y = path[i];
      if (!isSurface(y)) {
        const std::optional<std::string> role = role_(y);
        if (!role || *role != kAXScrollAreaRole) continue;
      }
      if (const std::optional<platform::Rect> clip = bounds(y)) {
        const platform::Rect shared = frame.intersection(*clip);
        if (!shared.isEmpty()) frame = shared;
      } else if (isPopupElement(y)) {
        throw link::Failure("element_unavailable");
      }
    }
    return frame;
  }

  // The surface through which `target` is scrolled when the pointer is over `hit`; absent
  // when the hit does not lead to the target.
  [[nodiscard]] std::optional<Element> scrollSurface(const std::optional<Element>& hit,
                                                     const Element& target) const {
    if (!hit || !contains(*hit) || !contains(target)) return std::nullopt;
    const std::vector<Element> path = scrollPath(*hit);
    bool onPath = false;
    for (const Element& y : path) onPath = onPath || y == target;
    if (!onPath) return std::nullopt;
    const std::optional<Element> hitWindow = windowOf_(*hit);
    if (hitWindow && !(*hitWindow == target)) {
      const std::optional<Element> targetWindow = windowOf_(target);
      if (targetWindow && !(*targetWindow == *hitWindow)) return std::nullopt;
    }
    for (const Element& y : path) {
      if (isSurface(y)) return y;
    }
    if (hitWindow && isSurface(*hitWindow)) return hitWindow;
    return std::nullopt;
  }

  // The callbacks a page scroll supplies: the surfaces and the numbered element of the
  // last tree read; the application's hit test at a screen point (status and element);
  // the surfaces built near the hit and the frame of the window that receives pointer
  // events at the point; and whether an element scrolls along the scroll's direction.
  using ElementOf = std::function<std::pair<WindowSurfaces, Element>(int64_t number)>;
  using HitAt = std::function<std::pair<int32_t, std::optional<Element>>(platform::Point)>;
  using SurfaceAt = std::function<std::pair<WindowSurfaces, platform::Rect>(
      platform::Point, const std::optional<Element>& hit)>;
  using Scrollable = std::function<bool(const Element&)>;

  // Where a page scroll aimed at `target` (a point from the window's top-left corner, or an
  // element number) is sent, and the viewport it scrolls. Fails with "element_unavailable"
  // when no usable viewport holds the point, with "window_occluded" when another part of
  // the application covers an element's centre, and with the callbacks' failures.
  [[nodiscard]] static ScrollAim scrollTarget(const input::PageScroll::Target& target,
                                              const platform::Rect& windowFrame,
                                              const ElementOf& element, const HitAt& hitAt,
                                              const SurfaceAt& surfaceAt, const Bounds& bounds,
                                              const Scrollable& scrollable) {
    constexpr int32_t cannotComplete = -25204;
    constexpr int32_t noValue = -25212;
    constexpr int32_t notImplemented = -25208;
    platform::Point point;
    std::optional<Element> targetElement;
    if (const std::optional<int64_t> number = target.element()) {
      auto [surfaces, el] = element(*number);
      const std::vector<Element> path = surfaces.scrollPath(el);
      platform::Rect frame = surfaces.clippedFrame(path, bounds);
      if (!surfaces.isPopupElement(path.back())) frame = frame.intersection(windowFrame);
      if (!validBounds(frame)) throw link::Failure("element_unavailable");
      point = {frame.midX(), frame.midY()};
      targetElement = std::move(el);
    } else {
      const platform::Point offset = *target.point();
      point = {windowFrame.minX() + offset.x, windowFrame.minY() + offset.y};
    }

    auto [status, answer] = hitAt(point);
    const int32_t firstStatus = status;
    if (status == cannotComplete) std::tie(status, answer) = hitAt(point);
    std::optional<Element> hit;
    if (status == 0) hit = answer;

    const auto [surfaces, receiver] = surfaceAt(point, hit);
    if (status == 0 && hit && surfaces.contains(*hit)) {
      if (targetElement && !surfaces.scrollSurface(hit, *targetElement)) {
        throw link::Failure("window_occluded");
      }
      const std::vector<Element> path = surfaces.scrollPath(*hit);
      std::optional<size_t> chosen;
      for (size_t i = 0; i < path.size() && !chosen; ++i) {
        if (scrollable(path[i])) chosen = i;
      }
      if (!chosen) {
        for (size_t i = path.size(); i-- > 0;) {
          if (surfaces.isPopupElement(path[i])) {
            chosen = i;
            break;
          }
        }
      }
      platform::Rect viewport = receiver;
      if (chosen) {
        const std::vector<Element> rest(path.begin() + static_cast<std::ptrdiff_t>(*chosen),
                                        path.end());
        viewport = surfaces.clippedFrame(rest, bounds).intersection(receiver);
      }
      if (validBounds(viewport) && viewport.contains(point)) {
        return {point, {viewport.width, viewport.height}};
      }
      throw link::Failure("element_unavailable");
    }
    if (!targetElement && firstStatus != cannotComplete &&
        (status == 0 || status == noValue || status == notImplemented) &&
        validBounds(receiver) && receiver.contains(point)) {
      return {point, {receiver.width, receiver.height}};
    }
    throw link::Failure("element_unavailable");
  }

  [[nodiscard]] const Owns& owns() const { return owns_; }
  [[nodiscard]] const Related& parent() const { return parent_; }
  [[nodiscard]] const Related& windowOf() const { return windowOf_; }
  [[nodiscard]] const Role& role() const { return role_; }

 private:
  bool isPopupOfWindow(const Element& x, const std::optional<Element>& main,
                       const std::optional<Element>& focused, const Modal& modal,
                       const Set& attached, const Set& lists) const {
    if (!owns_(x)) return false;
    if (x == window_) return false;
    const bool modalX = modal(x);
    const std::optional<std::string> roleX = role_(x);
    if (!modalX && !isPopup(roleX) && !lists.contains(x)) return false;
    const auto isOrdinaryWindow = [&](const Element& y) {
      const std::optional<std::string> role = role_(y);
      return role && *role == kAXWindowRole && !modal(y);
    };
    for (const Element& y : ancestry(x, parent_, owns_)) {
      if (y == window_) return true;
      if (menuBar_ && y == *menuBar_) return true;
      if (!(y == x) && isOrdinaryWindow(y)) return false;  // anchored in another window
      if (const std::optional<Element> w = windowOf_(y); w && !(*w == x) && isOrdinaryWindow(*w)) {
        return *w == window_;
      }
    }
    if (attached.contains(x)) return true;
    if (modalX && roleX && *roleX == kAXWindowRole) return true;
    if (roleX && *roleX == kAXSheetRole) return false;
    if (focused && !(*focused == x) && isOrdinaryWindow(*focused)) return *focused == window_;
    if (main && *main == window_) return true;
    return focused && *focused == window_;
  }

  Element window_;
  std::optional<Element> menuBar_;
  Set popups_;  // in the order of the candidates they came from
  Owns owns_;
  Related parent_;
  Related windowOf_;
  Role role_;
};

}  // namespace velm::windows
