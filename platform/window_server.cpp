#include "platform/window_server.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace velm::platform {
namespace {

// Exact conversion of a number to T: the integer or integral real must lie in T's range.
template <typename T>
std::optional<T> exactly(
    const std::variant<int64_t, double, std::string, bool, RowDictionary>& value) {
  if (const auto* integer = std::get_if<int64_t>(&value)) {
    if (std::in_range<T>(*integer)) return static_cast<T>(*integer);
    return std::nullopt;
  }
  if (const auto* real = std::get_if<double>(&value)) {
    // The bounds are written as reals so that the comparison itself cannot overflow;
    // both are exactly representable (powers of two or small integers).
    constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double high = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    if (!std::isfinite(*real) || *real != std::trunc(*real) || *real < low || *real >= high) {
      return std::nullopt;
    }
    return static_cast<T>(*real);
  }
  return std::nullopt;
}

}  // namespace

std::optional<int32_t> RowValue::int32() const { return exactly<int32_t>(value_); }
std::optional<uint32_t> RowValue::uint32() const { return exactly<uint32_t>(value_); }
std::optional<int64_t> RowValue::int64() const { return exactly<int64_t>(value_); }

std::optional<double> RowValue::real() const {
  if (const auto* integer = std::get_if<int64_t>(&value_)) return static_cast<double>(*integer);
  if (const auto* real = std::get_if<double>(&value_)) return *real;
  return std::nullopt;
}

bool RowValue::isNumber() const {
  return std::holds_alternative<int64_t>(value_) || std::holds_alternative<double>(value_);
}

const std::string* RowValue::string() const { return std::get_if<std::string>(&value_); }

std::optional<bool> RowValue::boolean() const {
  if (const auto* flag = std::get_if<bool>(&value_)) return *flag;
  return std::nullopt;
}

const RowDictionary* RowValue::dictionary() const {
  return std::get_if<RowDictionary>(&value_);
}

bool operator==(const RowValue& a, const RowValue& b) { return a.value_ == b.value_; }

RowDictionary boundsDictionary(const Rect& bounds) {
  return {{std::string(kBoundsX), bounds.x},
          {std::string(kBoundsY), bounds.y},
          {std::string(kBoundsWidth), bounds.width},
          {std::string(kBoundsHeight), bounds.height}};
}

const RowValue* field(const RowDictionary& row, std::string_view key) {
  const auto found = row.find(key);
  return found == row.end() ? nullptr : &found->second;
}

std::optional<int32_t> int32Field(const RowDictionary& row, std::string_view key) {
  const RowValue* value = field(row, key);
  return value ? value->int32() : std::nullopt;
}

std::optional<uint32_t> uint32Field(const RowDictionary& row, std::string_view key) {
  const RowValue* value = field(row, key);
  return value ? value->uint32() : std::nullopt;
}

std::optional<int64_t> int64Field(const RowDictionary& row, std::string_view key) {
  const RowValue* value = field(row, key);
  return value ? value->int64() : std::nullopt;
}

const std::string* stringField(const RowDictionary& row, std::string_view key) {
  const RowValue* value = field(row, key);
  return value ? value->string() : nullptr;
}

std::optional<bool> booleanField(const RowDictionary& row, std::string_view key) {
  const RowValue* value = field(row, key);
  return value ? value->boolean() : std::nullopt;
}

const RowDictionary* dictionaryField(const RowDictionary& row, std::string_view key) {
  const RowValue* value = field(row, key);
  return value ? value->dictionary() : nullptr;
}

}  // namespace velm::platform
