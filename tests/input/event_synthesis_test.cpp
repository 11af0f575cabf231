#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <unicode/unistr.h>

#include <algorithm>

#include "computer-use/common/failure.hpp"
#include "computer-use/input/window_input.hpp"
#include "platform/dispatch/manual_clock.hpp"
#include "tests/sim/sim_event_posting.hpp"
#include "tests/support/failure_code.hpp"

namespace velm::input {
namespace {

using namespace std::chrono_literals;
using platform::Event;
using platform::Point;
using Button = WindowInput::Button;
using Feedback = WindowInput::PointerFeedback;
using tests::failureCode;

constexpr uint32_t window = 11;
constexpr platform::Rect bounds{100, 100, 800, 600};
constexpr double displayHeight = 900;
constexpr int64_t firstNumber = 41;

std::u16string icu_units(const std::string& text) {
  const icu::UnicodeString units = icu::UnicodeString::fromUTF8(text);
  return {units.getBuffer(), static_cast<size_t>(units.length())};
}

// One grapheme cluster of 17 UTF-16 units: six people joined by five zero-width joiners.
const std::string longFamily = "👨‍👩‍👧‍👦‍👦‍👦";

struct Group {
  std::optional<Point> point;
  std::vector<Event> events;
};

// Runs operations against the simulated posting, with every closure recorded: points are
// located by the window's origin, a key is found only when the test says so.
class EventSynthesisTest : public testing::Test {
 protected:
  platform::ManualClock clock;
  sim::SimEventPosting posting;
  WindowInput::Synthesis synthesis{posting, clock, displayHeight, [] { return firstNumber; }};

  std::vector<Group> sent;
  std::vector<Event> released;
  std::vector<Point> approached;
  std::vector<Feedback> cues;
  std::optional<WindowInput::PhysicalKey> layoutKey;
  std::vector<std::string> lookedUp;
  // Sends of these indices (0-based, counting every send) throw.
  std::optional<size_t> failingSend;
  bool releaseFails = false;

  void run(const WindowInput& input) {
    input.execute(
        window, bounds, synthesis, [](Point p) { return Point{p.x + bounds.x, p.y + bounds.y}; },
        [this](const std::string& key, EventFlags) {
          lookedUp.push_back(key);
          return layoutKey;
        },
        [this](std::optional<Point> point, const std::vector<Event>& events) {
          if (failingSend && sent.size() == *failingSend) throw link::Failure("window_occluded");
          sent.push_back({point, events});
        },
        [this](const Event& event) {
          released.push_back(event);
          if (releaseFails) throw link::Failure("process_identity_changed");
        },
        [this](Point p) { approached.push_back(p); }, [this](const Feedback& cue) { cues.push_back(cue); });
  }

  static WindowInput click(Button button, int count, EventFlags flags = 0) {
    return WindowInput(WindowInput::Click{{50, 60}, button, count}, flags);
  }
  static WindowInput drag(int steps) {
    return WindowInput(WindowInput::Drag{{0, 0}, {120, 240}, Button::left, steps}, 0);
  }
  static WindowInput text(std::string t) { return WindowInput(WindowInput::Text{std::move(t)}, 0); }

  // The UTF-16 text that a list of text groups types, in order.
  std::u16string typed() const {
    std::u16string all;
    for (const Group& group : sent) {
      for (const Event& event : group.events) {
        if (event.type == platform::kCGEventKeyDown) all += event.unicode;
      }
    }
    return all;
  }
};

TEST_F(EventSynthesisTest, ClicksPostOnePairPerCountWithConsecutiveNumbers) {
  struct Case {
    Button button;
    int count;
    uint32_t down, up;
    int64_t buttonField;
  };
  const Case cases[] = {
      {Button::left, 1, 1, 2, 0},   {Button::left, 2, 1, 2, 0},    {Button::left, 3, 1, 2, 0},
      {Button::right, 2, 3, 4, 1},  {Button::middle, 3, 25, 26, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button.rawValue()) + " x" + std::to_string(c.count));
    sent.clear();
    cues.clear();
    approached.clear();
    run(click(c.button, c.count, maskCommand));
    const Point p{150, 160};
    EXPECT_EQ(approached, std::vector<Point>{p});
    ASSERT_EQ(sent.size(), static_cast<size_t>(c.count));
    for (int i = 1; i <= c.count; ++i) {
      const Group& group = sent[static_cast<size_t>(i - 1)];
      EXPECT_EQ(group.point, p);
      ASSERT_EQ(group.events.size(), 2u);
      const Event& down = group.events[0];
      const Event& up = group.events[1];
      EXPECT_EQ(down.type, c.down);
      EXPECT_EQ(up.type, c.up);
      for (const Event* event : {&down, &up}) {
        EXPECT_EQ(event->field(platform::kCGMouseEventNumber), firstNumber + i - 1);
        EXPECT_EQ(event->field(platform::kCGMouseEventClickState), i);
        EXPECT_EQ(event->field(platform::kCGMouseEventButtonNumber), c.buttonField);
        EXPECT_EQ(event->windowNumber, window);
        EXPECT_EQ(event->flags, maskCommand);
        EXPECT_EQ(event->location, p);
        // From the window's bottom-left corner, against the main display's height.
        EXPECT_EQ(event->windowLocation, (Point{50, displayHeight - 60}));
      }
      EXPECT_EQ(down.pressure, 1.0);
      EXPECT_EQ(up.pressure, 0.0);
      EXPECT_EQ(cues[static_cast<size_t>(i - 1)], (Feedback{Feedback::Click{p, c.button, i}}));
    }
    EXPECT_EQ(cues.size(), static_cast<size_t>(c.count));
  }
}

TEST_F(EventSynthesisTest, FailedSecondPairLeavesTheFirstClickPosted) {
  failingSend = 1;
  EXPECT_EQ(failureCode([&] { run(click(Button::left, 3)); }), "window_occluded");
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(cues.size(), 1u);
  EXPECT_TRUE(released.empty());
}

TEST_F(EventSynthesisTest, DragChecksTheEndFirstThenMovesWithPausesAndReleasesAtTheEnd) {
  for (const int steps : {1, 12}) {
    SCOPED_TRACE(steps);
    sent.clear();
    cues.clear();
    const auto start = clock.now();
    run(drag(steps));
    const Point s{100, 100};
    const Point e{220, 340};
    ASSERT_EQ(sent.size(), static_cast<size_t>(steps) + 3);
    EXPECT_EQ(sent[0].point, e);
    EXPECT_TRUE(sent[0].events.empty());
    ASSERT_EQ(sent[1].events.size(), 1u);
    EXPECT_EQ(sent[1].point, s);
    EXPECT_EQ(sent[1].events[0].type, platform::kCGEventLeftMouseDown);
    for (int i = 1; i <= steps; ++i) {
      const Group& move = sent[static_cast<size_t>(i) + 1];
      ASSERT_EQ(move.events.size(), 1u);
      EXPECT_EQ(move.events[0].type, platform::kCGEventLeftMouseDragged);
      EXPECT_EQ(move.events[0].location, move.point);
    }
    if (steps == 12) {
      EXPECT_EQ(sent[12].point, (Point{s.x + (e.x - s.x) * 11 / 12, s.y + (e.y - s.y) * 11 / 12}));
    }
    EXPECT_EQ(sent[static_cast<size_t>(steps) + 1].point, e) << "the last move lands exactly on the end";
    const Group& up = sent.back();
    ASSERT_EQ(up.events.size(), 1u);
    EXPECT_EQ(up.events[0].type, platform::kCGEventLeftMouseUp);
    EXPECT_EQ(up.events[0].location, e);
    // One number for the whole drag, count 1 on every event.
    for (size_t g = 1; g < sent.size(); ++g) {
      EXPECT_EQ(sent[g].events[0].field(platform::kCGMouseEventNumber), firstNumber);
      EXPECT_EQ(sent[g].events[0].field(platform::kCGMouseEventClickState), 1);
    }
    EXPECT_EQ(clock.now() - start, steps * 8ms);
    EXPECT_EQ(cues.front(), (Feedback{Feedback::DragStart{s, Button::left}}));
    EXPECT_EQ(cues.back(), (Feedback{Feedback::DragEnd{e}}));
    EXPECT_EQ(cues.size(), static_cast<size_t>(steps) + 2);
    EXPECT_TRUE(released.empty());
  }
}

TEST_F(EventSynthesisTest, DragFailingBeforeTheButtonIsDownReleasesNothing) {
  failingSend = 0;  // the check of the end point
  EXPECT_EQ(failureCode([&] { run(drag(3)); }), "window_occluded");
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(cues.empty());
  EXPECT_TRUE(released.empty());
}

TEST_F(EventSynthesisTest, DragFailingHalfWayReleasesOnceAtTheLastPostedPoint) {
  struct Case {
    std::optional<size_t> failing;
    bool releaseFails;
    Point releasedAt;
  };
  // Sends: 0 end check, 1 down, 2..4 the three moves, 5 the mouse-up.
  const Case cases[] = {
      {2, false, {100, 100}},  // the first move: no move went out, released at the start
      {4, false, {180, 260}},  // the third move: released at the second move's point
      {4, true, {180, 260}},   // the release's own failure is dropped
      {5, false, {220, 340}},  // only the final mouse-up failed: released at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.failing);
    sent.clear();
    cues.clear();
    released.clear();
    failingSend = c.failing;
    releaseFails = c.releaseFails;
    EXPECT_EQ(failureCode([&] { run(drag(3)); }), "window_occluded");
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].type, platform::kCGEventLeftMouseUp);
    EXPECT_EQ(released[0].location, c.releasedAt);
    EXPECT_EQ(released[0].field(platform::kCGMouseEventNumber), firstNumber);
    EXPECT_EQ(cues.back(), (Feedback{Feedback::DragCancel{c.releasedAt}}));
  }
}

TEST_F(EventSynthesisTest, ScrollCopiesTheTemplateFieldsIntoOnePostedEvent) {
  struct Case {
    int32_t horizontal, vertical;
    int64_t wheel1, wheel2;
  };
  for (const Case& c : {Case{0, 600, -600, 0}, Case{800, 0, 0, -800}, Case{0, -601, 601, 0}}) {
    SCOPED_TRACE(c.vertical);
    sent.clear();
    cues.clear();
    run(WindowInput(WindowInput::Scroll{{10, 20}, c.horizontal, c.vertical}, 0));
    const Point p{110, 120};
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].events.size(), 1u);
    const Event& event = sent[0].events[0];
    const Event expected = platform::pixelScrollTemplate(platform::EventSourceState::privateState,
                                                         static_cast<int32_t>(c.wheel1), static_cast<int32_t>(c.wheel2));
    EXPECT_EQ(event.type, platform::kCGEventScrollWheel);
    EXPECT_EQ(event.field(platform::kCGScrollWheelEventPointDeltaAxis1), c.wheel1);
    EXPECT_EQ(event.field(platform::kCGScrollWheelEventPointDeltaAxis2), c.wheel2);
    for (const auto& [field, value] : expected.fields) EXPECT_EQ(event.field(field), value) << "field " << field;
    // The posted event is the mouse factory's: window, location and number.
    EXPECT_EQ(event.windowNumber, window);
    EXPECT_EQ(event.location, p);
    EXPECT_EQ(event.field(platform::kCGMouseEventNumber), firstNumber);
    EXPECT_EQ(event.pressure, 0.0);
    EXPECT_EQ(cues, (std::vector<Feedback>{Feedback{Feedback::Scroll{p, c.horizontal, c.vertical}}}));
  }
}

TEST_F(EventSynthesisTest, KeyPressesByNameByLayoutAndAsText) {
  struct Case {
    std::string key;
    EventFlags flags;
    std::optional<WindowInput::PhysicalKey> layout;
    std::string outcome;  // failure code, or "" when posted
    int64_t code;
    EventFlags postedFlags;
    std::u16string chars;
  };
  const Case cases[] = {
      {"return", maskCommand, std::nullopt, "", 36, maskCommand, u""},
      {"Tab", maskShift, std::nullopt, "", 48, maskShift, u""},
      {"a", maskCommand, WindowInput::PhysicalKey{0, maskCommand}, "", 0, maskCommand, u""},
      {"4", maskShift | maskCommand, WindowInput::PhysicalKey{21, maskShift | maskCommand}, "", 21,
       maskShift | maskCommand, u""},
      {"ж", maskShift, std::nullopt, "key_unavailable", 0, 0, u""},
      {"ж", 0, std::nullopt, "", 0, 0, u"ж"},
      {"🇫🇷", 0, std::nullopt, "", 0, 0, u"🇫🇷"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    sent.clear();
    layoutKey = c.layout;
    EXPECT_EQ(failureCode([&] { run(WindowInput(WindowInput::Key{c.key}, c.flags)); }), c.outcome);
    EXPECT_TRUE(approached.empty());
    EXPECT_TRUE(cues.empty());
    if (!c.outcome.empty()) {
      EXPECT_TRUE(sent.empty());
      continue;
    }
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].point, std::nullopt);
    ASSERT_EQ(sent[0].events.size(), 2u);
    EXPECT_EQ(sent[0].events[0].type, platform::kCGEventKeyDown);
    EXPECT_EQ(sent[0].events[1].type, platform::kCGEventKeyUp);
    for (const Event& event : sent[0].events) {
      EXPECT_EQ(event.field(platform::kCGKeyboardEventKeycode), c.code);
      EXPECT_EQ(event.flags, c.postedFlags);
      EXPECT_EQ(event.unicode, c.chars);
      EXPECT_EQ(event.source, platform::EventSourceState::privateState);
    }
  }
  // Named keys never reach the layout.
  EXPECT_EQ(lookedUp, (std::vector<std::string>{"a", "4", "ж", "ж", "🇫🇷"}));
}

TEST_F(EventSynthesisTest, TextGoesInBatchesOfAtMostThirtyTwoEvents) {
  run(text(std::string(40, 'x')));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].events.size(), 32u);
  EXPECT_EQ(sent[1].events.size(), 32u);
  EXPECT_EQ(sent[2].events.size(), 16u);
  for (const Group& group : sent) {
    EXPECT_EQ(group.point, std::nullopt);
    for (size_t i = 0; i < group.events.size(); ++i) {
      const Event& event = group.events[i];
      EXPECT_EQ(event.type, i % 2 == 0 ? platform::kCGEventKeyDown : platform::kCGEventKeyUp);
      EXPECT_EQ(event.field(platform::kCGKeyboardEventKeycode), 0);
      EXPECT_EQ(event.flags, 0u);
      EXPECT_EQ(event.unicode, u"x");
    }
  }
  EXPECT_TRUE(approached.empty());
  EXPECT_TRUE(cues.empty());
}

TEST_F(EventSynthesisTest, MixedScriptTextTypesEveryCharacterInOrder) {
  // Latin with a combining accent, Greek, CJK, an emoji with a skin tone and a family
  // emoji of more than 16 UTF-16 units, which goes scalar by scalar.
  const std::string family = longFamily;
  const std::string mixed = "cafe\u0301 αβγ 漢字 👍🏽 " + family + "!";
  run(text(mixed));
  EXPECT_EQ(typed(), icu_units(mixed));
  std::vector<std::u16string> units;
  for (const Group& group : sent) {
    EXPECT_LE(group.events.size(), 32u);
    for (const Event& event : group.events) {
      if (event.type == platform::kCGEventKeyDown) units.push_back(event.unicode);
    }
  }
  // "e" with its accent is one unit; the thumbs-up with its tone is one unit.
  EXPECT_NE(std::find(units.begin(), units.end(), u"e\u0301"), units.end());
  EXPECT_NE(std::find(units.begin(), units.end(), u"👍🏽"), units.end());
  EXPECT_EQ(std::find(units.begin(), units.end(), icu_units(family)), units.end());
  EXPECT_NE(std::find(units.begin(), units.end(), u"👨"), units.end());
}

TEST_F(EventSynthesisTest, FailedThirdBatchLeavesTwoBatchesTyped) {
  failingSend = 2;
  EXPECT_EQ(failureCode([&] { run(text(std::string(40, 'y'))); }), "window_occluded");
  EXPECT_EQ(sent.size(), 2u);
}

TEST(UnicodePayloadsTest, ClustersUpToSixteenUnitsStayWholeLongerOnesSplitByScalar) {
  struct Case {
    std::string character;
    std::vector<std::u16string> units;
  };
  const Case cases[] = {
      {"a", {u"a"}},
      {"e\u0301", {u"e\u0301"}},
      {"🇫🇷", {u"🇫🇷"}},
      {"👨‍👩‍👧‍👦", {u"👨‍👩‍👧‍👦"}},  // 11 units
      {longFamily,
       {u"👨", u"\u200D", u"👩", u"\u200D", u"👧", u"\u200D", u"👦", u"\u200D", u"👦", u"\u200D", u"👦"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.character);
    EXPECT_EQ(WindowInput::unicodePayloads(c.character), c.units);
  }
  // Sixteen combining accents on one letter: 17 units, each scalar alone.
  std::string accented = "a";
  for (int i = 0; i < 16; ++i) accented += "\u0301";
  const std::vector<std::u16string> units = WindowInput::unicodePayloads(accented);
  ASSERT_EQ(units.size(), 17u);
  EXPECT_EQ(units[0], u"a");
  EXPECT_EQ(units[16], u"\u0301");
  // Exactly sixteen units stay whole.
  accented.resize(accented.size() - 2);
  EXPECT_EQ(WindowInput::unicodePayloads(accented).size(), 1u);
}

TEST_F(EventSynthesisTest, EventsThatCannotBeBuiltAreRejected) {
  posting.setSourceAvailable(platform::EventSourceState::privateState, false);
  EXPECT_EQ(failureCode([&] { run(click(Button::left, 1)); }), "action_rejected");
  EXPECT_TRUE(approached.empty()) << "the source is made before anything else";
  posting.setSourceAvailable(platform::EventSourceState::privateState, true);

  // The second click's down cannot be built: one click went out.
  posting.setEventsAvailable(2);
  EXPECT_EQ(failureCode([&] { run(click(Button::left, 2)); }), "action_rejected");
  EXPECT_EQ(sent.size(), 1u);

  // The scroll template cannot be built: no glide, nothing sent.
  sent.clear();
  approached.clear();
  posting.setEventsAvailable(0);
  EXPECT_EQ(failureCode([&] { run(WindowInput(WindowInput::Scroll{{1, 1}, 0, 10}, 0)); }), "action_rejected");
  EXPECT_TRUE(approached.empty());
  EXPECT_TRUE(sent.empty());

  // A drag's move cannot be built after the button went down: it is released.
  posting.setEventsAvailable(3);  // the pending up, the down, then one move's up
  EXPECT_EQ(failureCode([&] { run(drag(2)); }), "action_rejected");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].location, (Point{100, 100}));
}

}  // namespace
}  // namespace velm::input
