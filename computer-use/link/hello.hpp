// The options that a link's first frame, the hello, sets for the life of the link.
// Pure; may run on any thread. The hub decodes the same bytes with Wire::request first
// (which refuses null members of "params"), then with this constructor.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "computer-use/common/helper_locale.hpp"

namespace velm::link {

struct Hello {
  static constexpr int64_t sessionApi = 8;

  HelperLocale locale = HelperLocale::en;
  bool includeAccess = false;
  bool promptCode = false;
  bool coverCode = false;

  Hello(HelperLocale locale, bool includeAccess, bool promptCode, bool coverCode)
      : locale(locale), includeAccess(includeAccess), promptCode(promptCode), coverCode(coverCode) {}

  // Decodes the hello frame's JSON bytes. "params" is required and must be an object whose
  // "sessionApi" (integer), "locale" (string), "includeAccess", "promptCode" and "coverCode"
  // (Booleans) have their types when present and not null; other members are ignored.
  // `preferred` is the user's preferred languages in the system's order; the locale is
  // resolveLocale("locale", preferred). Booleans default to false.
  // Throws Failure "invalid_request" when the bytes or "params" do not decode, then
  // "unsupported_version" when "sessionApi" is missing, null or not 8.
  Hello(std::string_view bytes, const std::vector<std::string>& preferred);

  friend bool operator==(const Hello&, const Hello&) = default;
};

}  // namespace velm::link
