// The checks made right before every group of events goes to a bound window: the pinned
// process, Screen Recording granted now, the request still live, the desktop usable, the
// point on a display and on the same target, the window stack, the keyboard focus (with
// one attempt to make the bound window key without raising it), the element under the
// point for page scrolls and the protected applications.
//
// One InputPreflight belongs to one input step (an input call of the window worker) and
// runs on the window worker queue. On Linux events go to whatever window is under the
// point or has the focus, never to a process of the agent's choosing: these checks are
// what keeps input out of other applications, so they run for every group.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "computer-use/desktop/desktop_access.hpp"
#include "computer-use/input/scroll_direction.hpp"
#include "computer-use/input/sky_light.hpp"
#include "computer-use/input/window_stack.hpp"
#include "computer-use/link/session_permissions.hpp"
#include "computer-use/windows/window_elements.hpp"
#include "computer-use/windows/window_match.hpp"
#include "computer-use/windows/window_row.hpp"
#include "platform/accessibility.hpp"
#include "platform/desktop.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/event_posting.hpp"
#include "platform/process_information.hpp"

namespace velm::input {

// What the checks read and call. References must outlive the pre-flight.
struct PreflightServices {
  const platform::Accessibility& ax;
  platform::Desktop desktop;
  const platform::ProcessInformation& processes;
  const platform::Clock& clock;
  link::DesktopAccess& access;
  // Screen Recording granted now, without prompting.
  std::function<bool()> screenCapturePreflight;
  // The window worker's per-step check (deadline, session, caller, permission token).
  std::function<void()> live;
  std::optional<link::SessionPermissions::Execution> execution;
  double requestDeadline = 0;
  // The window-stack check's look-ups; its windowHit runs synchronously on the main queue.
  StackLookups stack;
  // The private window-server path, when it exists.
  const std::optional<SkyLight>* skyLight = nullptr;
  SkyLight::Sleep sleep;
  // Makes `root` (the bound window's accessibility root, window `window` of `pid`) the
  // main window of its application; true when the platform accepted it. By default it sets
  // "AXMain" to true; on Linux it asks the window manager (_NET_ACTIVE_WINDOW) or sets the
  // X input focus.
  std::function<bool(const platform::AXElement& root, uint32_t window, int32_t pid)> makeMain;
  int32_t ownPid = 0;
};

// What the input step knows: the bound window as revalidated when it started, its
// application element, the element number and page action of the step, and the binding's
// element table.
struct PreflightStep {
  windows::WindowMatch match;
  platform::AXElement application;
  std::optional<int64_t> element;
  std::optional<std::pair<std::string, ScrollDirection>> pageAction;
  std::shared_ptr<const windows::WindowElements> elements;
};

class InputPreflight {
 public:
  InputPreflight(PreflightServices services, PreflightStep step);

  // Returns when the group may be posted to `target` (a pointer group at screen point
  // `point`, or a keyboard group without one); an empty `events` asks for the checks
  // alone. Throws link::Failure: the identity, Screen Recording, live() and desktop-access
  // failures, "console_unavailable", "window_coordinate_out_of_bounds",
  // "window_unavailable", "window_occluded", "window_focus_unavailable",
  // "element_unavailable", "action_unavailable" and "app_blocked".
  void validateBatch(std::optional<platform::Point> point, const windows::WindowRow& target,
                     const std::vector<platform::Event>& events);

  // True until the focus was confirmed or a recovery got past its safety checks.
  [[nodiscard]] bool mayRecoverFocus() const { return mayRecoverFocus_; }

  // Returns when `focused` is `expected`; otherwise asks `recovery` once and returns when
  // it gives `expected`; fails with "window_focus_unavailable" otherwise. The recovery's
  // failures pass through.
  static void verifyKeyboardTarget(const platform::AXElement& expected,
                                   const std::optional<platform::AXElement>& focused,
                                   const std::function<std::optional<platform::AXElement>()>& recovery = {});

  // The popup frames of the bound window near the accessibility element at `point`: the
  // hit-test form of the pointer target's popup look-up.
  [[nodiscard]] std::vector<platform::Rect> popupBoundsAt(platform::Point point) const;

 private:
  void screenRecording();
  void verifyIdentity() const;
  std::optional<platform::AXElement> recoverFocus(const std::optional<platform::AXElement>& root,
                                                  const windows::WindowRow& target);
  void elementCheck(platform::Point point, const windows::WindowRow& target);
  template <typename Body>
  void underExecution(Body&& body) const {
    if (services_.execution) {
      services_.execution->whileCurrent(std::forward<Body>(body));
    } else {
      std::forward<Body>(body)();
    }
  }

  PreflightServices services_;
  PreflightStep step_;
  bool mayRecoverFocus_ = true;
};

}  // namespace velm::input
