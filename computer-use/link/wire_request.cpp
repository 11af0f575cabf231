#include "computer-use/link/wire_request.hpp"

#include <exception>
#include <limits>
#include <new>

#include "computer-use/common/failure.hpp"
#include "platform/json.hpp"

namespace velm::link::Wire {

namespace {

using platform::Json;

[[noreturn]] void invalidRequest() { throw Failure("invalid_request"); }


const Json& required(const Json& object, const char* key) {
  const Json* value = presentMember(object, key);
  if (value == nullptr) invalidRequest();
  return *value;
}

std::string string(const Json& value) {
  if (!value.is_string()) invalidRequest();
  return value.get<std::string>();
}

bool flag(const Json& object, const char* key) {
  const Json* value = presentMember(object, key);
  if (value == nullptr) return false;
  if (!value->is_boolean()) invalidRequest();
  return value->get<bool>();
}

Request decode(const Json& object) {
  if (!object.is_object()) invalidRequest();
  Request request;
  if (const Json* queueWaitMs = presentMember(object, "queueWaitMs")) {
    request.queueWaitMs = requireInteger(*queueWaitMs, 1, Request::timingLimitMs);
  }
  if (const Json* budgetMs = presentMember(object, "budgetMs")) {
    request.budgetMs = requireInteger(*budgetMs);
  }
  if (const Json* owner = presentMember(object, "owner")) request.owner = string(*owner);
  request.promptCode = flag(object, "promptCode");
  request.coverCode = flag(object, "coverCode");
  request.v = requireInteger(required(object, "v"));
  request.id = string(required(object, "id"));
  request.method = string(required(object, "method"));
  // Only "act" reads this key; on any other method it is ignored whatever it holds.
  if (request.method == "act") request.includeOccluder = flag(object, "includeOccluder");
  if (const Json* params = presentMember(object, "params")) {
    request.params = Request::Parameters::decode(*params);
    for (const auto& [key, value] : params->items()) {
      if (value.is_null()) invalidRequest();
      request.parameterKeys.insert(key);
    }
  }
  return request;
}

}  // namespace

Request request(std::string_view bytes) {
  Request decoded;
  try {
    decoded = decode(platform::parseJson(bytes));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    invalidRequest();
  }
  if (decoded.id.empty() || decoded.id.size() > Request::idLimit) invalidRequest();
  if (decoded.method.empty() || decoded.method.size() > Request::methodLimit) invalidRequest();
  return decoded;
}

std::string failure(const Request& request, const Failure& raised) {
  std::optional<WindowOccluder> occluder;
  if (request.includeOccluder || raised.code == "screen_covered") occluder = raised.occluder;
  return failure(request.id, raised.code, request.promptCode, request.coverCode, occluder,
                 raised.completedSteps);
}

}  // namespace velm::link::Wire
