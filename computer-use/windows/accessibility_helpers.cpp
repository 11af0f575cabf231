#include "computer-use/windows/accessibility_helpers.hpp"

#include <algorithm>
#include <cmath>

#include "computer-use/common/failure.hpp"

namespace velm::windows {

using platform::AXElement;
using platform::AXValue;

std::optional<std::vector<AXElement>> elements(const platform::Accessibility& ax,
                                               const AXElement& element,
                                               std::string_view attribute, int64_t limit) {
  auto read = ax.copyAttributeValues(element, attribute, 0, limit);
  if (!read.succeeded()) return std::nullopt;
  std::vector<AXElement> list;
  list.reserve(std::min(read.value->size(), static_cast<size_t>(std::max<int64_t>(limit, 0))));
  for (AXValue& value : *read.value) {
    AXElement* entry = value.element();
    if (entry == nullptr) return std::nullopt;
    if (static_cast<int64_t>(list.size()) < limit) list.push_back(std::move(*entry));
  }
  return list;
}

std::optional<AXElement> axElement(const platform::Accessibility& ax, const AXElement& element,
                                   std::string_view attribute) {
  auto read = ax.copyAttributeValue(element, attribute);
  if (!read.succeeded()) return std::nullopt;
  if (AXElement* value = read.value->element()) return std::move(*value);
  return std::nullopt;
}

std::optional<AXElement> focusedRoot(const platform::Accessibility& ax,
                                     const AXElement& application) {
  return axElement(ax, application, "AXFocusedWindow");
}

std::optional<platform::Rect> boundsOfElement(const platform::Accessibility& ax,
                                              const AXElement& element) {
  const auto read = ax.copyMultipleAttributeValues(element, {"AXPosition", "AXSize"}, 0);
  if (!read.succeeded() || read.value->size() != 2) return std::nullopt;
  const AXValue& position = (*read.value)[0];
  const AXValue& size = (*read.value)[1];
  if (!position.wrappedType() || !size.wrappedType()) return std::nullopt;
  const auto point = position.point();
  const auto extent = size.size();
  if (!point || !extent) return std::nullopt;
  const platform::Rect frame{point->x, point->y, extent->width, extent->height};
  if (!validBounds(frame)) return std::nullopt;
  return frame;
}

bool validBounds(const platform::Rect& rect) {
  if (rect.isNull() || rect.isEmpty() || rect.isInfinite()) return false;
  if (!(rect.width > 0) || !(rect.height > 0)) return false;
  for (double edge : {rect.minX(), rect.minY(), rect.maxX(), rect.maxY(), rect.width,
                      rect.height}) {
    if (!std::isfinite(edge)) return false;
  }
  return true;
}

bool isScrollArea(const std::optional<std::string>& role, bool horizontalBar, bool verticalBar,
                  input::ScrollDirection direction) {
  if (horizontalBar || verticalBar) {
    return input::isHorizontal(direction) ? horizontalBar : verticalBar;
  }
  return role && *role == "AXScrollArea";
}

bool isScrollArea(const platform::Accessibility& ax, const AXElement& element,
                  input::ScrollDirection direction) {
  const auto read = ax.copyMultipleAttributeValues(
      element, {"AXRole", "AXHorizontalScrollBar", "AXVerticalScrollBar"}, 0);
  return isScrollArea(read.status, read.value, direction);
}

bool isScrollArea(platform::AXError status, const std::optional<std::vector<AXValue>>& values,
                  input::ScrollDirection direction) {
  const auto hasBar = [](const AXValue& value) {
    if (value.element()) return true;
    if (value.isNull()) return false;
    if (const auto code = value.error();
        code == platform::kAXErrorAttributeUnsupported || code == platform::kAXErrorNoValue) {
      return false;
    }
    throw link::Failure("element_unavailable");
  };
  if (status != platform::kAXErrorSuccess || !values || values->size() != 3) {
    throw link::Failure("element_unavailable");
  }
  const std::string* role = (*values)[0].string();
  if (role == nullptr) throw link::Failure("element_unavailable");
  const bool horizontal = hasBar((*values)[1]);
  const bool vertical = hasBar((*values)[2]);
  return isScrollArea(*role, horizontal, vertical, direction);
}

}  // namespace velm::windows
