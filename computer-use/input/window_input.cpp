#include "computer-use/input/window_input.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "computer-use/input/key_names.hpp"
#include "computer-use/common/failure.hpp"

namespace velm::input {
namespace {

constexpr int64_t clickCountLimit = 3;
constexpr int64_t defaultDragSteps = 12;
constexpr int64_t dragStepLimit = 60;
constexpr size_t textByteLimit = 16384;
constexpr size_t modifierLimit = 4;
constexpr uint16_t keyCodeCount = 128;
constexpr size_t translationUnitLimit = 16;

[[noreturn]] void refuse() { throw link::Failure("invalid_value"); }

WindowInput::Button buttonField(const std::optional<std::string>& button) {
  if (!button) return WindowInput::Button::left;
  const auto parsed = WindowInput::Button::fromRawValue(*button);
  if (!parsed) refuse();
  return *parsed;
}

platform::Point finitePoint(const std::optional<double>& x, const std::optional<double>& y) {
  if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y)) refuse();
  return {*x, *y};
}

// Both sides in composed form, so that "e" with a combining acute equals the precomposed
// letter a layout types.
std::string composed(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  std::string out;
  if (U_FAILURE(status) || nfc == nullptr) {
    text.toUTF8String(out);
    return out;
  }
  const icu::UnicodeString normalized = nfc->normalize(text, status);
  (U_FAILURE(status) ? text : normalized).toUTF8String(out);
  return out;
}

}  // namespace

std::optional<WindowInput::Button> WindowInput::Button::fromRawValue(std::string_view raw) {
  if (raw == "left") return Button(left);
  if (raw == "right") return Button(right);
  if (raw == "middle") return Button(middle);
  return std::nullopt;
}

std::string_view WindowInput::Button::rawValue() const {
  switch (value_) {
    case left: return "left";
    case right: return "right";
    case middle: return "middle";
  }
  return "left";  // unreachable
}

WindowInput::Button::Events WindowInput::Button::events() const {
  switch (value_) {
    case left: return {1, 6, 2};
    case right: return {3, 7, 4};
    case middle: return {25, 27, 26};
  }
  return {1, 6, 2};  // unreachable
}

platform::Point WindowInput::PointerFeedback::point() const {
  return std::visit([](const auto& value) { return value.point; }, cue);
}

std::optional<platform::Point> WindowInput::startPoint() const {
  if (const auto* click = std::get_if<Click>(&operation_)) return click->point;
  if (const auto* drag = std::get_if<Drag>(&operation_)) return drag->from;
  if (const auto* scroll = std::get_if<Scroll>(&operation_)) return scroll->point;
  return std::nullopt;
}

std::optional<WindowInput> WindowInput::fromAction(std::string_view action, const StepFields& args) {
  std::optional<Operation> operation;
  std::vector<std::string> modifiers;
  const bool typing = action == "type_text";

  if (action == "click") {
    const int64_t count = args.clickCount.value_or(1);
    if (count < 1 || count > clickCountLimit) refuse();
    const platform::Point point = finitePoint(args.x, args.y);
    operation = Click{point, buttonField(args.button), static_cast<int>(count)};
    modifiers = args.modifiers.value_or(std::vector<std::string>{});
  } else if (action == "drag") {
    const int64_t steps = args.steps.value_or(defaultDragSteps);
    if (steps < 1 || steps > dragStepLimit) refuse();
    const platform::Point from = finitePoint(args.x, args.y);
    const platform::Point to = finitePoint(args.toX, args.toY);
    operation = Drag{from, to, buttonField(args.button), static_cast<int>(steps)};
    modifiers = args.modifiers.value_or(std::vector<std::string>{});
  } else if (action == "key_press") {
    if (!args.key) refuse();
    std::vector<std::string> parts = splitKeyString(*args.key);
    std::string key = std::move(parts.back());
    parts.pop_back();
    if (key.empty() || !(namedKeyCode(lowerCased(key)) || isSingleCharacter(key))) refuse();
    for (std::string& part : parts) modifiers.push_back(modifierAlias(lowerCased(part)));
    // The modifiers of a key press are written into the key string itself.
    if (args.modifiers) refuse();
    operation = Key{std::move(key)};
  } else if (typing) {
    if (!args.text || args.text->empty() || args.text->size() > textByteLimit) refuse();
    operation = Text{*args.text};
    modifiers = args.modifiers.value_or(std::vector<std::string>{});
  } else {
    return std::nullopt;
  }

  if (args.element || args.value) refuse();
  if (modifiers.size() > modifierLimit) refuse();
  EventFlags flags = 0;
  for (size_t i = 0; i < modifiers.size(); ++i) {
    const auto mask = modifierMask(modifiers[i]);
    if (!mask) refuse();
    if (std::find(modifiers.begin(), modifiers.begin() + static_cast<std::ptrdiff_t>(i), modifiers[i]) !=
        modifiers.begin() + static_cast<std::ptrdiff_t>(i)) {
      refuse();
    }
    flags |= *mask;
  }
  if (typing && !modifiers.empty()) refuse();
  return WindowInput(std::move(*operation), flags);
}

WindowInput WindowInput::scrollAt(platform::Point point, ScrollDirection direction, platform::Size viewport) {
  const bool horizontal = isHorizontal(direction);
  const double rounded = std::round(horizontal ? viewport.width : viewport.height);
  // Checked before converting: NaN and anything past the 32-bit range fail here.
  if (!(rounded >= 1 && rounded <= static_cast<double>(std::numeric_limits<int32_t>::max()))) refuse();
  int32_t amount = static_cast<int32_t>(rounded);
  if (direction == ScrollDirection::up || direction == ScrollDirection::left) amount = -amount;
  return WindowInput(Scroll{point, horizontal ? amount : 0, horizontal ? 0 : amount}, 0);
}

std::optional<WindowInput::PhysicalKey> WindowInput::physicalKey(std::string_view key, EventFlags flags,
                                                                 const platform::KeyboardLayout* layout) {
  if (layout == nullptr) return std::nullopt;
  const std::string wanted = composed(icu::UnicodeString::fromUTF8(
      icu::StringPiece(flags != 0 ? lowerCased(key) : std::string(key))));

  struct SearchState {
    uint32_t modifierState;
    EventFlags flags;
  };
  static constexpr std::array<SearchState, 4> states{{
      {0, 0},
      {platform::KeyboardLayout::shiftState, maskShift},
      {platform::KeyboardLayout::optionState, maskAlternate},
      {platform::KeyboardLayout::shiftState | platform::KeyboardLayout::optionState, maskShift | maskAlternate},
  }};
  for (const SearchState& state : states) {
    for (uint16_t code = 0; code < keyCodeCount; ++code) {
      const std::optional<std::u16string> units = layout->translate(code, state.modifierState);
      if (!units || units->empty() || units->size() > translationUnitLimit) continue;
      // Ill-formed UTF-16 (a lone surrogate) becomes U+FFFD on the way to UTF-8.
      const icu::UnicodeString typed(units->data(), static_cast<int32_t>(units->size()));
      if (composed(typed) == wanted) return PhysicalKey{code, state.flags | flags};
    }
  }
  return std::nullopt;
}

}  // namespace velm::input
