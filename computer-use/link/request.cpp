#include "computer-use/link/request.hpp"

#include <cmath>

#include "computer-use/link/failure.hpp"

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

std::optional<int64_t> Request::windowBudgetMs() const {
  if (!budgetMs) {
    if (method == "act") return defaultActBudgetMs;
    return std::nullopt;
  }
  if (*budgetMs < 1 || *budgetMs > timingLimitMs) return std::nullopt;
  return *budgetMs;
}

}  // namespace velm::link
