// The strict readers every accessibility read goes through: an attribute that fails, is
// missing or holds an unexpected type counts as absent, a list is used whole or not at
// all, and a frame counts only when validBounds accepts it.
//
// None of them sets a messaging time-out: each request runs under the one its caller set on
// the element. They keep no state; any thread (each request blocks until the application
// answers or the element's time-out passes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computer-use/input/scroll_direction.hpp"
#include "platform/accessibility.hpp"
#include "platform/geometry.hpp"

namespace velm::windows {

// The attribute's elements from index 0, at most `limit` of them, in the application's
// order; absent when the request fails, gives nothing, or gives any value that is not an
// element. A caller that must notice a cut list asks for one more than it keeps.
[[nodiscard]] std::optional<std::vector<platform::AXElement>> elements(
    const platform::Accessibility& ax, const platform::AXElement& element,
    std::string_view attribute, int64_t limit);

// The attribute's value when it is an element.
[[nodiscard]] std::optional<platform::AXElement> axElement(const platform::Accessibility& ax,
                                                           const platform::AXElement& element,
                                                           std::string_view attribute);

// The application's "AXFocusedWindow" when it is an element.
[[nodiscard]] std::optional<platform::AXElement> focusedRoot(
    const platform::Accessibility& ax, const platform::AXElement& application);

// The element's frame from "AXPosition" and "AXSize", read in one request; absent unless
// both are wrapped values of the right kinds and the frame passes validBounds.
[[nodiscard]] std::optional<platform::Rect> boundsOfElement(const platform::Accessibility& ax,
                                                            const platform::AXElement& element);

// A rectangle that is not null, empty or infinite, with width and height above 0 and
// finite edges, width and height.
[[nodiscard]] bool validBounds(const platform::Rect& rect);

// Whether something with this role and these scroll bars scrolls along `direction`: with
// any bar, only along the axis of a bar it has; without bars, when the role is
// "AXScrollArea".
[[nodiscard]] bool isScrollArea(const std::optional<std::string>& role, bool horizontalBar,
                                bool verticalBar, input::ScrollDirection direction);

// The same decision from one read of the element's "AXRole", "AXHorizontalScrollBar" and
// "AXVerticalScrollBar". Fails with "element_unavailable" when they cannot be read.
[[nodiscard]] bool isScrollArea(const platform::Accessibility& ax,
                                const platform::AXElement& element,
                                input::ScrollDirection direction);

// The same decision from a read of those three attributes that the caller made. Fails with
// "element_unavailable" when the read failed or its values are not a role string and two
// bars (an element, null, or an unsupported or empty attribute's error).
[[nodiscard]] bool isScrollArea(platform::AXError status,
                                const std::optional<std::vector<platform::AXValue>>& values,
                                input::ScrollDirection direction);

}  // namespace velm::windows
