// Typed reads of one element's attributes that the tree reader and the action steps share.
// Each is one or a few accessibility requests under the time-out the caller set on the
// element; a read that fails, is missing or has another type counts as absent. Worker queue.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/accessibility.hpp"

namespace velm::windows {

// The attribute as a string, cut to its first 160 Unicode scalars; absent unless it reads
// as a string (text that is not UTF-8 is no string here).
[[nodiscard]] std::optional<std::string> text(const platform::Accessibility& ax,
                                              const platform::AXElement& element,
                                              std::string_view attribute);

// The element's action names: none while "AXEnabled" is false; of those it offers, the
// first 64 whose UTF-8 length is 1 to 256 bytes.
[[nodiscard]] std::vector<std::string> nativeActions(const platform::Accessibility& ax,
                                                     const platform::AXElement& element);

// "AXMinValue" ... "AXMaxValue" when both read as finite numbers and the minimum does not
// exceed the maximum.
[[nodiscard]] std::optional<std::pair<double, double>> sliderRange(
    const platform::Accessibility& ax, const platform::AXElement& element);

// Whether the host may set the element's value: enabled text fields and text areas that
// are not secure, check boxes and sliders with a range, whose "AXValue" says it is settable.
[[nodiscard]] bool canSetValue(const platform::Accessibility& ax,
                               const platform::AXElement& element, std::string_view role);

}  // namespace velm::windows
