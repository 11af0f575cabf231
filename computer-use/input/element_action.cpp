#include "computer-use/input/element_action.hpp"

#include <algorithm>
#include <cmath>

#include "computer-use/common/failure.hpp"
#include "computer-use/input/page_scroll.hpp"
#include "computer-use/windows/accessibility_helpers.hpp"

namespace velm::input {
namespace {

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::string chosenAction(std::string_view action, bool native, const std::optional<std::string>& role,
                         const std::vector<std::string>& listed) {
  if (native) return std::string(action);
  if (role == std::optional<std::string>("AXMenuItem") && !contains(listed, "AXPress") && contains(listed, "AXPick")) {
    return "AXPick";
  }
  return "AXPress";
}

platform::AXValue valueToWrite(const link::Request::Value& value, const std::string& role,
                               const std::optional<std::pair<double, double>>& sliderRange) {
  if (const std::string* text = value.text(); text && (role == "AXTextField" || role == "AXTextArea")) {
    return platform::AXValue(*text);
  }
  if (const std::optional<bool> checked = value.checked(); checked && role == "AXCheckBox") {
    return platform::AXValue(static_cast<int64_t>(*checked ? 1 : 0));
  }
  if (const std::optional<double> number = value.number(); number && role == "AXSlider" && sliderRange &&
                                                            *number >= sliderRange->first &&
                                                            *number <= sliderRange->second) {
    return platform::AXValue(*number);
  }
  throw link::Failure("invalid_value");
}

bool permits(std::string_view action, const std::vector<std::string>& listed, const std::vector<std::string>& current) {
  return contains(listed, action) && contains(current, action);
}

std::optional<WindowInput::PointerFeedback> accessibilityPointerFeedback(
    std::string_view action, const std::optional<platform::Rect>& elementBounds, const platform::Rect& windowBounds) {
  if (action != "click" && action != "set_value") return std::nullopt;
  if (!elementBounds || !windows::validBounds(*elementBounds) || !windows::validBounds(windowBounds)) {
    return std::nullopt;
  }
  const platform::Rect visible = elementBounds->intersection(windowBounds);
  if (!windows::validBounds(visible)) return std::nullopt;
  const platform::Point middle{visible.midX(), visible.midY()};
  if (!std::isfinite(middle.x) || !std::isfinite(middle.y) || !windowBounds.contains(middle)) return std::nullopt;
  return WindowInput::PointerFeedback{WindowInput::PointerFeedback::Click{middle, WindowInput::Button::left, 1}};
}

platform::Json dispatchAccessibilityAction(std::string_view action, const std::string& binding,
                                           const windows::WindowRow& window, PointerOverlayControlling& pointer,
                                           const std::optional<platform::Rect>& elementBounds, double approachUntil,
                                           const std::optional<std::string>& role, const ElementDispatch& closures) {
  if (const auto feedback = accessibilityPointerFeedback(action, elementBounds, window.bounds)) {
    approachAndWait(pointer, feedback->point(), binding, window.id, window.pid, window.bounds, approachUntil,
                    closures.live, closures.now, closures.sleep);
  }
  const windows::WindowRow row = closures.revalidate();
  closures.live();
  const platform::AXError result = closures.perform();
  if (result == platform::kAXErrorSuccess) {
    if (row.bounds == window.bounds) {
      if (const auto feedback = accessibilityPointerFeedback(action, elementBounds, row.bounds)) {
        pointer.show(*feedback, binding, row.id, row.pid, row.bounds);
      }
    }
    return {{"binding", binding}, {"dispatched", true}};
  }
  if (result == platform::kAXErrorCannotComplete) throw link::Failure("action_outcome_unknown");
  if ((result == platform::kAXErrorActionUnsupported || result == platform::kAXErrorFailure) &&
      role == std::optional<std::string>("AXScrollArea")) {
    const auto& actions = PageScroll::accessibilityActions();
    if (const auto found = actions.find(action); found != actions.end()) {
      closures.live();
      if (!closures.scrollPage) throw link::Failure("action_unavailable");
      return closures.scrollPage(found->second);
    }
  }
  throw link::Failure("action_rejected");
}

}  // namespace velm::input
