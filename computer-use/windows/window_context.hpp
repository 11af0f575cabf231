// What a window binding stores: the window as matched when it was bound, the content filter
// its capture stream uses, and the element numbering and element table of its reads.
#pragma once

#include <memory>

#include "computer-use/windows/element_numbers.hpp"
#include "computer-use/windows/window_elements.hpp"
#include "computer-use/windows/window_match.hpp"
#include "platform/screen_capture.hpp"

namespace velm::windows {

// Worker queue only. The match is never refreshed: re-identification starts from it and
// hands back a fresh copy; a capture restart replaces only the filter.
struct WindowContext {
  WindowMatch match;
  platform::ContentFilter filter;
  // The application binding's, shared by all its windows.
  std::shared_ptr<ElementNumbers> numbers;
  std::shared_ptr<WindowElements> elements;
};

}  // namespace velm::windows
