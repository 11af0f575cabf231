// The accessibility service of a desktop without an accessibility bus: every request
// fails with kAXErrorAPIDisabled, the system's answer while assistive access is off.
// Stateless; any thread.
#pragma once

#include "platform/accessibility.hpp"

namespace velm::platform {

class NoAccessibility final : public Accessibility {
 public:
  AXElement createApplication(int32_t) const override { return AXElement(); }
  AXResult<int32_t> getPid(const AXElement&) const override { return {kAXErrorAPIDisabled, {}}; }
  AXResult<AXValue> copyAttributeValue(const AXElement&, std::string_view) const override {
    return {kAXErrorAPIDisabled, {}};
  }
  AXResult<std::vector<AXValue>> copyAttributeValues(const AXElement&, std::string_view, int64_t,
                                                     int64_t) const override {
    return {kAXErrorAPIDisabled, {}};
  }
  AXResult<std::vector<AXValue>> copyMultipleAttributeValues(const AXElement&,
                                                             const std::vector<std::string>&,
                                                             uint32_t) const override {
    return {kAXErrorAPIDisabled, {}};
  }
  AXResult<std::vector<std::string>> copyAttributeNames(const AXElement&) const override {
    return {kAXErrorAPIDisabled, {}};
  }
  AXResult<bool> isAttributeSettable(const AXElement&, std::string_view) const override {
    return {kAXErrorAPIDisabled, {}};
  }
  AXError setAttributeValue(const AXElement&, std::string_view, const AXValue&) const override {
    return kAXErrorAPIDisabled;
  }
  AXResult<std::vector<std::string>> copyActionNames(const AXElement&) const override {
    return {kAXErrorAPIDisabled, {}};
  }
  AXError performAction(const AXElement&, std::string_view) const override {
    return kAXErrorAPIDisabled;
  }
  AXResult<AXElement> copyElementAtPosition(const AXElement&, float, float) const override {
    return {kAXErrorAPIDisabled, {}};
  }
};

}  // namespace velm::platform
