#include "computer-use/input/page_scroll.hpp"

namespace velm::input {

const std::map<std::string, ScrollDirection, std::less<>>& PageScroll::accessibilityActions() {
  static const std::map<std::string, ScrollDirection, std::less<>> table{
      {"AXScrollDownByPage", ScrollDirection::down},
      {"AXScrollUpByPage", ScrollDirection::up},
      {"AXScrollLeftByPage", ScrollDirection::left},
      {"AXScrollRightByPage", ScrollDirection::right},
  };
  return table;
}

void PageScroll::run(const Resolve& resolve, const Send& send) const {
  for (int page = 0; page < pages; ++page) {
    const Resolved resolved = resolve(target);
    send(WindowInput::scrollAt(resolved.point, direction, resolved.viewport));
  }
}

}  // namespace velm::input
