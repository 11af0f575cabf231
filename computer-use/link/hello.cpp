#include "computer-use/link/hello.hpp"

#include <exception>
#include <limits>
#include <new>
#include <optional>

#include "computer-use/common/failure.hpp"
#include "computer-use/link/request.hpp"
#include "platform/json.hpp"

namespace velm::link {

namespace {

using platform::Json;

struct Options {
  std::optional<int64_t> sessionApi;
  std::optional<std::string> locale;
  bool includeAccess = false;
  bool promptCode = false;
  bool coverCode = false;
};

[[noreturn]] void invalidRequest() { throw Failure("invalid_request"); }


bool boolean(const Json& object, const char* key) {
  const Json* value = presentMember(object, key);
  if (value == nullptr) return false;
  if (!value->is_boolean()) invalidRequest();
  return value->get<bool>();
}

Options decode(std::string_view bytes) {
  Json hello;
  try {
    hello = platform::parseJson(bytes);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    invalidRequest();
  }
  if (!hello.is_object()) invalidRequest();
  const auto params = hello.find("params");
  if (params == hello.end() || !params->is_object()) invalidRequest();

  Options options;
  if (const Json* sessionApi = presentMember(*params, "sessionApi")) {
    options.sessionApi = integerValue(*sessionApi, std::numeric_limits<int64_t>::min(),
                                      std::numeric_limits<int64_t>::max());
    if (!options.sessionApi) invalidRequest();
  }
  if (const Json* locale = presentMember(*params, "locale")) {
    if (!locale->is_string()) invalidRequest();
    options.locale = locale->get<std::string>();
  }
  options.includeAccess = boolean(*params, "includeAccess");
  options.promptCode = boolean(*params, "promptCode");
  options.coverCode = boolean(*params, "coverCode");
  return options;
}

}  // namespace

Hello::Hello(std::string_view bytes, const std::vector<std::string>& preferred) {
  Options options = decode(bytes);
  if (options.sessionApi != sessionApi) throw Failure("unsupported_version");
  locale = resolveLocale(std::move(options.locale), preferred);
  includeAccess = options.includeAccess;
  promptCode = options.promptCode;
  coverCode = options.coverCode;
}

}  // namespace velm::link
