#include "computer-use/windows/accessibility_surfaces.hpp"

#include "computer-use/windows/accessibility_helpers.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace velm::windows {

using platform::Accessibility;
using platform::AXElement;

namespace {

void append(std::vector<AXElement>& to, const std::optional<std::vector<AXElement>>& list) {
  if (list) to.insert(to.end(), list->begin(), list->end());
}

}  // namespace

AccessibilitySurfaces accessibilitySurfaces(const Accessibility& ax, const platform::Clock& clock,
                                            int32_t pid, const AXElement& window,
                                            const std::optional<AXElement>& near, double until) {
  const AXElement application = ax.createApplication(pid);
  (void)Accessibility::setMessagingTimeout(application, kSurfaceElementTimeout);

  std::vector<AXElement> attachedList;
  append(attachedList, elements(ax, window, "AXSheets", 32));
  append(attachedList, elements(ax, window, "AXChildren", 96));

  const std::optional<AXElement> focused = focusedRoot(ax, application);
  (void)Accessibility::setMessagingTimeout(application, kSurfaceApplicationTimeout);

  std::vector<AXElement> candidates = attachedList;
  if (auto windows = elements(ax, application, "AXWindows", 129); windows && windows->size() <= 128) {
    append(candidates, windows);
  }
  append(candidates, elements(ax, application, "AXChildren", 96));

  // Before a finite deadline: true, with the element's time-out set; at or after it: false.
  const bool bounded = std::isfinite(until);
  const auto admit = [&clock, bounded, until](const AXElement& element) {
    if (bounded && platform::seconds(clock.now()) >= until) return false;
    (void)Accessibility::setMessagingTimeout(element, kSurfaceElementTimeout);
    return true;
  };
  AccessibilitySurfaces::Owns owns = [&ax, admit, pid](const AXElement& element) {
    if (!admit(element)) return false;
    const platform::AXResult<int32_t> owner = ax.getPid(element);
    return owner.succeeded() && *owner.value == pid;
  };
  AccessibilitySurfaces::Related parent = [&ax, admit](const AXElement& element) {
    return admit(element) ? axElement(ax, element, "AXParent") : std::nullopt;
  };
  AccessibilitySurfaces::Related windowOf = [&ax, admit](const AXElement& element) {
    return admit(element) ? axElement(ax, element, "AXWindow") : std::nullopt;
  };
  AccessibilitySurfaces::Role role = [&ax, admit](const AXElement& element) -> std::optional<std::string> {
    if (!admit(element)) return std::nullopt;
    platform::AXResult<platform::AXValue> read = ax.copyAttributeValue(element, "AXRole");
    if (!read.succeeded() || read.value->string() == nullptr) return std::nullopt;
    return *read.value->string();
  };
  const AccessibilitySurfaces::Modal modal = [&ax, admit](const AXElement& element) {
    if (!admit(element)) return false;
    platform::AXResult<platform::AXValue> read = ax.copyAttributeValue(element, "AXModal");
    return read.succeeded() && read.value->boolean().value_or(false);
  };

  std::vector<std::optional<AXElement>> seeds = {
      near, focused, axElement(ax, application, "AXShownMenuUIElement"),
      axElement(ax, window, "AXShownMenuUIElement"),
      axElement(ax, application, "AXFocusedUIElement")};
  for (const std::optional<AXElement>& seed : seeds) {
    if (!seed) continue;
    for (const AXElement& ancestor : AccessibilitySurfaces::ancestry(*seed, parent, owns)) {
      candidates.push_back(ancestor);
    }
  }

  AccessibilitySurfaces::Set lists;
  if (const std::optional<AXElement> opener = axElement(ax, application, "AXFocusedUIElement");
      opener && owns(*opener)) {
    const std::optional<std::string> openerRole = role(*opener);
    const std::optional<AXElement> openerWindow = windowOf(*opener);
    if (openerRole && (*openerRole == "AXComboBox" || *openerRole == "AXPopUpButton") &&
        openerWindow && *openerWindow == window) {
      if (const auto children = elements(ax, *opener, "AXChildren", 64)) {
        for (const AXElement& child : *children) {
          candidates.push_back(child);
          if (!admit(child)) continue;
          const platform::AXResult<int32_t> owner = ax.getPid(child);
          if (!owner.succeeded() || *owner.value != pid) continue;
          platform::AXResult<platform::AXValue> childRole = ax.copyAttributeValue(child, "AXRole");
          if (childRole.succeeded() && childRole.value->string() &&
              *childRole.value->string() == "AXList") {
            lists.insert(child);
          }
        }
      }
    }
  }

  const std::optional<AXElement> menuBar = axElement(ax, application, "AXMenuBar");
  const std::optional<AXElement> main = axElement(ax, application, "AXMainWindow");
  const AccessibilitySurfaces::Set attached(attachedList.begin(), attachedList.end());
  return AccessibilitySurfaces(window, menuBar, candidates, main, focused, std::move(owns),
                               std::move(parent), std::move(windowOf), std::move(role), modal,
                               attached, lists);
}

}  // namespace velm::windows
