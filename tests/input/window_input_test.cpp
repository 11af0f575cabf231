#include "computer-use/input/window_input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "computer-use/common/failure.hpp"
#include "tests/sim/us_keyboard_layout.hpp"

namespace velm::input {
namespace {

using link::Failure;
using Button = WindowInput::Button;

// The outcome of building an operation: the operation, "none", or the failure code.
struct Built {
  std::optional<WindowInput> input;
  std::string outcome;  // "built", "none" or a failure code
};

Built build(std::string_view action, const StepFields& fields) {
  try {
    std::optional<WindowInput> input = WindowInput::fromAction(action, fields);
    return {input, input ? "built" : "none"};
  } catch (const Failure& failure) {
    return {std::nullopt, failure.code};
  }
}

StepFields keyPress(std::string key) {
  StepFields fields;
  fields.key = std::move(key);
  return fields;
}

struct KeyCase {
  const char* name;
  std::string keyString;
  std::optional<std::string> key;  // none: refused
  EventFlags flags = 0;
};

TEST(WindowInputKeyPress, SplitsKeyStringsIntoModifiersAndOneKey) {
  const std::string e16 = "e" + [] {
    std::string marks;
    for (int i = 0; i < 15; ++i) marks += "\u0301";
    return marks;
  }();
  const std::vector<KeyCase> cases{
      {"plus alone", "+", "+"},
      {"plus with a modifier", "cmd++", "+", maskCommand},
      {"empty key after plus", "a+", std::nullopt},
      {"two plus signs", "++", std::nullopt},
      {"modifier names fold case, the key keeps it", "CMD+A", "A", maskCommand},
      {"several modifiers", "cmd+shift+4", "4", maskCommand | maskShift},
      {"named key keeps its case", "Shift+Tab", "Tab", maskShift},
      {"named key alone", "Return", "Return"},
      {"named key in upper case", "PAGE_DOWN", "PAGE_DOWN"},
      {"all four through aliases", "opt+ctrl+shift+cmd+x", "x",
       maskAlternate | maskControl | maskShift | maskCommand},
      {"alt is no modifier", "ctrl+alt+delete", std::nullopt},
      {"fn is no modifier", "fn+a", std::nullopt},
      {"same modifier after aliasing", "cmd+command+a", std::nullopt},
      {"five modifiers", "cmd+ctrl+opt+shift+cmd+a", std::nullopt},
      {"empty modifier", "+a", std::nullopt},
      {"two characters", "ab", std::nullopt},
      {"unknown name", "F13", std::nullopt},
      {"empty string", "", std::nullopt},
      {"emoji", "cmd+\U0001F44D", "\U0001F44D", maskCommand},
      {"flag of two regional indicators", "\U0001F1EF\U0001F1F5", "\U0001F1EF\U0001F1F5"},
      {"family joined by zero-width joiners", "\U0001F468\u200D\U0001F469\u200D\U0001F467",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
      {"letter with a combining mark", "e\u0301", "e\u0301"},
      {"one cluster of 16 units", e16, e16},
      {"one cluster of 17 units", e16 + "\u0301", std::nullopt},
      {"accented letter", "ctrl+\u00C9", "\u00C9", maskControl},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Built built = build("key_press", keyPress(c.keyString));
    if (!c.key) {
      EXPECT_EQ(built.outcome, "invalid_value");
      continue;
    }
    ASSERT_EQ(built.outcome, "built");
    EXPECT_EQ(*built.input, WindowInput(WindowInput::Key{*c.key}, c.flags));
  }
}

TEST(WindowInputKeyPress, RefusesAModifierListEvenWhenEmpty) {
  StepFields fields = keyPress("a");
  fields.modifiers = std::vector<std::string>{};
  EXPECT_EQ(build("key_press", fields).outcome, "invalid_value");
}

struct ModifierCase {
  std::vector<std::string> names;
  std::optional<EventFlags> flags;  // none: refused
};

TEST(WindowInputModifiers, AcceptsUpToFourDistinctExactNames) {
  const std::vector<ModifierCase> cases{
      {{}, 0},
      {{"command", "shift", "option", "control"}, maskCommand | maskShift | maskAlternate | maskControl},
      {{"option"}, maskAlternate},
      {{"shift", "shift"}, std::nullopt},
      {{"command", "shift", "option", "control", "command"}, std::nullopt},
      {{"Command"}, std::nullopt},
      {{"cmd"}, std::nullopt},
      {{"alt"}, std::nullopt},
  };
  for (const ModifierCase& c : cases) {
    for (const char* action : {"click", "drag"}) {
      SCOPED_TRACE(std::string(action) + " with " + std::to_string(c.names.size()) + " names");
      StepFields fields;
      fields.x = 1;
      fields.y = 2;
      fields.toX = 3;
      fields.toY = 4;
      fields.modifiers = c.names;
      const Built built = build(action, fields);
      if (!c.flags) {
        EXPECT_EQ(built.outcome, "invalid_value");
      } else {
        ASSERT_EQ(built.outcome, "built");
        EXPECT_EQ(built.input->flags(), *c.flags);
      }
    }
  }
}

struct FieldCase {
  const char* name;
  const char* action;
  StepFields fields;
  std::string outcome;
  std::optional<WindowInput::Operation> operation = std::nullopt;
};

TEST(WindowInputFields, ChecksTheFieldsOfEachAction) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string text16384(16384, 'a');
  const std::vector<FieldCase> cases{
      {"click defaults to one left click", "click", {.x = 1, .y = 2}, "built",
       WindowInput::Click{{1, 2}, Button::left, 1}},
      {"triple middle click", "click", {.x = 1, .y = 2, .button = "middle", .clickCount = 3}, "built",
       WindowInput::Click{{1, 2}, Button::middle, 3}},
      {"click count 0", "click", {.x = 1, .y = 2, .clickCount = 0}, "invalid_value"},
      {"click count 4", "click", {.x = 1, .y = 2, .clickCount = 4}, "invalid_value"},
      {"click count past 32 bits", "click", {.x = 1, .y = 2, .clickCount = int64_t{1} << 32}, "invalid_value"},
      {"button in another case", "click", {.x = 1, .y = 2, .button = "Left"}, "invalid_value"},
      {"click without y", "click", {.x = 1}, "invalid_value"},
      {"click at NaN", "click", {.x = nan, .y = 2}, "invalid_value"},
      {"click at infinity", "click", {.x = 1, .y = inf}, "invalid_value"},
      {"click with an element", "click", {.element = 3, .x = 1, .y = 2}, "invalid_value"},
      {"click with a value", "click", {.value = link::Request::Value{std::string("v")}, .x = 1, .y = 2},
       "invalid_value"},
      {"drag defaults to 12 moves", "drag", {.x = 1, .y = 2, .toX = 3, .toY = 4}, "built",
       WindowInput::Drag{{1, 2}, {3, 4}, Button::left, 12}},
      {"drag of 60 moves", "drag", {.x = 1, .y = 2, .toX = 3, .toY = 4, .button = "right", .steps = 60}, "built",
       WindowInput::Drag{{1, 2}, {3, 4}, Button::right, 60}},
      {"drag of 61 moves", "drag", {.x = 1, .y = 2, .toX = 3, .toY = 4, .steps = 61}, "invalid_value"},
      {"drag of 0 moves", "drag", {.x = 1, .y = 2, .toX = 3, .toY = 4, .steps = 0}, "invalid_value"},
      {"drag without toY", "drag", {.x = 1, .y = 2, .toX = 3}, "invalid_value"},
      {"drag to NaN", "drag", {.x = 1, .y = 2, .toX = nan, .toY = 4}, "invalid_value"},
      {"text of 16384 bytes", "type_text", {.text = text16384}, "built", WindowInput::Text{text16384}},
      {"text of 16385 bytes", "type_text", {.text = text16384 + "a"}, "invalid_value"},
      {"text of one two-byte character over the limit", "type_text", {.text = text16384.substr(1) + "\u00E9"},
       "invalid_value"},
      {"empty text", "type_text", {.text = ""}, "invalid_value"},
      {"text missing", "type_text", {}, "invalid_value"},
      {"text with an empty modifier list", "type_text", {.text = "a", .modifiers = std::vector<std::string>{}},
       "built", WindowInput::Text{"a"}},
      {"text with a modifier", "type_text", {.text = "a", .modifiers = std::vector<std::string>{"shift"}},
       "invalid_value"},
      {"key press without key", "key_press", {}, "invalid_value"},
      {"scroll is no step input", "scroll", {.x = nan}, "none"},
      {"action names compare exactly", "Click", {.x = 1, .y = 2}, "none"},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Built built = build(c.action, c.fields);
    ASSERT_EQ(built.outcome, c.outcome);
    if (c.operation) {
      EXPECT_EQ(built.input->operation(), *c.operation);
    }
  }
}

struct ScrollCase {
  ScrollDirection direction;
  platform::Size viewport;
  std::optional<std::pair<int32_t, int32_t>> amounts;  // horizontal, vertical; none: refused
};

TEST(WindowInputScroll, RoundsTheViewportHalfAwayFromZeroAndSignsItByDirection) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<ScrollCase> cases{
      {ScrollDirection::up, {10, 600.5}, std::pair{0, -601}},
      {ScrollDirection::down, {10, 600.5}, std::pair{0, 601}},
      {ScrollDirection::down, {10, 600.49}, std::pair{0, 600}},
      {ScrollDirection::left, {320, nan}, std::pair{-320, 0}},
      {ScrollDirection::right, {0.5, 10}, std::pair{1, 0}},
      {ScrollDirection::left, {0.4, 10}, std::nullopt},
      {ScrollDirection::up, {10, 0}, std::nullopt},
      {ScrollDirection::down, {10, -3}, std::nullopt},
      {ScrollDirection::down, {10, nan}, std::nullopt},
      {ScrollDirection::down, {10, std::numeric_limits<double>::infinity()}, std::nullopt},
      {ScrollDirection::up, {10, 2147483647.4}, std::pair{0, -2147483647}},
      {ScrollDirection::down, {10, 2147483647.5}, std::nullopt},
      {ScrollDirection::right, {4294967296.0, 10}, std::nullopt},
  };
  for (const ScrollCase& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.direction)) + " " + std::to_string(c.viewport.width) + "x" +
                 std::to_string(c.viewport.height));
    if (!c.amounts) {
      try {
        (void)WindowInput::scrollAt({7, 8}, c.direction, c.viewport);
        ADD_FAILURE() << "accepted";
      } catch (const Failure& failure) {
        EXPECT_EQ(failure.code, "invalid_value");
      }
      continue;
    }
    const WindowInput input = WindowInput::scrollAt({7, 8}, c.direction, c.viewport);
    EXPECT_EQ(input, WindowInput(WindowInput::Scroll{{7, 8}, c.amounts->first, c.amounts->second}, 0));
  }
}

// A layout that types exactly what a test puts in it, and remembers what it was asked.
class FakeLayout final : public platform::KeyboardLayout {
 public:
  std::map<std::pair<uint16_t, uint32_t>, std::u16string> typed;
  mutable uint16_t highestCode = 0;

  std::optional<std::u16string> translate(uint16_t keyCode, uint32_t state) const override {
    highestCode = std::max(highestCode, keyCode);
    const auto found = typed.find({keyCode, state});
    if (found == typed.end()) return std::nullopt;
    return found->second;
  }
};

constexpr uint32_t shift = platform::KeyboardLayout::shiftState;
constexpr uint32_t option = platform::KeyboardLayout::optionState;
using Key = WindowInput::PhysicalKey;

struct SearchCase {
  const char* name;
  std::map<std::pair<uint16_t, uint32_t>, std::u16string> typed;
  std::string key;
  EventFlags flags;
  std::optional<Key> expected;
};

TEST(WindowInputPhysicalKey, SearchesStatesInOrderThenCodesAscending) {
  const std::vector<SearchCase> cases{
      {"no modifiers beats a lower code with shift", {{{5, shift}, u"x"}, {{9, 0}, u"x"}}, "x", 0, Key{9, 0}},
      {"lowest code within a state", {{{7, 0}, u"x"}, {{3, 0}, u"x"}}, "x", 0, Key{3, 0}},
      {"shift before option", {{{2, option}, u"x"}, {{4, shift}, u"x"}}, "x", 0, Key{4, maskShift}},
      {"option before shift and option", {{{2, shift | option}, u"x"}, {{4, option}, u"x"}}, "x", 0,
       Key{4, maskAlternate}},
      {"shift and option together", {{{6, shift | option}, u"\u00C5"}}, "\u00C5", 0,
       Key{6, maskShift | maskAlternate}},
      {"highest code", {{{127, 0}, u"z"}}, "z", 0, Key{127, 0}},
      {"given flags lower-case the key", {{{0, 0}, u"a"}, {{0, shift}, u"A"}}, "A", maskCommand,
       Key{0, maskCommand}},
      {"without flags the case is kept", {{{0, 0}, u"a"}, {{0, shift}, u"A"}}, "A", 0, Key{0, maskShift}},
      {"given flags join the state's", {{{3, option}, u"\u00DF"}}, "\u00DF", maskControl,
       Key{3, maskControl | maskAlternate}},
      {"more than 16 units is no translation", {{{1, 0}, std::u16string(17, u'q')}}, std::string(17, 'q'), 0,
       std::nullopt},
      {"empty translation is skipped", {{{1, 0}, u""}, {{2, 0}, u"k"}}, "k", 0, Key{2, 0}},
      {"a lone surrogate compares as the replacement character", {{{8, 0}, u"\xD800"}}, "\uFFFD", 0, Key{8, 0}},
      {"canonically equal texts match", {{{4, 0}, u"\u00E9"}}, "e\u0301", 0, Key{4, 0}},
      {"text no key types", {{{1, 0}, u"a"}}, "b", 0, std::nullopt},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLayout layout;
    layout.typed = c.typed;
    EXPECT_EQ(WindowInput::physicalKey(c.key, c.flags, &layout), c.expected);
    EXPECT_LE(layout.highestCode, 127);
  }
}

TEST(WindowInputPhysicalKey, UnavailableLayoutGivesNone) {
  EXPECT_EQ(WindowInput::physicalKey("a", 0, nullptr), std::nullopt);
}

TEST(WindowInputPhysicalKey, FindsKeysOnTheUsLayout) {
  const sim::UsKeyboardLayout us;
  EXPECT_EQ(WindowInput::physicalKey("A", 0, &us), (Key{0, maskShift}));
  EXPECT_EQ(WindowInput::physicalKey("A", maskCommand, &us), (Key{0, maskCommand}));
  EXPECT_EQ(WindowInput::physicalKey("1", 0, &us), (Key{0x12, 0}));  // the main row, not the keypad
  EXPECT_EQ(WindowInput::physicalKey("\u00DF", 0, &us), (Key{0x01, maskAlternate}));
  EXPECT_EQ(WindowInput::physicalKey("\u20AC", 0, &us), (Key{0x13, maskShift | maskAlternate}));
  EXPECT_EQ(WindowInput::physicalKey("\u00E6", 0, &us), std::nullopt);
}

}  // namespace
}  // namespace velm::input
