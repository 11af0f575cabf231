#include "computer-use/input/public_posting.hpp"

#include "computer-use/common/failure.hpp"
#include "computer-use/input/window_input.hpp"

namespace velm::input {

Dispatch publicDispatch(platform::EventPosting& posting) {
  return [&posting](const platform::Event& event, int32_t pid) { posting.postToPid(pid, event); };
}

void post(const std::vector<platform::Event>& events, int32_t pid, const AccessibilityGranted& accessibilityGranted,
          const std::optional<link::SessionPermissions::Execution>& execution, const Dispatch& dispatch) {
  if (!accessibilityGranted()) throw link::Failure("accessibility_permission_required");
  const auto postAll = [&] {
    for (const platform::Event& event : events) dispatch(event, pid);
  };
  if (execution) {
    execution->whileCurrent(postAll);
  } else {
    postAll();
  }
}

void releaseDrag(const platform::Event& event, const link::ProcessIdentity& identity,
                 const AccessibilityGranted& accessibilityGranted, const Dispatch& dispatch,
                 const platform::ProcessInformation& info) {
  WindowInput::releaseDrag(
      event, identity,
      [&](const platform::Event& release) {
        if (!accessibilityGranted()) throw link::Failure("accessibility_permission_required");
        dispatch(release, identity.pid);
      },
      info);
}

}  // namespace velm::input
