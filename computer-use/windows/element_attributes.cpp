#include "computer-use/windows/element_attributes.hpp"

#include <cmath>

#include "computer-use/windows/tree_text.hpp"
#include "platform/utf8.hpp"

namespace velm::windows {

using platform::AXElement;

namespace {

bool readsFalse(const platform::Accessibility& ax, const AXElement& element,
                std::string_view attribute) {
  const platform::AXResult<platform::AXValue> read = ax.copyAttributeValue(element, attribute);
  return read.succeeded() && read.value->boolean() == false;
}

std::optional<double> finiteNumber(const platform::Accessibility& ax, const AXElement& element,
                                   std::string_view attribute) {
  const platform::AXResult<platform::AXValue> read = ax.copyAttributeValue(element, attribute);
  if (!read.succeeded()) return std::nullopt;
  const std::optional<double> number = read.value->number();
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

}  // namespace

std::optional<std::string> text(const platform::Accessibility& ax, const AXElement& element,
                                std::string_view attribute) {
  platform::AXResult<platform::AXValue> read = ax.copyAttributeValue(element, attribute);
  if (!read.succeeded()) return std::nullopt;
  std::string* string = read.value->string();
  if (string == nullptr || !platform::isValidUtf8(*string)) return std::nullopt;
  string->resize(prefixScalars(*string, kTextScalarLimit).size());
  return std::move(*string);
}

std::vector<std::string> nativeActions(const platform::Accessibility& ax,
                                       const AXElement& element) {
  static constexpr size_t nameLimit = 256;
  static constexpr size_t countLimit = 64;
  if (readsFalse(ax, element, "AXEnabled")) return {};
  platform::AXResult<std::vector<std::string>> names = ax.copyActionNames(element);
  if (!names.succeeded()) return {};
  // Kept in the list the service gave, in order.
  std::vector<std::string>& kept = *names.value;
  std::erase_if(kept, [](const std::string& name) { return name.empty() || name.size() > nameLimit; });
  if (kept.size() > countLimit) kept.resize(countLimit);
  return std::move(kept);
}

std::optional<std::pair<double, double>> sliderRange(const platform::Accessibility& ax,
                                                     const AXElement& element) {
  const std::optional<double> minimum = finiteNumber(ax, element, "AXMinValue");
  if (!minimum) return std::nullopt;
  const std::optional<double> maximum = finiteNumber(ax, element, "AXMaxValue");
  if (!maximum || *minimum > *maximum) return std::nullopt;
  return std::make_pair(*minimum, *maximum);
}

bool canSetValue(const platform::Accessibility& ax, const AXElement& element,
                 std::string_view role) {
  if (readsFalse(ax, element, "AXEnabled")) return false;
  if (role == "AXTextField" || role == "AXTextArea") {
    const platform::AXResult<platform::AXValue> subrole =
        ax.copyAttributeValue(element, "AXSubrole");
    if (subrole.succeeded() && subrole.value->string() &&
        *subrole.value->string() == "AXSecureTextField") {
      return false;
    }
  } else if (!(role == "AXCheckBox" || (role == "AXSlider" && sliderRange(ax, element)))) {
    return false;
  }
  const platform::AXResult<bool> settable = ax.isAttributeSettable(element, "AXValue");
  return settable.succeeded() && *settable.value;
}

}  // namespace velm::windows
