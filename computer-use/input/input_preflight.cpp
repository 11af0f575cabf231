#include "computer-use/input/input_preflight.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "computer-use/common/failure.hpp"
#include "computer-use/windows/accessibility_helpers.hpp"
#include "computer-use/windows/accessibility_surfaces.hpp"
#include "computer-use/windows/element_attributes.hpp"
#include "computer-use/windows/root_pairing.hpp"
#include "computer-use/windows/tree_text.hpp"
#include "computer-use/windows/windows_on_screen.hpp"
#include "computer-use/input/pointer_target.hpp"
#include "shared/blocked_apps.hpp"

namespace velm::input {
namespace {

using platform::AXElement;
using platform::Point;
using platform::Rect;

constexpr double noLimit = std::numeric_limits<double>::infinity();
constexpr float hitTestTimeout = 0.04f;

}  // namespace

InputPreflight::InputPreflight(PreflightServices services, PreflightStep step)
    : services_(std::move(services)), step_(std::move(step)) {}

void InputPreflight::verifyKeyboardTarget(const AXElement& expected, const std::optional<AXElement>& focused,
                                          const std::function<std::optional<AXElement>()>& recovery) {
  if (focused && *focused == expected) return;
  if (recovery) {
    const std::optional<AXElement> recovered = recovery();
    if (recovered && *recovered == expected) return;
  }
  throw link::Failure("window_focus_unavailable");
}

void InputPreflight::verifyIdentity() const { step_.match.identity.verify(services_.processes); }

void InputPreflight::screenRecording() {
  const bool granted = services_.screenCapturePreflight && services_.screenCapturePreflight();
  services_.access.recording(granted, true);
}

std::vector<Rect> InputPreflight::popupBoundsAt(Point point) const {
  const AXElement application = services_.ax.createApplication(step_.match.row.pid);
  (void)platform::Accessibility::setMessagingTimeout(application, hitTestTimeout);
  const platform::AXResult<AXElement> hit = services_.ax.copyElementAtPosition(
      application, static_cast<float>(point.x), static_cast<float>(point.y));
  std::optional<AXElement> near;
  if (hit.succeeded()) near = hit.value;
  const windows::AccessibilitySurfaces surfaces = windows::accessibilitySurfaces(
      services_.ax, services_.clock, step_.match.row.pid, step_.match.root, near, noLimit);
  std::vector<Rect> frames;
  for (const AXElement& popup : surfaces.popups()) {
    if (const std::optional<Rect> frame = windows::boundsOfElement(services_.ax, popup)) frames.push_back(*frame);
  }
  return frames;
}

void InputPreflight::validateBatch(std::optional<Point> point, const windows::WindowRow& target,
                                   const std::vector<platform::Event>& events) {
  verifyIdentity();
  screenRecording();
  services_.live();
  const std::optional<platform::WindowList> rows = windows::onScreen(services_.desktop.windowServer);
  if (!rows) throw link::Failure("console_unavailable");
  services_.access.check(rows);

  const StackEnvironment environment{services_.desktop.windowServer, services_.desktop.applications,
                                     services_.ownPid};
  if (point) {
    const std::optional<std::vector<Rect>> displays = activeDisplayBounds(services_.desktop.displays);
    const bool onDisplay = displays && std::any_of(displays->begin(), displays->end(),
                                                   [&](const Rect& display) { return display.contains(*point); });
    if (!onDisplay) throw link::Failure("window_coordinate_out_of_bounds");
    const windows::WindowRow resolved = pointerTarget(
        *point, step_.match.row, *rows, [&] { return popupBoundsAt(*point); }, environment);
    if (resolved.id != target.id || resolved.bounds != target.bounds || resolved.layer != target.layer) {
      throw link::Failure("window_occluded");
    }
  }

  verifyStack(*rows, target, point, services_.stack, environment);

  if (!point) {
    const std::optional<AXElement> root = windows::focusedRoot(services_.ax, step_.application);
    AXElement expected = step_.match.root;
    if (root) {
      const windows::AccessibilitySurfaces surfaces = windows::accessibilitySurfaces(
          services_.ax, services_.clock, step_.match.row.pid, step_.match.root, root, noLimit);
      const std::vector<AXElement>& popups = surfaces.popups();
      if (std::find(popups.begin(), popups.end(), *root) != popups.end()) expected = *root;
    }
    verifyKeyboardTarget(expected, root, [&] { return recoverFocus(root, target); });
    mayRecoverFocus_ = false;
  }

  verifyIdentity();
  screenRecording();

  if (point && step_.element && !events.empty()) elementCheck(*point, target);

  const std::optional<std::string>& bundle = step_.match.app.bundleIdentifier;
  if (shared::BlockedApps::blocked(bundle ? std::optional<std::string_view>(*bundle) : std::nullopt)) {
    throw link::Failure("app_blocked");
  }
}

void InputPreflight::elementCheck(Point point, const windows::WindowRow& target) {
  const platform::AXResult<AXElement> hit = services_.ax.copyElementAtPosition(
      step_.application, static_cast<float>(point.x), static_cast<float>(point.y));
  if (!hit.succeeded()) throw link::Failure("element_unavailable");
  const AXElement hitElement = *hit.value;
  const windows::AccessibilitySurfaces surfaces = windows::accessibilitySurfaces(
      services_.ax, services_.clock, step_.match.row.pid, step_.match.root, hitElement, noLimit);
  const double now = platform::seconds(services_.clock.now());
  const AXElement element = windows::observedElement(
      *step_.element, step_.elements->refs, step_.elements->expires, now,
      [&](const AXElement& candidate) { return surfaces.contains(candidate); });
  const std::optional<Rect> frame = windows::boundsOfElement(services_.ax, element);
  if (!frame || !frame->contains(point)) throw link::Failure("element_unavailable");

  const std::optional<AXElement> surface = surfaces.scrollSurface(hitElement, element);
  if (!surface) throw link::Failure("window_occluded");
  if (target.id != step_.match.row.id) {
    const std::vector<AXElement>& popups = surfaces.popups();
    const bool isPopup = std::find(popups.begin(), popups.end(), *surface) != popups.end();
    if (!isPopup || windows::boundsOfElement(services_.ax, *surface) != target.bounds) {
      throw link::Failure("window_occluded");
    }
  }

  if (!step_.pageAction) return;
  const auto& [action, direction] = *step_.pageAction;
  if (windows::text(services_.ax, element, "AXRole") != std::optional<std::string>("AXScrollArea")) {
    throw link::Failure("action_unavailable");
  }
  const auto listedActions = step_.elements->listed.find(*step_.element);
  const std::vector<std::string> listed =
      listedActions == step_.elements->listed.end() ? std::vector<std::string>{} : listedActions->second;
  const std::vector<std::string> offered = windows::nativeActions(services_.ax, element);
  if (std::find(listed.begin(), listed.end(), action) == listed.end() ||
      std::find(offered.begin(), offered.end(), action) == offered.end()) {
    throw link::Failure("action_unavailable");
  }
  for (const AXElement& candidate : surfaces.scrollPath(hitElement)) {
    if (!windows::isScrollArea(services_.ax, candidate, direction)) continue;
    if (candidate == element) return;
    throw link::Failure("action_unavailable");
  }
  throw link::Failure("action_unavailable");
}

std::optional<AXElement> InputPreflight::recoverFocus(const std::optional<AXElement>& root,
                                                      const windows::WindowRow& target) {
  if (!mayRecoverFocus_ || !root) return std::nullopt;
  const int32_t pid = step_.match.row.pid;
  if (!windows::eligibleRoot(services_.ax, *root, pid)) return std::nullopt;
  if (windows::eligibleRoot(services_.ax, step_.match.root, pid) != target.bounds) return std::nullopt;
  verifyIdentity();
  screenRecording();
  services_.live();

  const std::optional<platform::FrontmostApplication> frontmost =
      services_.desktop.windowServer.frontmostApplication();
  if (!frontmost || frontmost->pid == pid) return std::nullopt;
  const std::optional<platform::RunningApplication> application = services_.desktop.applications.application(pid);
  if (application && application->active) return std::nullopt;

  mayRecoverFocus_ = false;
  const auto focusedIsBound = [&] { return windows::focusedRoot(services_.ax, step_.application) == step_.match.root; };
  bool made = false;
  if (services_.skyLight != nullptr && *services_.skyLight) {
    made = (*services_.skyLight)->makeKey(
        pid, step_.match.row.id, focusedIsBound, services_.requestDeadline,
        [this] { return platform::seconds(services_.clock.now()); },
        [this](const std::function<void()>& body) { underExecution(body); },
        services_.sleep ? services_.sleep : SkyLight::threadSleep());
  }
  if (!made || !focusedIsBound()) {
    bool accepted = false;
    underExecution([&] {
      accepted = services_.makeMain ? services_.makeMain(step_.match.root, step_.match.row.id, pid)
                                    : services_.ax.setAttributeValue(step_.match.root, "AXMain", platform::AXValue(true)) ==
                                          platform::kAXErrorSuccess;
    });
    if (!accepted) return std::nullopt;
  }
  const std::optional<AXElement> focused = windows::focusedRoot(services_.ax, step_.application);
  const std::optional<platform::FrontmostApplication> after = services_.desktop.windowServer.frontmostApplication();
  if (!after || after->pid != frontmost->pid) return std::nullopt;
  return focused;
}

}  // namespace velm::input
