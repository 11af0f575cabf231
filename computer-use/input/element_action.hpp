// The parts of an element step ("click", "set_value", "perform" on a numbered element) that
// need no window worker: which accessibility action a step performs, which value it writes,
// the pointer cue, and the dispatch of the action with its glide, revalidation and the
// mapping of the application's answer. On the window worker queue.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "computer-use/input/pointer_arrival.hpp"
#include "computer-use/input/pointer_overlay_controlling.hpp"
#include "computer-use/input/scroll_direction.hpp"
#include "computer-use/input/window_input.hpp"
#include "computer-use/link/request.hpp"
#include "computer-use/windows/window_row.hpp"
#include "platform/accessibility.hpp"
#include "platform/geometry.hpp"
#include "platform/json.hpp"

namespace velm::input {

// The accessibility action a "click" or "perform" step performs: the host's name for
// "perform"; "AXPick" for a click on a menu item whose tree line listed "AXPick" but not
// "AXPress"; else "AXPress".
[[nodiscard]] std::string chosenAction(std::string_view action, bool native, const std::optional<std::string>& role,
                                       const std::vector<std::string>& listed);

// The "AXValue" that "set_value" writes for a value and a role: text for text fields and
// areas, 1 or 0 for a check box, a number within a slider's range (bounds included).
// Throws link::Failure "invalid_value" for any other combination and for a slider without
// a readable range.
[[nodiscard]] platform::AXValue valueToWrite(const link::Request::Value& value, const std::string& role,
                                             const std::optional<std::pair<double, double>>& sliderRange);

// Whether an action is in both the listed and the current names.
[[nodiscard]] bool permits(std::string_view action, const std::vector<std::string>& listed,
                           const std::vector<std::string>& current);

// Whether `focused` is present and is `element`.
template <typename T>
[[nodiscard]] bool menuTargets(const T& element, const std::optional<T>& focused) {
  return focused && *focused == element;
}

// A left click cue at the middle of the element's visible part, for "click" and
// "set_value" only, when both frames are valid and the middle lies in the window.
[[nodiscard]] std::optional<WindowInput::PointerFeedback> accessibilityPointerFeedback(
    std::string_view action, const std::optional<platform::Rect>& elementBounds, const platform::Rect& windowBounds);

// Carries out an element step: glides the pointer to the cue's point (waiting until
// `approachUntil` at the latest), revalidates (giving the window's row now), checks
// liveness and performs. Success shows the click cue when the window has not moved and
// gives {"binding", "dispatched": true}; an answer of -25204 fails with
// "action_outcome_unknown"; -25206 or -25200 from an "AXScrollArea" to a page action falls
// back to one posted page scroll (`scrollPage`); any other answer fails with
// "action_rejected". The closures' failures pass through.
struct ElementDispatch {
  std::function<platform::Json(ScrollDirection direction)> scrollPage;
  std::function<void()> live;
  std::function<windows::WindowRow()> revalidate;
  std::function<platform::AXError()> perform;
  Uptime now;
  SleepSeconds sleep;
};
[[nodiscard]] platform::Json dispatchAccessibilityAction(std::string_view action, const std::string& binding,
                                                         const windows::WindowRow& window,
                                                         PointerOverlayControlling& pointer,
                                                         const std::optional<platform::Rect>& elementBounds,
                                                         double approachUntil, const std::optional<std::string>& role,
                                                         const ElementDispatch& closures);

}  // namespace velm::input
