#include "computer-use/input/scroll_direction.hpp"

namespace velm::input {

std::optional<ScrollDirection> scrollDirection(std::string_view raw) {
  if (raw == "up") return ScrollDirection::up;
  if (raw == "down") return ScrollDirection::down;
  if (raw == "left") return ScrollDirection::left;
  if (raw == "right") return ScrollDirection::right;
  return std::nullopt;
}

std::string_view rawValue(ScrollDirection direction) {
  switch (direction) {
    case ScrollDirection::up: return "up";
    case ScrollDirection::down: return "down";
    case ScrollDirection::left: return "left";
    case ScrollDirection::right: return "right";
  }
  return "up";  // unreachable: every enumerator is handled above
}

}  // namespace velm::input
