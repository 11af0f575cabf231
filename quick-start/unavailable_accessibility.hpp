// An accessibility service that answers nothing: every request fails with
// kAXErrorAPIDisabled, so the pick reader falls back to the window under the pointer.
#pragma once

#include "platform/accessibility.hpp"

namespace velm::quickstart {

class UnavailableAccessibility final : public platform::Accessibility {
 public:
  using AXElement = platform::AXElement;
  template <class T>
  using Result = platform::AXResult<T>;

  AXElement createApplication(int32_t) const override { return {}; }
  Result<int32_t> getPid(const AXElement&) const override { return {platform::kAXErrorAPIDisabled, {}}; }
  Result<platform::AXValue> copyAttributeValue(const AXElement&, std::string_view) const override {
    return {platform::kAXErrorAPIDisabled, {}};
  }
  Result<std::vector<platform::AXValue>> copyAttributeValues(const AXElement&, std::string_view, int64_t,
                                                             int64_t) const override {
    return {platform::kAXErrorAPIDisabled, {}};
  }
  Result<std::vector<platform::AXValue>> copyMultipleAttributeValues(const AXElement&,
                                                                     const std::vector<std::string>&,
                                                                     uint32_t) const override {
    return {platform::kAXErrorAPIDisabled, {}};
  }
  Result<std::vector<std::string>> copyAttributeNames(const AXElement&) const override {
    return {platform::kAXErrorAPIDisabled, {}};
  }
  Result<bool> isAttributeSettable(const AXElement&, std::string_view) const override {
    return {platform::kAXErrorAPIDisabled, {}};
  }
  platform::AXError setAttributeValue(const AXElement&, std::string_view, const platform::AXValue&) const override {
    return platform::kAXErrorAPIDisabled;
  }
  Result<std::vector<std::string>> copyActionNames(const AXElement&) const override {
    return {platform::kAXErrorAPIDisabled, {}};
  }
  platform::AXError performAction(const AXElement&, std::string_view) const override {
    return platform::kAXErrorAPIDisabled;
  }
  Result<AXElement> copyElementAtPosition(const AXElement&, float, float) const override {
    return {platform::kAXErrorAPIDisabled, {}};
  }
};

}  // namespace velm::quickstart
