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

// Whether a string keeps U+0085, U+2028 and U+2029 as UTF-8, as writeJson does, or writes
// them as \u0085, \u2028 and \u2029, for text that a reader splits into lines.
enum class JsonLineBreaks { kept, escaped };

// Appends writeJson(Json(text)) to `out` without making a JSON value of it (with
// JsonLineBreaks::escaped, the three line breaks escaped); on a throw, `out` is left as it
// was.
void appendJsonString(std::string& out, std::string_view text,
                      JsonLineBreaks lineBreaks = JsonLineBreaks::kept);

// The room writeJsonString needs for `size` bytes of text: every byte escaped as \u00XX,
// the quotes, and slack that the writer stores whole blocks into.
[[nodiscard]] constexpr size_t jsonStringRoom(size_t size) { return 6 * size + 2 + 16; }

// Writes what appendJsonString appends at `to`, which has jsonStringRoom(text.size()) bytes
// of room, and returns the end of the string; bytes of the room after it may have been
// written too. Throws JsonWriteError as appendJsonString does, having written part of the
// room.
[[nodiscard]] char* writeJsonString(char* to, std::string_view text,
                                    JsonLineBreaks lineBreaks = JsonLineBreaks::kept);

// Parses one JSON text. Refuses invalid UTF-8 and trailing bytes; throws
// nlohmann::json::exception on malformed input.
[[nodiscard]] Json parseJson(std::string_view text);

}  // namespace velm::platform
