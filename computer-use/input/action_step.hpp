// One decoded step of an "act" request: an input operation, an accessibility action on a
// numbered element, or a page scroll; its decoder and the runner of a list of steps.
// Decoded while the request frame is decoded; run on the window worker queue.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "computer-use/input/page_scroll.hpp"
#include "computer-use/input/step_fields.hpp"
#include "computer-use/input/window_input.hpp"
#include "computer-use/link/request.hpp"
#include "platform/json.hpp"

namespace velm::input {

// An accessibility action on a numbered element: "click" and "set_value" (the agent's own
// verbs, native false; only "set_value" has a value) or an action name the host chose for
// "perform" (native true).
struct ElementAction {
  int64_t element;
  std::string action;
  std::optional<link::Request::Value> value;
  bool native;
  friend bool operator==(const ElementAction&, const ElementAction&) = default;
};

struct ActionStep {
 public:
  using Fields = StepFields;
  using Kind = std::variant<WindowInput, ElementAction, PageScroll>;
  // Runs one step; may throw.
  using Execute = std::function<void(const ActionStep&)>;

  explicit ActionStep(Kind kind) : kind_(std::move(kind)) {}

  // Decodes one element of a request's "steps". Throws link::Failure: "invalid_request" for
  // a structural fault (not an object, wrong JSON type, null member, unknown key, key not
  // allowed for the type, missing key, number out of range, unknown "type"), and
  // "invalid_value" from the checks of the input operation's fields. The request decoder
  // reports both to the host as "invalid_request".
  [[nodiscard]] static ActionStep decode(const platform::Json& step);

  // Runs the steps in order with `execute`. A link::Failure of step i (zero-based) is thrown
  // on with completedSteps set to i, its code and occluder kept, and nothing further runs;
  // any other exception passes unchanged. The steps before it are not undone.
  static void run(const std::vector<ActionStep>& steps, const Execute& execute);

  [[nodiscard]] const Kind& kind() const { return kind_; }
  // The case's payload, or null for another case.
  [[nodiscard]] const WindowInput* input() const { return std::get_if<WindowInput>(&kind_); }
  [[nodiscard]] const ElementAction* element() const { return std::get_if<ElementAction>(&kind_); }
  [[nodiscard]] const PageScroll* scroll() const { return std::get_if<PageScroll>(&kind_); }

 private:
  Kind kind_;
};

}  // namespace velm::input
