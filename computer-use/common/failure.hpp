// The agent's one error value. Thrown as an exception by every fallible operation; it
// carries a code and, for some window and input failures, the covering window and the
// number of steps done. It carries no message text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "computer-use/desktop/window_occluder.hpp"

namespace velm::link {

struct Failure {
  std::string code;
  std::optional<WindowOccluder> occluder;
  std::optional<int64_t> completedSteps;

  explicit Failure(std::string code, std::optional<WindowOccluder> occluder = std::nullopt,
                   std::optional<int64_t> completedSteps = std::nullopt)
      : code(std::move(code)), occluder(std::move(occluder)), completedSteps(completedSteps) {}

  // For logs and test messages only; never sent to the host.
  const char* what() const noexcept { return code.c_str(); }

  friend bool operator==(const Failure&, const Failure&) = default;
};

}  // namespace velm::link
