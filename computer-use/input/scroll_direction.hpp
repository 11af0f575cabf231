// The four directions of a page scroll, as the host names them on the wire.
#pragma once

#include <optional>
#include <string_view>

namespace velm::input {

enum class ScrollDirection { up, down, left, right };

// "up", "down", "left" or "right"; any other string (case matters) gives none.
[[nodiscard]] std::optional<ScrollDirection> scrollDirection(std::string_view rawValue);
[[nodiscard]] std::string_view rawValue(ScrollDirection direction);

// True for left and right: the axis whose scroll bar a scroll area needs for this direction.
[[nodiscard]] constexpr bool isHorizontal(ScrollDirection direction) {
  return direction == ScrollDirection::left || direction == ScrollDirection::right;
}

}  // namespace velm::input
