// Input steps of an "act" batch: one operation posted into a bound window with the checks
// made right before every group of events, and where one page of a page scroll goes.
#include <limits>
#include <memory>
#include <utility>

#include "computer-use/desktop/trusted_dock_overlay.hpp"
#include "computer-use/desktop/trusted_remote_overlay.hpp"
#include "computer-use/desktop/window_server_rows.hpp"
#include "computer-use/input/input_preflight.hpp"
#include "computer-use/input/pointer_arrival.hpp"
#include "computer-use/input/pointer_target.hpp"
#include "computer-use/input/public_posting.hpp"
#include "computer-use/input/window_stack.hpp"
#include "computer-use/windows/accessibility_helpers.hpp"
#include "computer-use/windows/accessibility_surfaces.hpp"
#include "computer-use/windows/element_attributes.hpp"
#include "computer-use/windows/notification_banner_frames.hpp"
#include "computer-use/windows/tree_text.hpp"
#include "computer-use/windows/window_surfaces.hpp"
#include "computer-use/windows/windows.hpp"
#include "computer-use/windows/windows_on_screen.hpp"

namespace velm::windows {

using link::Failure;
using platform::AXElement;
using platform::Json;
using platform::Point;
using platform::Rect;

namespace {

constexpr double noLimit = std::numeric_limits<double>::infinity();
// The application element of an input step answers its focus and hit-test questions fast.
constexpr float applicationTimeout = 0.06f;

}  // namespace

void Windows::sleep(double seconds) const {
  if (!(seconds > 0)) return;
  services.waits.clock->sleepFor(std::chrono::ceil<platform::Duration>(std::chrono::duration<double>(seconds)));
}

const std::optional<input::SkyLight>& Windows::skyLight() {
  static const std::optional<input::SkyLight> none;
  if (!services.eventPosting) return none;
  if (!skyLight_) {
    skyLight_ = std::make_unique<input::SkyLightBinding>(*services.eventPosting, *services.waits.clock, *services.log);
  }
  return skyLight_->shared();
}

void Windows::post(const std::vector<platform::Event>& events, int32_t pid) {
  if (!services.eventPosting) throw Failure("action_rejected");
  input::post(events, pid, accessibilityGranted, execution, input::publicDispatch(*services.eventPosting));
}

Json Windows::input(const std::string& id, const input::WindowInput& operation, std::optional<int64_t> element,
                    const std::optional<PageAction>& pageAction) {
  const Binding binding = bindings.current(id);
  const Match match = revalidate(binding);
  if (!services.eventPosting) throw Failure("action_rejected");
  const platform::Accessibility& ax = services.accessibility;
  const platform::Desktop& desktop = services.desktop;
  const AXElement application = ax.createApplication(match.row.pid);
  (void)platform::Accessibility::setMessagingTimeout(application, applicationTimeout);

  const platform::ProcessInformation& processes = services.processes;
  const link::ExecutablePath executablePath = [&processes](int32_t pid) {
    return link::WindowServerRows::executablePath(pid, processes);
  };
  const input::StackLookups stack{
      [&desktop] { return onScreen(desktop.windowServer); },
      [executablePath](int32_t pid) { return link::WindowServerRows::isWindowServer(pid, executablePath); },
      [&desktop, &processes](const platform::WindowListRow& row) {
        return link::TrustedRemoteOverlay::matches(row, desktop, processes);
      },
      // The system's hit test belongs to the main queue, which never waits for this one.
      [this, &desktop](Point point) {
        return onMainQueue<std::optional<uint32_t>>(
            [&] { return link::DesktopAccess::windowHit(point, desktop.displays); });
      },
      [&desktop, &processes](const platform::WindowListRow& row) {
        return link::TrustedDockOverlay::verified(row, desktop, processes);
      },
      [this, &desktop, &ax, &processes](const platform::WindowListRow& row, const Rect& bounds) {
        return notificationBannerFrames(
            row, bounds,
            {ax, processes, services.clock, [&desktop] { return input::activeDisplayBounds(desktop.displays); }});
      },
      [&desktop] { return input::activeDisplayBounds(desktop.displays); },
      executablePath,
  };
  input::PreflightServices checks{ax,
                                  desktop,
                                  processes,
                                  services.clock,
                                  *access,
                                  services.screenCapturePreflight,
                                  [this] { live(); },
                                  execution,
                                  requestDeadline,
                                  stack,
                                  &skyLight(),
                                  [this](double seconds) { sleep(seconds); },
                                  {},
                                  services.ownPid};
  if (platform::WindowFocus* focus = services.windowFocus) {
    checks.makeMain = [focus](const AXElement&, uint32_t window, int32_t) { return focus->makeKey(window); };
  }
  input::InputPreflight preflight(std::move(checks), {match, application, element, pageAction, binding.context.elements});

  // Shared by every closure of the call: a refreshed target serves all later groups.
  WindowRow target = match.row;
  const input::StackEnvironment environment{desktop.windowServer, desktop.applications, services.ownPid};
  if (const std::optional<Point> start = operation.startPoint()) {
    const std::optional<platform::WindowList> rows = onScreen(desktop.windowServer);
    if (!rows) throw Failure("console_unavailable");
    const Point screen{match.row.bounds.minX() + start->x, match.row.bounds.minY() + start->y};
    target = input::pointerTarget(
        screen, match.row, *rows, [&] { return preflight.popupBoundsAt(screen); }, environment);
  }

  const std::optional<std::vector<Rect>> displays = input::activeDisplayBounds(desktop.displays);
  const input::WindowInput::Synthesis synthesis{*services.eventPosting, *services.waits.clock,
                                                displays && !displays->empty() ? displays->front().height : 0};
  const input::Uptime now = [this] { return uptime(); };
  input::PointerOverlayControlling& pointer = bindings.pointer();

  const auto locate = [&](Point q) {
    const Point p{match.row.bounds.minX() + q.x, match.row.bounds.minY() + q.y};
    if (!target.bounds.contains(p)) throw Failure("window_coordinate_out_of_bounds");
    return p;
  };
  const auto lookupKey = [this](const std::string& key, input::EventFlags flags) {
    return onMainQueue<std::optional<input::WindowInput::PhysicalKey>>([&] {
      const std::unique_ptr<platform::KeyboardLayout> layout =
          services.keyboardLayout ? services.keyboardLayout() : nullptr;
      return input::WindowInput::physicalKey(key, flags, layout.get());
    });
  };
  const auto send = [&](std::optional<Point> point, const std::vector<platform::Event>& events) {
    if (!point) {
      bool first = true;
      validate(binding, [&] {
        if (!first) target = checkedMatch(binding.context.match).row;
        first = false;
        preflight.validateBatch(std::nullopt, target, events);
        return true;
      });
      live();
      post(events, match.row.pid);
      return;
    }
    preflight.validateBatch(*point, target, events);
    live();
    const std::optional<input::SkyLight>& privatePath = skyLight();
    if (privatePath) {
      if (const auto click = input::SkyLight::leftClick(events)) {
        if (!accessibilityGranted()) throw Failure("accessibility_permission_required");
        const std::optional<platform::FrontmostApplication> front = desktop.windowServer.frontmostApplication();
        const std::optional<int32_t> frontmost = front ? std::optional<int32_t>(front->pid) : std::nullopt;
        const bool clicked = privatePath->click(
            match.row.pid, target.id, target.bounds, *point, click->first, click->second, frontmost, [this] { live(); },
            [&] { match.identity.verify(processes); },
            [this](const std::function<void()>& body) {
              if (execution) {
                execution->whileCurrent(body);
              } else {
                body();
              }
            },
            privatePath->publicPost(), [this](double seconds) { sleep(seconds); });
        if (clicked) return;
      }
    }
    post(events, match.row.pid);
  };
  const auto release = [&](const platform::Event& event) {
    input::releaseDrag(event, match.identity, accessibilityGranted, input::publicDispatch(*services.eventPosting),
                       processes);
  };
  const auto approach = [&](Point p) {
    input::approachAndWait(pointer, p, id, target.id, target.pid, target.bounds, noLimit, [this] { live(); }, now,
                           [this](double seconds) { sleep(seconds); });
  };
  const auto onPointer = [&](const input::WindowInput::PointerFeedback& feedback) {
    pointer.show(feedback, id, target.id, target.pid, target.bounds);
  };
  operation.execute(target.id, target.bounds, synthesis, locate, lookupKey, send, release, approach, onPointer);
  return {{"binding", id}, {"dispatched", true}};
}

input::PageScroll::Resolved Windows::scrollViewport(const std::string& id, const input::PageScroll::Target& target,
                                                    input::ScrollDirection direction) {
  const Binding binding = bindings.current(id);
  const Match match = revalidate(binding);
  const platform::Accessibility& ax = services.accessibility;
  const platform::Desktop& desktop = services.desktop;
  const AXElement application = ax.createApplication(match.row.pid);
  (void)platform::Accessibility::setMessagingTimeout(application, applicationTimeout);
  const int32_t pid = match.row.pid;
  const std::shared_ptr<WindowElements> elements = binding.context.elements;

  const AccessibilitySurfaces::ElementOf element = [&](int64_t number) {
    AccessibilitySurfaces surfaces = accessibilitySurfaces(ax, services.clock, pid, match.root, std::nullopt, noLimit);
    AXElement found = observedElement(number, elements->refs, elements->expires, uptime(),
                                      [&](const AXElement& candidate) { return surfaces.contains(candidate); });
    return std::pair{std::move(surfaces), std::move(found)};
  };
  const AccessibilitySurfaces::HitAt hitAt = [&](Point point) {
    const platform::AXResult<AXElement> hit =
        ax.copyElementAtPosition(application, static_cast<float>(point.x), static_cast<float>(point.y));
    return std::pair<int32_t, std::optional<AXElement>>{hit.status, hit.value};
  };
  const AccessibilitySurfaces::SurfaceAt surfaceAt = [&](Point point, const std::optional<AXElement>& hit) {
    const std::optional<platform::WindowList> rows = onScreen(desktop.windowServer);
    if (!rows) throw Failure("console_unavailable");
    AccessibilitySurfaces surfaces = accessibilitySurfaces(ax, services.clock, pid, match.root, hit, noLimit);
    const input::PopupBounds popups = [&] {
      std::vector<Rect> frames;
      for (const AXElement& popup : surfaces.popups()) {
        if (const std::optional<Rect> frame = boundsOfElement(ax, popup)) frames.push_back(*frame);
      }
      return frames;
    };
    const WindowRow receiver = input::pointerTarget(
        point, match.row, *rows, popups, {desktop.windowServer, desktop.applications, services.ownPid});
    return std::pair{std::move(surfaces), receiver.bounds};
  };
  const AccessibilitySurfaces::Bounds bounds = [&](const AXElement& e) { return boundsOfElement(ax, e); };
  const AccessibilitySurfaces::Scrollable scrollable = [&](const AXElement& e) {
    return isScrollArea(ax, e, direction);
  };
  const ScrollAim aim =
      AccessibilitySurfaces::scrollTarget(target, match.row.bounds, element, hitAt, surfaceAt, bounds, scrollable);
  return {{aim.point.x - match.row.bounds.minX(), aim.point.y - match.row.bounds.minY()}, aim.viewport};
}

}  // namespace velm::windows
