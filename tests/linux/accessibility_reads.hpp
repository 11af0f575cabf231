// Reads of a fixture's elements through our accessibility service, as the display tests of
// the AT-SPI backend make them.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility.hpp"

namespace velm::testing {

inline std::optional<std::string> title(const platform::Accessibility& ax,
                                        const platform::AXElement& element) {
  const auto value = ax.copyAttributeValue(element, "AXTitle");
  if (!value.succeeded() || value.value->string() == nullptr) return std::nullopt;
  return *value.value->string();
}

// The element's "AXChildren", empty when they cannot be read.
inline std::vector<platform::AXElement> children(const platform::Accessibility& ax,
                                                 const platform::AXElement& element) {
  std::vector<platform::AXElement> result;
  const auto value = ax.copyAttributeValue(element, "AXChildren");
  if (!value.succeeded() || value.value->array() == nullptr) return result;
  for (const platform::AXValue& entry : *value.value->array()) {
    if (entry.element() != nullptr) result.push_back(*entry.element());
  }
  return result;
}

inline bool holds(const std::vector<std::string>& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

// The first window of the application running as `pid`, once the service lists one (at
// most 5 s); an empty handle when it never does.
inline platform::AXElement windowOf(const platform::Accessibility& ax, int32_t pid) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto windows = ax.copyAttributeValue(ax.createApplication(pid), "AXWindows");
    if (windows.succeeded() && windows.value->array() && !windows.value->array()->empty()) {
      return *windows.value->array()->front().element();
    }
    ::usleep(50000);
  }
  return {};
}

}  // namespace velm::testing
