#include <limits>

#include "computer-use/input/action_step.hpp"
#include "computer-use/link/wire.hpp"
#include "computer-use/windows/windows.hpp"

namespace velm::windows {

using link::Failure;
using platform::Json;

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

}  // namespace

link::Wire::Frame Windows::response(const link::Request& request) {
  request.validateWindowFields();
  const std::optional<int64_t> budget = request.windowBudgetMs();
  requestDeadline = budget ? uptime() + static_cast<double>(*budget) / 1000 : infinity;
  timeoutCode = request.method == "act" ? "action_outcome_unknown" : "request_timeout";
  struct Reset {
    Windows& windows;
    ~Reset() { windows.requestDeadline = infinity; }
  } const reset{*this};

  const link::Request::Parameters none;
  const link::Request::Parameters& params = request.params ? *request.params : none;
  const std::string& method = request.method;
  Observation out;

  if (method == "windows") {
    out.result = list(params.application, request.owner);
  } else if (method == "bind") {
    if (!params.bundleId) throw Failure("invalid_request");
    out.result = bind(*params.bundleId, params.instanceId, params.windows, request.owner);
  } else if (method == "unbind") {
    const std::shared_ptr<AppSession> bound = session(request);
    live();
    release(*params.binding, request.owner);
    out.result = {{"binding", *params.binding}, {"released", true}};
  } else if (method == "readWindows") {
    const std::shared_ptr<AppSession> bound = session(request);
    if (!params.windows || !params.requireAll) throw Failure("invalid_request");
    std::vector<Json> rows;
    mapFailures(request, *bound,
                [&] { rows = readWindows(*bound, params.windows, *params.requireAll); });
    out.result = {{"binding", *params.binding}, {"windows", std::move(rows)}};
  } else if (method == "get" || method == "act") {
    const std::shared_ptr<AppSession> bound = session(request);
    if (!params.window || (method == "act" && !params.steps)) throw Failure("invalid_request");
    mapFailures(request, *bound, [&] {
      const std::string binding = select(*params.window, *bound);
      const bool screenshot = params.screenshot.value_or(false);
      out = params.steps ? batch(binding, *params.steps, params.element, screenshot)
                         : get(binding, params.element, screenshot);
      out.result["binding"] = *params.binding;
      // After a batch its steps have taken effect: a failure from here on says how many.
      const std::optional<int64_t> completed =
          params.steps ? std::optional<int64_t>(static_cast<int64_t>(params.steps->size())) : std::nullopt;
      try {
        std::vector<Json> windows = windowList(std::nullopt, bound->owner, bound->identity,
                                               [](const Match&) {});
        bound->identity.verify(services.processes);
        out.result["windows"] = std::move(windows);
      } catch (Failure& failure) {
        if (completed) failure.completedSteps = completed;
        throw;
      } catch (...) {
        if (completed) throw Failure("internal_error", std::nullopt, completed);
        throw;
      }
    });
  } else {
    throw Failure("method_unavailable");
  }
  return link::Wire::reply(request.id, std::move(out.result), out.image);
}

std::shared_ptr<AppSession> Windows::session(const link::Request& request) const {
  if (!request.params || !request.params->binding) throw Failure("invalid_request");
  const auto found = apps.find(*request.params->binding);
  if (found == apps.end() || found->second->owner != request.owner) {
    throw Failure("binding_not_found");
  }
  return found->second;
}

void Windows::mapFailures(const link::Request& request, const AppSession& session,
                          const std::function<void()>& work) {
  try {
    work();
  } catch (const Failure& failure) {
    bool verified = true;
    try {
      session.identity.verify(services.processes);
    } catch (...) {
      verified = false;
    }
    if (!verified) {
      release(*request.params->binding, request.owner);
      throw Failure("binding_unavailable", std::nullopt, failure.completedSteps);
    }
    if (failure.code == "binding_unavailable") {
      throw Failure("window_unavailable", std::nullopt, failure.completedSteps);
    }
    throw;
  }
}

}  // namespace velm::windows
