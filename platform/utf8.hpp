// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut sequence.
#pragma once

#include <cstddef>
#include <string_view>

namespace velm::platform {

// The length of the well-formed sequence that starts at text[index], or 0 when none does.
[[nodiscard]] size_t utf8SequenceLength(std::string_view text, size_t index);

[[nodiscard]] bool isValidUtf8(std::string_view text);

}  // namespace velm::platform
