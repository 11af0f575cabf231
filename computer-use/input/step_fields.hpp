// The sixteen optional keys of one "act" step object, decoded but not yet checked against
// the step's type. Built only by ActionStep::decode; read by WindowInput's step initializer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "computer-use/input/scroll_direction.hpp"
#include "computer-use/link/request.hpp"

namespace velm::input {

struct StepFields {
  std::optional<std::string> type{};
  std::optional<std::string> action{};
  std::optional<int64_t> element{};
  std::optional<link::Request::Value> value{};
  std::optional<double> x{};
  std::optional<double> y{};
  std::optional<double> toX{};
  std::optional<double> toY{};
  std::optional<std::string> button{};
  std::optional<std::string> key{};
  std::optional<std::string> text{};
  std::optional<int64_t> clickCount{};
  std::optional<int64_t> steps{};
  std::optional<int64_t> pages{};
  std::optional<std::vector<std::string>> modifiers{};
  std::optional<ScrollDirection> direction{};
};

}  // namespace velm::input
