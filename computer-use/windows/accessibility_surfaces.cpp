#include "computer-use/windows/accessibility_surfaces.hpp"

#include "computer-use/windows/accessibility_helpers.hpp"

#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace velm::windows {

using platform::Accessibility;
using platform::AXElement;

namespace {

void append(std::vector<AXElement>& to, std::optional<std::vector<AXElement>>&& list) {
  if (list) to.insert(to.end(), std::make_move_iterator(list->begin()), std::make_move_iterator(list->end()));
}

struct Reads {
  const Accessibility& ax;
  const platform::Clock& clock;
  int32_t pid;
  double until;

  // Before a finite deadline: true, with the element's time-out set; at or after it: false.
  [[nodiscard]] bool admit(const AXElement& element) const {
    if (std::isfinite(until) && platform::seconds(clock.now()) >= until) return false;
    (void)Accessibility::setMessagingTimeout(element, kSurfaceElementTimeout);
    return true;
  }

  // The element's "AXRole" when it reads as a string.
  [[nodiscard]] std::optional<std::string> role(const AXElement& element) const {
    platform::AXResult<platform::AXValue> read = ax.copyAttributeValue(element, "AXRole");
    if (!read.succeeded() || read.value->string() == nullptr) return std::nullopt;
    return *read.value->string();
  }
};

}  // namespace

AccessibilitySurfaces accessibilitySurfaces(const Accessibility& ax, const platform::Clock& clock,
                                            int32_t pid, const AXElement& window,
                                            const std::optional<AXElement>& near, double until) {
  const AXElement application = ax.createApplication(pid);
  (void)Accessibility::setMessagingTimeout(application, kSurfaceElementTimeout);

  // The attached elements lead the candidates.
  std::vector<AXElement> candidates;
  append(candidates, elements(ax, window, "AXSheets", 32));
  append(candidates, elements(ax, window, "AXChildren", 96));
  const auto attachedCount = static_cast<std::ptrdiff_t>(candidates.size());

  const std::optional<AXElement> focused = focusedRoot(ax, application);
  (void)Accessibility::setMessagingTimeout(application, kSurfaceApplicationTimeout);

  if (auto windows = elements(ax, application, "AXWindows", 129); windows && windows->size() <= 128) {
    append(candidates, std::move(windows));
  }
  append(candidates, elements(ax, application, "AXChildren", 96));

  // What every callback needs, shared so that each callback stays small enough to be held
  // without an allocation of its own.
  const auto reads = std::make_shared<const Reads>(Reads{ax, clock, pid, until});
  AccessibilitySurfaces::Owns owns = [reads](const AXElement& element) {
    if (!reads->admit(element)) return false;
    const platform::AXResult<int32_t> owner = reads->ax.getPid(element);
    return owner.succeeded() && *owner.value == reads->pid;
  };
  AccessibilitySurfaces::Related parent = [reads](const AXElement& element) {
    return reads->admit(element) ? axElement(reads->ax, element, "AXParent") : std::nullopt;
  };
  AccessibilitySurfaces::Related windowOf = [reads](const AXElement& element) {
    return reads->admit(element) ? axElement(reads->ax, element, "AXWindow") : std::nullopt;
  };
  AccessibilitySurfaces::Role role = [reads](const AXElement& element) {
    return reads->admit(element) ? reads->role(element) : std::nullopt;
  };
  const AccessibilitySurfaces::Modal modal = [reads](const AXElement& element) {
    if (!reads->admit(element)) return false;
    platform::AXResult<platform::AXValue> read = reads->ax.copyAttributeValue(element, "AXModal");
    return read.succeeded() && read.value->boolean().value_or(false);
  };

  const std::optional<AXElement> seeds[] = {
      near, focused, axElement(ax, application, "AXShownMenuUIElement"),
      axElement(ax, window, "AXShownMenuUIElement"),
      axElement(ax, application, "AXFocusedUIElement")};
  for (const std::optional<AXElement>& seed : seeds) {
    if (!seed) continue;
    std::vector<AXElement> ancestors = AccessibilitySurfaces::ancestry(*seed, parent, owns);
    candidates.insert(candidates.end(), std::make_move_iterator(ancestors.begin()),
                      std::make_move_iterator(ancestors.end()));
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
          if (!reads->admit(child)) continue;
          const platform::AXResult<int32_t> owner = ax.getPid(child);
          if (!owner.succeeded() || *owner.value != pid) continue;
          if (reads->role(child) == "AXList") lists.insert(child);
        }
      }
    }
  }

  const std::optional<AXElement> menuBar = axElement(ax, application, "AXMenuBar");
  const std::optional<AXElement> main = axElement(ax, application, "AXMainWindow");
  const AccessibilitySurfaces::Set attached(candidates.begin(), candidates.begin() + attachedCount);
  return AccessibilitySurfaces(window, menuBar, candidates, main, focused, std::move(owns),
                               std::move(parent), std::move(windowOf), std::move(role), modal,
                               attached, lists);
}

}  // namespace velm::windows
