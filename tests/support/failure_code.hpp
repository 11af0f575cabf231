// The code of the Failure a body throws, or "" when it throws none.
#pragma once

#include <functional>
#include <string>

#include "computer-use/common/failure.hpp"

namespace velm::tests {

inline std::string failureCode(const std::function<void()>& body) {
  try {
    body();
  } catch (const link::Failure& failure) {
    return failure.code;
  }
  return "";
}

}  // namespace velm::tests
