#include "computer-use/input/action_step.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <string_view>

#include "computer-use/common/failure.hpp"

namespace velm::input {
namespace {

using platform::Json;

constexpr int64_t elementLimit = 9007199254740991;  // 2^53 - 1: exact in every JSON reader
constexpr int64_t pageLimit = 10;
constexpr size_t actionByteLimit = 256;

[[noreturn]] void refuse() { throw link::Failure("invalid_request"); }

std::string stringField(const Json& value) {
  if (!value.is_string()) refuse();
  return value.get<std::string>();
}

int64_t integerField(const Json& value) {
  const auto integer =
      link::integerValue(value, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
  if (!integer) refuse();
  return *integer;
}

double numberField(const Json& value) {
  if (!value.is_number()) refuse();
  return value.get<double>();
}

// The sixteen keys, each decoded only when present; other keys are judged by the type's
// key check. A null member is left for the null check that follows.
StepFields decodeFields(const Json& step) {
  StepFields fields;
  for (const auto& [key, value] : step.items()) {
    if (value.is_null()) continue;
    if (key == "type") fields.type = stringField(value);
    else if (key == "action") fields.action = stringField(value);
    else if (key == "element") fields.element = integerField(value);
    else if (key == "value") fields.value = link::Request::Value::decode(value);
    else if (key == "x") fields.x = numberField(value);
    else if (key == "y") fields.y = numberField(value);
    else if (key == "toX") fields.toX = numberField(value);
    else if (key == "toY") fields.toY = numberField(value);
    else if (key == "button") fields.button = stringField(value);
    else if (key == "key") fields.key = stringField(value);
    else if (key == "text") fields.text = stringField(value);
    else if (key == "clickCount") fields.clickCount = integerField(value);
    else if (key == "steps") fields.steps = integerField(value);
    else if (key == "pages") fields.pages = integerField(value);
    else if (key == "modifiers") {
      if (!value.is_array()) refuse();
      std::vector<std::string> names;
      for (const Json& name : value) names.push_back(stringField(name));
      fields.modifiers = std::move(names);
    } else if (key == "direction") {
      const auto direction = scrollDirection(stringField(value));
      if (!direction) refuse();
      fields.direction = direction;
    }
  }
  return fields;
}

// Every key present other than "type" is one of `allowed`.
void checkKeys(const Json& step, std::initializer_list<std::string_view> allowed) {
  for (const auto& [key, value] : step.items()) {
    if (key == "type") continue;
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) refuse();
  }
}

int pageCount(const StepFields& fields) {
  if (!fields.direction || !fields.pages || *fields.pages < 1 || *fields.pages > pageLimit) refuse();
  return static_cast<int>(*fields.pages);
}

ActionStep inputStep(const std::string& type, const StepFields& fields) {
  std::optional<WindowInput> input = WindowInput::fromAction(type, fields);
  if (!input) refuse();
  return ActionStep(std::move(*input));
}

}  // namespace

ActionStep ActionStep::decode(const Json& step) {
  if (!step.is_object()) refuse();
  const StepFields fields = decodeFields(step);
  for (const auto& [key, value] : step.items()) {
    if (value.is_null()) refuse();
  }
  if (fields.element && (*fields.element < 1 || *fields.element > elementLimit)) refuse();
  if (!fields.type) refuse();

  const std::string& type = *fields.type;
  if (type == "perform") {
    checkKeys(step, {"element", "action"});
    if (!fields.element || !fields.action || fields.action->empty() || fields.action->size() > actionByteLimit) {
      refuse();
    }
    return ActionStep(ElementAction{*fields.element, *fields.action, std::nullopt, true});
  }
  if (type == "click" && fields.element) {
    checkKeys(step, {"element"});
    return ActionStep(ElementAction{*fields.element, "click", std::nullopt, false});
  }
  if (type == "set_value") {
    checkKeys(step, {"element", "value"});
    if (!fields.element || !fields.value) refuse();
    return ActionStep(ElementAction{*fields.element, "set_value", fields.value, false});
  }
  if (type == "scroll" && !fields.element) {
    const int pages = pageCount(fields);
    checkKeys(step, {"x", "y", "pages", "direction"});
    if (!fields.x || !fields.y) refuse();
    return ActionStep(PageScroll{*fields.direction, pages, PageScroll::Target::atPoint({*fields.x, *fields.y})});
  }
  if (type == "scroll") {
    const int pages = pageCount(fields);
    checkKeys(step, {"element", "pages", "direction"});
    return ActionStep(PageScroll{*fields.direction, pages, PageScroll::Target::atElement(*fields.element)});
  }
  if (type == "click") {
    checkKeys(step, {"x", "y", "button", "clickCount", "modifiers"});
    return inputStep(type, fields);
  }
  if (type == "drag") {
    checkKeys(step, {"x", "y", "toX", "toY", "steps", "button", "modifiers"});
    return inputStep(type, fields);
  }
  if (type == "type_text") {
    checkKeys(step, {"text"});
    return inputStep(type, fields);
  }
  if (type == "key_press") {
    checkKeys(step, {"key"});
    return inputStep(type, fields);
  }
  refuse();
}

void ActionStep::run(const std::vector<ActionStep>& steps, const Execute& execute) {
  for (size_t index = 0; index < steps.size(); ++index) {
    try {
      execute(steps[index]);
    } catch (link::Failure& failure) {
      failure.completedSteps = static_cast<int64_t>(index);
      throw;
    }
  }
}

}  // namespace velm::input
