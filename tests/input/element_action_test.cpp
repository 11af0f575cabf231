#include "computer-use/input/element_action.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "computer-use/common/failure.hpp"
#include "tests/sim/recording_pointer.hpp"
#include "tests/support/failure_code.hpp"

namespace velm::input {
namespace {

using platform::AXValue;
using platform::Rect;
using tests::failureCode;
using Value = link::Request::Value;

TEST(ElementActionTest, TheActionAStepPerforms) {
  struct Case {
    std::string action;
    bool native;
    std::optional<std::string> role;
    std::vector<std::string> listed;
    std::string chosen;
  };
  const Case cases[] = {
      {"click", false, "AXMenuItem", {"AXPick"}, "AXPick"},
      {"click", false, "AXMenuItem", {"AXPress", "AXPick"}, "AXPress"},
      {"click", false, "AXButton", {"AXPick"}, "AXPress"},
      {"click", false, std::nullopt, {}, "AXPress"},
      {"AXShowMenu", true, "AXMenuItem", {"AXPick"}, "AXShowMenu"},
  };
  for (const Case& c : cases) EXPECT_EQ(chosenAction(c.action, c.native, c.role, c.listed), c.chosen) << c.chosen;
  EXPECT_TRUE(permits("AXPress", {"AXPress"}, {"AXShowMenu", "AXPress"}));
  EXPECT_FALSE(permits("AXPress", {}, {"AXPress"})) << "offered now but not shown by the read";
  EXPECT_FALSE(permits("AXPress", {"AXPress"}, {}));
  EXPECT_TRUE(menuTargets(3, std::optional<int>(3)));
  EXPECT_FALSE(menuTargets(3, std::optional<int>(4)));
  EXPECT_FALSE(menuTargets(3, std::optional<int>()));
}

TEST(ElementActionTest, ValuesByKindAndRole) {
  const std::pair<double, double> unit{0, 1};
  struct Case {
    Value value;
    std::string role;
    std::optional<std::pair<double, double>> range;
    std::optional<AXValue> written;  // none: invalid_value
  };
  const Case cases[] = {
      {{std::string("hello")}, "AXTextField", std::nullopt, AXValue(std::string("hello"))},
      {{std::string("")}, "AXTextArea", std::nullopt, AXValue(std::string(""))},
      {{true}, "AXCheckBox", std::nullopt, AXValue(int64_t{1})},
      {{false}, "AXCheckBox", std::nullopt, AXValue(int64_t{0})},
      {{std::string("yes")}, "AXCheckBox", std::nullopt, std::nullopt},
      {{1.0}, "AXSlider", unit, AXValue(1.0)},
      {{0.0}, "AXSlider", unit, AXValue(0.0)},
      {{1.5}, "AXSlider", unit, std::nullopt},
      {{0.5}, "AXSlider", std::nullopt, std::nullopt},
      {{true}, "AXTextField", std::nullopt, std::nullopt},
      {{0.5}, "AXButton", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    if (c.written) {
      EXPECT_EQ(valueToWrite(c.value, c.role, c.range), *c.written);
    } else {
      EXPECT_EQ(failureCode([&] { (void)valueToWrite(c.value, c.role, c.range); }), "invalid_value");
    }
  }
}

TEST(ElementActionTest, PointerCueAtTheMiddleOfTheVisiblePart) {
  const Rect window{100, 100, 400, 300};
  using Feedback = std::optional<WindowInput::PointerFeedback>;
  const auto click = [](double x, double y) {
    return Feedback{WindowInput::PointerFeedback{WindowInput::PointerFeedback::Click{{x, y}, WindowInput::Button::left, 1}}};
  };
  EXPECT_EQ(accessibilityPointerFeedback("click", Rect{150, 150, 100, 50}, window), click(200, 175));
  EXPECT_EQ(accessibilityPointerFeedback("set_value", Rect{450, 350, 100, 100}, window), click(475, 375))
      << "only the visible part counts";
  EXPECT_EQ(accessibilityPointerFeedback("AXPress", Rect{150, 150, 100, 50}, window), Feedback{});
  EXPECT_EQ(accessibilityPointerFeedback("click", Rect{600, 600, 10, 10}, window), Feedback{});
  EXPECT_EQ(accessibilityPointerFeedback("click", std::nullopt, window), Feedback{});
  EXPECT_EQ(accessibilityPointerFeedback("click", Rect{150, 150, 0, 50}, window), Feedback{});
}

class DispatchTest : public testing::Test {
 protected:
  windows::WindowRow window() const {
    windows::WindowRow row;
    row.id = 11;
    row.pid = 501;
    row.bounds = {100, 100, 400, 300};
    row.visible = true;
    return row;
  }

  std::string run(std::string_view action, const std::optional<Rect>& element, const std::optional<std::string>& role) {
    ElementDispatch closures{
        [this](ScrollDirection direction) {
          scrolled.push_back(direction);
          return platform::Json{{"scrolled", true}};
        },
        [this] { ++live; },
        [this] {
          order.push_back("revalidate");
          return current;
        },
        [this] {
          order.push_back("perform");
          return answer;
        },
        [this] { return now; },
        [this](double seconds) { now += seconds; },
    };
    try {
      result = dispatchAccessibilityAction(action, "b1", window(), pointer, element, now + 0.2, role, closures);
    } catch (const link::Failure& failure) {
      return failure.code;
    }
    return "";
  }

  sim::RecordingPointer pointer;
  platform::AXError answer = platform::kAXErrorSuccess;
  windows::WindowRow current = window();
  std::vector<ScrollDirection> scrolled;
  std::vector<std::string> order;
  platform::Json result;
  int live = 0;
  double now = 10;
};

TEST_F(DispatchTest, SuccessGlidesPerformsAndShowsTheClick) {
  EXPECT_EQ(run("click", Rect{150, 150, 100, 50}, "AXButton"), "");
  EXPECT_EQ(pointer.calls(), (std::vector<std::string>{"approach b1", "show b1"}));
  EXPECT_EQ(order, (std::vector<std::string>{"revalidate", "perform"}));
  EXPECT_EQ(result, (platform::Json{{"binding", "b1"}, {"dispatched", true}}));
}

TEST_F(DispatchTest, AMovedWindowGetsNoCueAndAnElementOutsideNoGlide) {
  current.bounds.x += 5;
  EXPECT_EQ(run("click", Rect{150, 150, 100, 50}, "AXButton"), "");
  EXPECT_EQ(pointer.calls(), std::vector<std::string>{"approach b1"});
  pointer.clear();
  current = window();
  EXPECT_EQ(run("click", Rect{900, 900, 10, 10}, "AXButton"), "");
  EXPECT_TRUE(pointer.calls().empty());
  EXPECT_EQ(order.back(), "perform") << "still performed";
  pointer.clear();
  EXPECT_EQ(run("AXShowMenu", Rect{150, 150, 100, 50}, "AXButton"), "");
  EXPECT_TRUE(pointer.calls().empty()) << "a perform step moves no pointer";
}

TEST_F(DispatchTest, AnswersOfTheApplication) {
  struct Case {
    platform::AXError answer;
    std::string action;
    std::optional<std::string> role;
    std::string code;
    size_t scrolls;
  };
  const Case cases[] = {
      {platform::kAXErrorCannotComplete, "click", "AXButton", "action_outcome_unknown", 0},
      {platform::kAXErrorActionUnsupported, "AXScrollDownByPage", "AXScrollArea", "", 1},
      {platform::kAXErrorFailure, "AXScrollLeftByPage", "AXScrollArea", "", 1},
      {platform::kAXErrorActionUnsupported, "AXScrollDownByPage", "AXList", "action_rejected", 0},
      {platform::kAXErrorActionUnsupported, "AXPress", "AXScrollArea", "action_rejected", 0},
      {platform::kAXErrorIllegalArgument, "AXScrollDownByPage", "AXScrollArea", "action_rejected", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action + " " + std::to_string(c.answer));
    scrolled.clear();
    answer = c.answer;
    EXPECT_EQ(run(c.action, std::nullopt, c.role), c.code);
    EXPECT_EQ(scrolled.size(), c.scrolls);
  }
  answer = platform::kAXErrorFailure;
  EXPECT_EQ(run("AXScrollLeftByPage", std::nullopt, "AXScrollArea"), "");
  EXPECT_EQ(scrolled, std::vector<ScrollDirection>{ScrollDirection::left});
  EXPECT_EQ(result, (platform::Json{{"scrolled", true}}));
}

}  // namespace
}  // namespace velm::input
