// The steps of one "act" request run in order on a window binding, then the wait for the
// window's picture to settle and the read that answers the request.
#include <chrono>
#include <utility>

#include "computer-use/input/action_step.hpp"
#include "computer-use/input/settle_wait.hpp"
#include "computer-use/windows/windows.hpp"

namespace velm::windows {

using link::Failure;

namespace {

// What the host may rely on once steps ran: the failure's code (an unexpected error becomes
// "internal_error") with the number of steps that took effect, so none is sent again.
Failure withCompletedSteps(std::exception_ptr error, int64_t completed) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const Failure& failure) {
    return Failure(failure.code, failure.occluder, completed);
  } catch (...) {
    return Failure("internal_error", std::nullopt, completed);
  }
}

}  // namespace

Windows::Observation Windows::batch(const std::string& id, const std::vector<input::ActionStep>& steps,
                                    std::optional<int64_t> element, bool screenshot) {
  (void)resume(id);

  int64_t started = 0;
  try {
    input::ActionStep::run(steps, [&](const input::ActionStep& step) {
      live();
      if (const input::WindowInput* operation = step.input()) {
        (void)input(id, *operation, std::nullopt, std::nullopt);
      } else if (const input::ElementAction* action = step.element()) {
        (void)act(id, action->element, action->action, action->value, action->native);
      } else if (const input::PageScroll* scroll = step.scroll()) {
        scroll->run(
            [&](const input::PageScroll::Target& target) { return scrollViewport(id, target, scroll->direction); },
            [&](const input::WindowInput& page) { (void)input(id, page, scroll->target.element(), std::nullopt); });
      }
      ++started;
    });
  } catch (const Failure&) {
    throw;
  } catch (...) {
    // Not a Failure: the steps before this one took effect all the same.
    throw withCompletedSteps(std::current_exception(), started);
  }

  const auto completed = static_cast<int64_t>(steps.size());
  try {
    Observation out;
    out.result = {{"dispatched", true}, {"completedSteps", completed}};
    const Binding binding = bindings.current(id);
    const bool settled = input::waitForWindow<std::vector<uint8_t>>(
        requestDeadline, screenshot, [this] { return uptime(); },
        [this](double seconds) { sleep(seconds); },
        [&](double limit) { return settleSample(binding, limit); });
    live();
    Observation read = getCurrent(id, element, screenshot);
    for (auto& [key, value] : read.result.items()) out.result[key] = std::move(value);
    out.result["settled"] = settled;
    out.image = std::move(read.image);
    return out;
  } catch (...) {
    throw withCompletedSteps(std::current_exception(), completed);
  }
}

}  // namespace velm::windows
