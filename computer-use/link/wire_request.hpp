// Decoding a host frame's JSON into a Request, and the failure envelope of a request.
// Pure; may run on any thread (the serve thread, the worker queue).
#pragma once

#include <string>
#include <string_view>

#include "computer-use/common/failure.hpp"
#include "computer-use/link/request.hpp"
#include "computer-use/link/wire.hpp"

namespace velm::link::Wire {

// Decodes the JSON bytes of one frame into a Request: the envelope ("v", "id" of 1 to 64
// UTF-8 bytes, "method" of 1 to 32, "queueWaitMs" 1 to 60000, "budgetMs", "owner",
// "promptCode", "coverCode", "includeOccluder" for "act" only), "params" (null counts as
// absent; no member of it may be null) and the keys it holds. Other top-level keys are
// ignored. Throws Failure "invalid_request" for every error, the step decoder's included.
[[nodiscard]] Request request(std::string_view bytes);

// The error frame of `raised` answering `request`: its id, its promptCode and coverCode
// for the masking of Wire::failure, and the failure's completedSteps. The failure's
// occluder is kept only when the request set includeOccluder or the code is
// "screen_covered" (which the masking still drops without coverCode). Throws as frame().
[[nodiscard]] std::string failure(const Request& request, const Failure& raised);

}  // namespace velm::link::Wire
