// Writes the program's messages to the host: one compact JSON object and a line feed.
#pragma once

#include <functional>

#include "platform/json.hpp"

namespace velm::quickstart {

// Where the controller's lines go; the program passes emit, tests collect them.
using Emitter = std::function<void(const platform::Json&)>;

// Serialises `message` and writes it with one line feed to standard output in one write.
// A message that cannot be serialised is not written. Main queue.
void emit(const platform::Json& message);

// The text emit writes for `message` (with its line feed), or empty when it cannot be
// serialised.
[[nodiscard]] std::string line(const platform::Json& message);

}  // namespace velm::quickstart
