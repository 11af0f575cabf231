// The public event path: checked groups of events posted to one process, never to the
// whole session, and the release of a button that a failed drag left pressed. The window
// worker's post and releaseDrag are these, with its own accessibility check and request
// execution. On the window worker queue.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "computer-use/common/process_identity.hpp"
#include "computer-use/link/session_permissions.hpp"
#include "platform/event_posting.hpp"

namespace velm::input {

// Posts one event to one process; cannot report failure.
using Dispatch = std::function<void(const platform::Event& event, int32_t pid)>;
using AccessibilityGranted = std::function<bool()>;

// A dispatch through the platform's per-process posting.
[[nodiscard]] Dispatch publicDispatch(platform::EventPosting& posting);

// Posts `events` to `pid` in order, all under the execution's permission generation when
// there is one. Fails with "accessibility_permission_required" when accessibility is not
// granted, and with whileCurrent's failures ("binding_unavailable", the missing
// permission's code); either way nothing of the group is posted. An empty group makes the
// checks alone.
void post(const std::vector<platform::Event>& events, int32_t pid, const AccessibilityGranted& accessibilityGranted,
          const std::optional<link::SessionPermissions::Execution>& execution, const Dispatch& dispatch);

// Posts the pending mouse-up of a failed drag once `identity` verifies and accessibility is
// granted, outside any permission generation: a held button is released even after the
// generation moved on. Fails with the identity check's failure or
// "accessibility_permission_required", posting nothing.
void releaseDrag(const platform::Event& event, const link::ProcessIdentity& identity,
                 const AccessibilityGranted& accessibilityGranted, const Dispatch& dispatch,
                 const platform::ProcessInformation& info = platform::systemProcessInformation());

}  // namespace velm::input
