#include "computer-use/link/request.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <initializer_list>
#include <limits>
#include <new>
#include <string_view>

#include "computer-use/input/action_step.hpp"
#include "computer-use/common/failure.hpp"

namespace velm::link {

std::optional<int64_t> integerValue(const platform::Json& json, int64_t min, int64_t max) {
  if (json.is_number_unsigned()) {
    const uint64_t value = json.get<uint64_t>();
    if (max < 0 || value > static_cast<uint64_t>(max)) return std::nullopt;
    const auto signedValue = static_cast<int64_t>(value);
    if (signedValue < min) return std::nullopt;
    return signedValue;
  }
  if (json.is_number_integer()) {
    const int64_t value = json.get<int64_t>();
    if (value < min || value > max) return std::nullopt;
    return value;
  }
  if (json.is_number_float()) {
    const double value = json.get<double>();
    // -2^63 is exact as a double and 2^63 is the first real past the range; NaN fails both.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return std::nullopt;
    if (std::trunc(value) != value) return std::nullopt;
    const auto integer = static_cast<int64_t>(value);
    if (integer < min || integer > max) return std::nullopt;
    return integer;
  }
  return std::nullopt;
}

int64_t requireInteger(const platform::Json& json, int64_t min, int64_t max) {
  const auto decoded = integerValue(json, min, max);
  if (!decoded) throw Failure("invalid_request");
  return *decoded;
}

const platform::Json* presentMember(const platform::Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

std::optional<bool> Request::Value::checked() const {
  if (const bool* value = std::get_if<bool>(&payload)) return *value;
  return std::nullopt;
}

std::optional<double> Request::Value::number() const {
  if (const double* value = std::get_if<double>(&payload)) return *value;
  return std::nullopt;
}

Request::Value Request::Value::decode(const platform::Json& json) {
  if (json.is_string()) {
    const auto& text = json.get_ref<const std::string&>();
    if (text.size() <= textLimit) return Value{std::string(text)};
  }
  if (json.is_boolean()) return Value{std::variant<std::string, bool, double>(std::in_place_type<bool>, json.get<bool>())};
  if (json.is_number()) {
    const double number = json.get<double>();
    if (std::isfinite(number)) return Value{std::variant<std::string, bool, double>(std::in_place_type<double>, number)};
  }
  throw Failure("invalid_request");
}

namespace {

using platform::Json;

[[noreturn]] void invalidRequest() { throw Failure("invalid_request"); }


std::optional<std::string> optionalString(const Json& object, const char* key) {
  const Json* value = presentMember(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) invalidRequest();
  return value->get<std::string>();
}

std::optional<bool> optionalBoolean(const Json& object, const char* key) {
  const Json* value = presentMember(object, key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) invalidRequest();
  return value->get<bool>();
}

std::optional<int64_t> optionalInteger(const Json& object, const char* key) {
  const Json* value = presentMember(object, key);
  if (value == nullptr) return std::nullopt;
  return requireInteger(*value);
}

uint32_t windowNumber(const Json& value) {
  return static_cast<uint32_t>(requireInteger(value, 0, std::numeric_limits<uint32_t>::max()));
}

bool inRange(size_t length, size_t min, size_t max) { return length >= min && length <= max; }

// General category Z, U+0009 to U+000D and U+0085. Text that is not UTF-8 counts as
// holding such a character, so it is refused as well.
bool holdsWhiteSpaceOrLineBreak(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t offset = 0;
  while (offset < length) {
    UChar32 c = 0;
    U8_NEXT(bytes, offset, length, c);
    if (c < 0) return true;
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    if ((U_GET_GC_MASK(c) & U_GC_Z_MASK) != 0) return true;
  }
  return false;
}

bool allowed(const std::set<Request::Field>& keys, std::initializer_list<std::string_view> names) {
  return std::all_of(keys.begin(), keys.end(), [&](const Request::Field& key) {
    return std::find(names.begin(), names.end(), key) != names.end();
  });
}

}  // namespace

Request::Parameters::Parameters() = default;
Request::Parameters::Parameters(
    std::optional<int64_t> afterRevision, std::optional<std::string> application,
    std::optional<std::string> bundleId, std::optional<std::string> instanceId,
    std::optional<std::vector<uint32_t>> windows, std::optional<bool> requireAll,
    std::optional<uint32_t> window, std::optional<std::string> binding,
    std::optional<bool> screenshot, std::optional<int64_t> element,
    std::optional<std::vector<input::ActionStep>> steps)
    : afterRevision(afterRevision),
      application(std::move(application)),
      bundleId(std::move(bundleId)),
      instanceId(std::move(instanceId)),
      windows(std::move(windows)),
      requireAll(requireAll),
      window(window),
      binding(std::move(binding)),
      screenshot(screenshot),
      element(element),
      steps(std::move(steps)) {}
Request::Parameters::Parameters(const Parameters&) = default;
Request::Parameters::Parameters(Parameters&&) noexcept = default;
Request::Parameters& Request::Parameters::operator=(const Parameters&) = default;
Request::Parameters& Request::Parameters::operator=(Parameters&&) noexcept = default;
Request::Parameters::~Parameters() = default;

Request::Parameters Request::Parameters::decode(const Json& object) {
  if (!object.is_object()) invalidRequest();
  Parameters params;
  params.afterRevision = optionalInteger(object, "afterRevision");
  params.application = optionalString(object, "application");
  params.bundleId = optionalString(object, "bundleId");
  params.instanceId = optionalString(object, "instanceId");
  if (const Json* windows = presentMember(object, "windows")) {
    if (!windows->is_array()) invalidRequest();
    std::vector<uint32_t> numbers;
    numbers.reserve(windows->size());
    for (const Json& number : *windows) numbers.push_back(windowNumber(number));
    params.windows = std::move(numbers);
  }
  params.requireAll = optionalBoolean(object, "requireAll");
  if (const Json* window = presentMember(object, "window")) params.window = windowNumber(*window);
  params.binding = optionalString(object, "binding");
  params.screenshot = optionalBoolean(object, "screenshot");
  params.element = optionalInteger(object, "element");
  if (const Json* steps = presentMember(object, "steps")) {
    if (!steps->is_array()) invalidRequest();
    std::vector<input::ActionStep> decoded;
    decoded.reserve(steps->size());
    try {
      for (const Json& step : *steps) decoded.push_back(input::ActionStep::decode(step));
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      // Whatever the step decoder refuses, and however, the host hears one code.
      invalidRequest();
    }
    params.steps = std::move(decoded);
  }
  return params;
}

std::optional<int64_t> Request::windowBudgetMs() const {
  if (!budgetMs) {
    if (method == "act") return defaultActBudgetMs;
    return std::nullopt;
  }
  if (*budgetMs < 1 || *budgetMs > timingLimitMs) return std::nullopt;
  return *budgetMs;
}

void Request::validateWindowFields() const {
  const auto require = [](bool holds) {
    if (!holds) invalidRequest();
  };
  const auto requireGetFields = [&] {
    require(params.has_value());
    require(params->window.has_value() && *params->window != 0);
    require(!params->element || *params->element > 0);
  };

  if (method == "windows") {
    require(allowed(parameterKeys, {"application"}));
  } else if (method == "bind") {
    require(allowed(parameterKeys, {"bundleId", "instanceId", "windows"}));
    require(params.has_value() && params->bundleId.has_value());
    const std::string& bundleId = *params->bundleId;
    require(inRange(bundleId.size(), 1, 256));
    require(bundleId.find('\0') == std::string::npos);
    require(!holdsWhiteSpaceOrLineBreak(bundleId));
    require(!params->instanceId || inRange(params->instanceId->size(), 1, 64));
  } else if (method == "readWindows") {
    require(allowed(parameterKeys, {"binding", "windows", "requireAll"}));
    require(params.has_value() && params->binding && params->windows && params->requireAll);
  } else if (method == "unbind") {
    require(allowed(parameterKeys, {"binding"}));
  } else if (method == "get") {
    require(allowed(parameterKeys, {"binding", "window", "element", "screenshot"}));
    requireGetFields();
  } else if (method == "act") {
    require(allowed(parameterKeys, {"binding", "window", "element", "screenshot", "steps"}));
    requireGetFields();
    require(params->steps.has_value() && inRange(params->steps->size(), 1, 32));
  } else {
    return;
  }

  if (params && params->windows) {
    std::vector<uint32_t> windows = *params->windows;
    require(windows.size() <= 64);
    std::sort(windows.begin(), windows.end());
    require(std::find(windows.begin(), windows.end(), 0U) == windows.end());
    require(std::adjacent_find(windows.begin(), windows.end()) == windows.end());
  }
  require(!budgetMs || (*budgetMs >= 1 && *budgetMs <= timingLimitMs));
}

}  // namespace velm::link
