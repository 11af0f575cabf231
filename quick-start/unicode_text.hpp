// The Unicode rules of the quick-start texts (ICU): trimming, lower-casing, canonical
// equivalence, and counts of user-perceived characters (extended grapheme clusters).
// Text is UTF-8; invalid bytes count as U+FFFD. Any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velm::quickstart::text {

// Without white space and newlines (the White_Space property) at both ends.
[[nodiscard]] std::string trimmed(std::string_view text);
// Without spaces (category Zs) and tabs at both ends; newlines stay.
[[nodiscard]] std::string trimmedSpacesAndTabs(std::string_view text);
// Full Unicode lower-casing, in canonical composition (NFC), so that canonically
// equivalent texts compare equal.
[[nodiscard]] std::string lowercasedCanonical(std::string_view text);
// Whether `text` contains `part` as a run of whole user-perceived characters, both taken
// in canonical composition.
[[nodiscard]] bool containsCanonical(std::string_view text, std::string_view part);
// The number of extended grapheme clusters.
[[nodiscard]] size_t characterCount(std::string_view text);
// The first `count` extended grapheme clusters.
[[nodiscard]] std::string prefixCharacters(std::string_view text, size_t count);
// Whether the text holds a letter, mark or digit (categories L, M, N).
[[nodiscard]] bool hasAlphanumeric(std::string_view text);
// Whether the last user-perceived character is white space or a newline (every scalar of
// it has the White_Space property); false for an empty text.
[[nodiscard]] bool endsWithWhitespace(std::string_view text);
// Whether the last user-perceived character is a newline (LF, VT, FF, CR, NEL, LS, PS, or
// CR LF); false for an empty text.
[[nodiscard]] bool endsWithNewline(std::string_view text);

}  // namespace velm::quickstart::text
