// Element steps of an "act" batch: "click", "set_value" and host-named actions performed
// through the target application's accessibility, on elements of the binding's last read.
#include <algorithm>
#include <limits>

#include "computer-use/input/element_action.hpp"
#include "computer-use/windows/accessibility_helpers.hpp"
#include "computer-use/windows/accessibility_surfaces.hpp"
#include "computer-use/windows/element_attributes.hpp"
#include "computer-use/windows/tree_text.hpp"
#include "computer-use/windows/windows.hpp"

namespace velm::windows {

using link::Failure;
using platform::AXElement;
using platform::Json;

namespace {

constexpr double noLimit = std::numeric_limits<double>::infinity();
constexpr float applicationTimeout = 0.06f;

}  // namespace

bool Windows::actionable(const AXElement& element, const Match& match) const {
  const platform::Accessibility& ax = services.accessibility;
  const AccessibilitySurfaces surfaces =
      accessibilitySurfaces(ax, services.clock, match.row.pid, match.root, std::nullopt, noLimit);
  if (!surfaces.contains(element)) return false;
  const std::optional<AXElement>& menuBar = surfaces.menuBar();
  if (!menuBar) return true;
  const std::vector<AXElement> ancestry = AccessibilitySurfaces::ancestry(element, surfaces.parent(), surfaces.owns());
  if (std::find(ancestry.begin(), ancestry.end(), *menuBar) == ancestry.end()) return true;
  // The menu bar is the application's, not the window's: it acts for the focused window only.
  const AXElement application = ax.createApplication(match.row.pid);
  (void)platform::Accessibility::setMessagingTimeout(application, applicationTimeout);
  return input::menuTargets(match.root, focusedRoot(ax, application));
}

Json Windows::act(const std::string& id, int64_t number, const std::string& action,
                  const std::optional<link::Request::Value>& value, bool native) {
  const platform::Accessibility& ax = services.accessibility;
  const Binding binding = bindings.current(id);
  const Match match = revalidate(binding);
  const std::shared_ptr<WindowElements> elements = binding.context.elements;

  const AXElement element = observedElement(number, elements->refs, elements->expires, uptime(),
                                            [&](const AXElement& candidate) { return actionable(candidate, match); });
  const std::optional<std::string> role = text(ax, element, "AXRole");
  if (!role) throw Failure("element_unavailable");
  const auto listedEntry = elements->listed.find(number);
  const std::vector<std::string> listed =
      listedEntry == elements->listed.end() ? std::vector<std::string>{} : listedEntry->second;

  const bool setsValue = !native && action == "set_value";
  const std::string chosen = setsValue ? std::string() : input::chosenAction(action, native, role, listed);
  const auto available = [&] {
    if (setsValue) return canSetValue(ax, element, *role);
    return input::permits(chosen, listed, nativeActions(ax, element));
  };
  if (!available()) throw Failure("action_unavailable");

  std::optional<platform::AXValue> written;
  if (setsValue) {
    if (!value) throw Failure("invalid_value");
    written = input::valueToWrite(*value, *role, *role == "AXSlider" ? sliderRange(ax, element) : std::nullopt);
  }
  const std::optional<platform::Rect> elementBounds = boundsOfElement(ax, element);

  input::ElementDispatch closures;
  closures.scrollPage = [&](input::ScrollDirection direction) {
    const input::PageScroll::Resolved page = scrollViewport(id, input::PageScroll::Target::atElement(number), direction);
    return input(id, input::WindowInput::scrollAt(page.point, direction, page.viewport), number,
                 PageAction{action, direction});
  };
  closures.live = [this] { live(); };
  closures.revalidate = [&] {
    const Match fresh = revalidate(binding);
    if (!(uptime() < elements->expires) || !actionable(element, fresh) || !available() ||
        text(ax, element, "AXRole") != role) {
      throw Failure("element_unavailable");
    }
    access->check();
    return fresh.row;
  };
  closures.perform = [&] {
    platform::AXError result = platform::kAXErrorFailure;
    const auto call = [&] {
      result = written ? ax.setAttributeValue(element, "AXValue", *written) : ax.performAction(element, chosen);
    };
    if (execution) {
      execution->whileCurrent(call);
    } else {
      call();
    }
    return result;
  };
  closures.now = [this] { return uptime(); };
  closures.sleep = [this](double seconds) { sleep(seconds); };
  return input::dispatchAccessibilityAction(action, id, match.row, bindings.pointer(), elementBounds,
                                            elements->expires - 0.1, role, closures);
}

}  // namespace velm::windows
