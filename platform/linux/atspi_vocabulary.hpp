// AT-SPI's words in the AX vocabulary: roles, subroles, states, action names and D-Bus
// errors, one mapping function per concept. Pure functions over AT-SPI's numbers and names;
// the accessibility backend (linux_accessibility.hpp) is their only user.
#pragma once

#include <atspi/atspi-constants.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "platform/accessibility.hpp"

namespace velm::platform::atspi {

// An AT-SPI state set: bit n is AtspiStateType n (the two 32-bit words of GetState).
struct States {
  uint64_t bits = 0;

  [[nodiscard]] bool has(AtspiStateType state) const {
    const auto index = static_cast<unsigned>(state);
    return index < 64 && ((bits >> index) & 1u) != 0;
  }
  static States of(std::initializer_list<AtspiStateType> states) {
    States result;
    for (const AtspiStateType state : states) result.bits |= uint64_t{1} << static_cast<unsigned>(state);
    return result;
  }
};

// What decides an element's role besides its own AT-SPI role.
struct RoleContext {
  States states;
  // The AT-SPI role of the element's parent (ATSPI_ROLE_INVALID when unknown).
  AtspiRole parentRole = ATSPI_ROLE_INVALID;
};

// "AXRole" of an element. Every AT-SPI role has one; "AXUnknown" for roles without a
// counterpart.
[[nodiscard]] std::string_view axRole(AtspiRole role, const RoleContext& context);

// Whether a child counts as shown inside its parent: it says it is showing, or it is a
// viewport that says it is visible. GTK judges a viewport's showing state by its own area
// against the part of it scrolled into view, so a viewport scrolled further than its own
// height says it is not showing while everything it holds is.
[[nodiscard]] bool isShown(AtspiRole role, const States& states);

// "AXSubrole", absent for roles that have none.
[[nodiscard]] std::optional<std::string_view> axSubrole(AtspiRole role);

// Whether the role names one of an application's windows (the elements of "AXWindows").
[[nodiscard]] bool isWindowRole(AtspiRole role);

// The Boolean state attributes: "AXEnabled", "AXFocused", "AXSelected", "AXExpanded",
// "AXMinimized", "AXModal", "AXMain". Absent for any other attribute, and for "AXExpanded"
// of an element that cannot expand and "AXMinimized"/"AXMain" of an element that is not a
// window.
[[nodiscard]] std::optional<bool> stateAttribute(std::string_view attribute, AtspiRole role,
                                                 const States& states);

// The "AXValue" of a check box, switch or toggle: 0 off, 1 on, 2 mixed.
[[nodiscard]] int64_t checkValue(const States& states);

// The AX action an AT-SPI action name of an element with `role` stands for ("AXPress",
// "AXShowMenu", ...), compared without case, with "_" and " " as "-". Absent for names with
// no counterpart: they are not offered.
[[nodiscard]] std::optional<std::string_view> axAction(std::string_view atspiAction, AtspiRole role);

// The status of a D-Bus request that failed with the error name.
[[nodiscard]] AXError axError(std::string_view dbusErrorName);

}  // namespace velm::platform::atspi
