// The user's preferred languages, most preferred first, as language tags ("zh-TW").
//
// This is the one place in the program that reads the environment: nothing else calls
// getenv. On Linux the list comes from the locale variables, read the way gettext reads
// them for messages:
//   - the messages locale is the first non-empty one of LC_ALL, LC_MESSAGES and LANG;
//   - when that locale is unset, "C" or "POSIX" (with any codeset, as in "C.UTF-8"), the
//     user asked for untranslated text: the list is empty and LANGUAGE is ignored;
//   - otherwise the list is LANGUAGE's colon-separated entries, then the messages locale.
// Each POSIX name language[_territory][.codeset][@modifier] becomes language[-Script]
// [-TERRITORY][-variant]: the codeset is dropped, the modifiers "latin", "cyrillic" and
// "devanagari" become the scripts Latn, Cyrl and Deva, "valencia" the variant, and any
// other modifier (such as "euro") is dropped. Empty, "C", "POSIX" and malformed entries
// are skipped; a tag already in the list is not repeated.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm::platform {

// Looks up one environment variable; nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment. Any thread, as long as nothing changes the environment.
[[nodiscard]] EnvironmentLookup systemEnvironment();

// Never fails; an unusable environment gives an empty list.
[[nodiscard]] std::vector<std::string> preferredLanguages(
    const EnvironmentLookup& environment = systemEnvironment());

// One POSIX locale name as a language tag, or nothing for "C", "POSIX" and malformed names.
[[nodiscard]] std::optional<std::string> languageTag(std::string_view posixName);

}  // namespace velm::platform
