// One page-scroll request of an "act" step: a direction, 1 to 10 viewport-sized pages, and
// where it is aimed. Runs on the window worker queue like every step.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "computer-use/input/scroll_direction.hpp"
#include "computer-use/input/window_input.hpp"
#include "platform/geometry.hpp"

namespace velm::input {

struct PageScroll {
  // A point in window coordinates, or the number of an element of the window's last tree read.
  class Target {
   public:
    [[nodiscard]] static Target atPoint(platform::Point point) { return Target(point); }
    [[nodiscard]] static Target atElement(int64_t element) { return Target(element); }
    // The point of a point target, else null.
    [[nodiscard]] const platform::Point* point() const { return std::get_if<platform::Point>(&value_); }
    // The element number of an element target, else none.
    [[nodiscard]] std::optional<int64_t> element() const {
      if (const int64_t* number = std::get_if<int64_t>(&value_)) return *number;
      return std::nullopt;
    }
    friend bool operator==(const Target&, const Target&) = default;

   private:
    explicit Target(std::variant<platform::Point, int64_t> value) : value_(value) {}
    std::variant<platform::Point, int64_t> value_;
  };

  // Where and how far one page scrolls: the point (window coordinates) and the size of the
  // viewport that scrolls there.
  struct Resolved {
    platform::Point point;
    platform::Size viewport;
  };
  using Resolve = std::function<Resolved(const Target&)>;
  using Send = std::function<void(const WindowInput&)>;

  ScrollDirection direction;
  int pages;  // 1 to 10 once decoded
  Target target;

  // The accessibility page actions and the direction each scrolls: "AXScrollDownByPage" and
  // its three siblings.
  [[nodiscard]] static const std::map<std::string, ScrollDirection, std::less<>>& accessibilityActions();

  // For each page in turn: resolves the target anew (so each page sees the viewport as the
  // previous page left it), builds one scroll with WindowInput::scrollAt and sends it. The
  // first failure of either closure, or "invalid_value" from the scroll, ends the loop and is
  // thrown on; pages already sent stay sent.
  void run(const Resolve& resolve, const Send& send) const;

  friend bool operator==(const PageScroll&, const PageScroll&) = default;
};

}  // namespace velm::input
