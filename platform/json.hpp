// JSON values and the one writer that every frame, tree line and panel line uses, so that
// the sizes that callers budget for are the sizes that go on the wire.
#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velm::platform {

// Integers (signed and unsigned 64-bit) and reals stay apart; objects keep sorted keys.
using Json = nlohmann::json;

// Raised by the writer for a value it will not write (a non-finite number, text that is
// not UTF-8). It is deliberately not a Failure: callers report it as any other error.
class JsonWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Compact JSON: no whitespace; strings escape the quotation mark, the backslash, "/" and
// control characters and keep every other character as UTF-8; reals are written in their
// shortest exact form. Throws JsonWriteError.
[[nodiscard]] std::string writeJson(const Json& value);

// The length of writeJson(Json(text)) (quotes and escapes included), without writing it.
// Throws JsonWriteError for text that is not UTF-8, as the writer does.
[[nodiscard]] size_t writtenStringLength(std::string_view text);

// Appends the compact form of `value` to `out`; on a throw, `out` is left as it was.
void appendJson(std::string& out, const Json& value);

// Appends writeJson(Json(text)) to `out` without making a JSON value of it; on a throw,
// `out` is left as it was.
void appendJsonString(std::string& out, std::string_view text);

// Parses one JSON text. Refuses invalid UTF-8 and trailing bytes; throws
// nlohmann::json::exception on malformed input.
[[nodiscard]] Json parseJson(std::string_view text);

}  // namespace velm::platform
