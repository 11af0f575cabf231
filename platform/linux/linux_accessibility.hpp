// The accessibility service over AT-SPI, in the AX vocabulary.
//
// Elements: an application element is the root object of the application that runs as the
// pid; every other element is one AT-SPI object (bus name and path). Two handles name the
// same element when they name the same object.
//
// Attributes (read through the mapping functions of atspi_vocabulary.hpp):
//   "AXRole", "AXSubrole", "AXRoleDescription"   the object's role
//   "AXTitle", "AXDescription"                   its name and description; text, sliders and
//                                                other value controls show their name as
//                                                the description (their own description is
//                                                often their value), static text as the
//                                                value
//   "AXValue", "AXMinValue", "AXMaxValue"        text (never of a password field), a value
//                                                control's number, a check box's 0, 1 or 2
//   "AXEnabled", "AXFocused", "AXSelected",
//   "AXExpanded", "AXMinimized", "AXModal", "AXMain"   its states
//   "AXPosition", "AXSize", "AXFrame"            its extents in screen coordinates
//   "AXChildren", "AXParent", "AXWindow", "AXTopLevelUIElement"
//   "AXHorizontalScrollBar", "AXVerticalScrollBar"     a scroll pane's shown bars
//   "AXWindows", "AXFocusedWindow", "AXMainWindow", "AXFocusedUIElement", "AXMenuBar"
//                                                of an application element
//   "AXSheets"                                   always empty: AT-SPI has no sheets
//   "AXIdentifier"                               the toolkit's accessible id
// Children are the ones that are showing: a closed menu's items, a scroll bar that is not
// shown and rows scrolled out of view are not on screen, as they are not on the system
// whose vocabulary this is.
// Actions: the object's AT-SPI actions in the AX vocabulary, plus "AXIncrement" and
// "AXDecrement" for value controls (one step of the value). Settable: "AXValue" of editable
// text, value controls and check boxes, "AXFocused" of focusable elements.
//
// Requests: each one is bounded by the element's messaging time-out (libatspi's own
// method-call time-out, 0.8 s, when none is set); a request that is not answered in time
// fails with kAXErrorCannotComplete, one about an object or application that is gone with
// kAXErrorInvalidUIElement, an attribute the element lacks with
// kAXErrorAttributeUnsupported and one it has without a value with kAXErrorNoValue.
//
// Cache: role, name, description, states, children, interfaces, actions, text and values
// are kept per object and dropped by the object's events (state, property, children and
// text changes) or when its application leaves the bus. Before a kept value is answered,
// the application must have answered a request of ours in the last 50 ms (else it is
// pinged under the element's time-out), so every event it sent before that is in: a kept
// value is as current as a fresh one, and a hung application still times out. Extents
// are always read afresh. Which children are showing is asked of the toolkit's collection
// in one request (else read from every child's states), and kept while the element and its
// window keep their frames, checked at most once per 50 ms: toolkits send no event when
// content scrolls. Reading an element that is not kept yet reads it and the siblings after
// it (role, states, properties, interfaces, then actions and children) in bulk, all their
// requests in flight at once. The focused element is searched for once and then followed
// by the focus events.
//
// Any thread: one lock serialises the bus. Without an accessibility bus every request
// fails with kAXErrorAPIDisabled.
#pragma once

#include <memory>

#include "platform/accessibility.hpp"

namespace velm::platform {

class LinuxAccessibility final : public Accessibility {
 public:
  LinuxAccessibility();
  ~LinuxAccessibility() override;

  AXElement createApplication(int32_t pid) const override;
  AXResult<int32_t> getPid(const AXElement& element) const override;
  AXResult<AXValue> copyAttributeValue(const AXElement& element,
                                       std::string_view attribute) const override;
  AXResult<std::vector<AXValue>> copyAttributeValues(const AXElement& element,
                                                     std::string_view attribute, int64_t index,
                                                     int64_t maxValues) const override;
  AXResult<std::vector<AXValue>> copyMultipleAttributeValues(
      const AXElement& element, const std::vector<std::string>& attributes,
      uint32_t options) const override;
  AXResult<std::vector<std::string>> copyAttributeNames(const AXElement& element) const override;
  AXResult<bool> isAttributeSettable(const AXElement& element,
                                     std::string_view attribute) const override;
  AXError setAttributeValue(const AXElement& element, std::string_view attribute,
                            const AXValue& value) const override;
  AXResult<std::vector<std::string>> copyActionNames(const AXElement& element) const override;
  AXError performAction(const AXElement& element, std::string_view action) const override;
  AXResult<AXElement> copyElementAtPosition(const AXElement& application, float x,
                                            float y) const override;

  class Session;

 private:
  std::unique_ptr<Session> session_;
};

// The one accessibility service of the process, made on first use and never destroyed
// (the process ends with _exit). Any thread.
[[nodiscard]] const Accessibility& linuxAccessibility();

}  // namespace velm::platform
