#include "computer-use/input/action_step.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "computer-use/common/failure.hpp"

namespace velm::input {
namespace {

using link::Failure;
using link::Request;
using platform::Point;
using platform::Size;

ActionStep decodeText(const std::string& json) { return ActionStep::decode(platform::parseJson(json)); }

std::string failureCode(const std::string& json) {
  try {
    (void)decodeText(json);
  } catch (const Failure& failure) {
    return failure.code;
  }
  return "decoded";
}

struct Accepted {
  const char* name;
  std::string json;
  ActionStep::Kind expected;
};

TEST(ActionStepDecode, BuildsEachStepTypeFromItsAllowedKeys) {
  const std::string action256(256, 'a');
  const std::vector<Accepted> cases{
      {"element click", R"({"type":"click","element":5})", ElementAction{5, "click", std::nullopt, false}},
      {"largest element number", R"({"type":"click","element":9007199254740991})",
       ElementAction{9007199254740991, "click", std::nullopt, false}},
      {"point click", R"({"type":"click","x":10,"y":20})",
       WindowInput(WindowInput::Click{{10, 20}, WindowInput::Button::left, 1}, 0)},
      {"point click with its options",
       R"({"type":"click","x":1.5,"y":2,"button":"right","clickCount":2,"modifiers":["shift"]})",
       WindowInput(WindowInput::Click{{1.5, 2}, WindowInput::Button::right, 2}, maskShift)},
      {"perform with a 256-byte action", R"({"type":"perform","element":3,"action":")" + action256 + R"("})",
       ElementAction{3, action256, std::nullopt, true}},
      {"set_value with empty text", R"({"type":"set_value","element":2,"value":""})",
       ElementAction{2, "set_value", Request::Value{std::string()}, false}},
      {"set_value with a Boolean", R"({"type":"set_value","element":2,"value":true})",
       ElementAction{2, "set_value", Request::Value::decode(true), false}},
      {"set_value with a number", R"({"type":"set_value","element":2,"value":2.5})",
       ElementAction{2, "set_value", Request::Value::decode(2.5), false}},
      {"element scroll of 10 pages", R"({"type":"scroll","direction":"down","pages":10,"element":3})",
       PageScroll{ScrollDirection::down, 10, PageScroll::Target::atElement(3)}},
      {"point scroll", R"({"type":"scroll","direction":"left","pages":1,"x":4,"y":5.5})",
       PageScroll{ScrollDirection::left, 1, PageScroll::Target::atPoint({4, 5.5})}},
      {"drag with default moves", R"({"type":"drag","x":0,"y":0,"toX":30,"toY":40})",
       WindowInput(WindowInput::Drag{{0, 0}, {30, 40}, WindowInput::Button::left, 12}, 0)},
      {"key press", R"({"type":"key_press","key":"cmd+shift+4"})",
       WindowInput(WindowInput::Key{"4"}, maskCommand | maskShift)},
      {"typed text", R"({"type":"type_text","text":"héllo"})", WindowInput(WindowInput::Text{"héllo"}, 0)},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeText(c.json).kind(), c.expected);
  }
}

struct Refused {
  const char* name;
  std::string json;
  const char* code;
};

TEST(ActionStepDecode, RefusesStructuralFaultsAndBadFields) {
  const std::string action257(257, 'a');
  const std::string text16385(16385, 'a');
  const std::vector<Refused> cases{
      {"not an object", R"(["click"])", "invalid_request"},
      {"type missing", R"({"element":5})", "invalid_request"},
      {"type in another case", R"({"type":"Click","element":5})", "invalid_request"},
      {"unknown type", R"({"type":"hover","x":1,"y":1})", "invalid_request"},
      {"element click with a point", R"({"type":"click","element":5,"x":1})", "invalid_request"},
      {"element 0", R"({"type":"click","element":0})", "invalid_request"},
      {"element -1", R"({"type":"click","element":-1})", "invalid_request"},
      {"element 2^53", R"({"type":"click","element":9007199254740992})", "invalid_request"},
      {"element past 64 bits", R"({"type":"click","element":18446744073709551615})", "invalid_request"},
      {"element with a fraction", R"({"type":"click","element":1.5})", "invalid_request"},
      {"null where absence is fine", R"({"type":"click","x":1,"y":2,"button":null})", "invalid_request"},
      {"null under an unknown key", R"({"type":"click","element":5,"extra":null})", "invalid_request"},
      {"unknown key", R"({"type":"click","x":1,"y":2,"extra":1})", "invalid_request"},
      {"unknown key on perform", R"({"type":"perform","element":1,"action":"AXPress","x":1})", "invalid_request"},
      {"x as a string", R"({"type":"click","x":"1","y":2})", "invalid_request"},
      {"modifier not a string", R"({"type":"click","x":1,"y":2,"modifiers":[1]})", "invalid_request"},
      {"direction outside the four", R"({"type":"scroll","direction":"Down","pages":1,"element":1})",
       "invalid_request"},
      {"value of no kind", R"({"type":"set_value","element":1,"value":[1]})", "invalid_request"},
      {"pages 11", R"({"type":"scroll","direction":"down","pages":11,"element":3})", "invalid_request"},
      {"pages 0", R"({"type":"scroll","direction":"down","pages":0,"element":3})", "invalid_request"},
      {"pages missing", R"({"type":"scroll","direction":"down","element":3})", "invalid_request"},
      {"direction missing", R"({"type":"scroll","pages":1,"x":1,"y":1})", "invalid_request"},
      {"point scroll without y", R"({"type":"scroll","direction":"up","pages":1,"x":1})", "invalid_request"},
      {"element scroll with a point", R"({"type":"scroll","direction":"up","pages":1,"element":2,"x":1})",
       "invalid_request"},
      {"perform without element", R"({"type":"perform","action":"AXPress"})", "invalid_request"},
      {"perform with empty action", R"({"type":"perform","element":1,"action":""})", "invalid_request"},
      {"perform with a 257-byte action", R"({"type":"perform","element":1,"action":")" + action257 + R"("})",
       "invalid_request"},
      {"set_value without value", R"({"type":"set_value","element":1})", "invalid_request"},
      {"set_value without element", R"({"type":"set_value","value":"a"})", "invalid_request"},
      {"key press with modifiers", R"({"type":"key_press","key":"a","modifiers":["shift"]})", "invalid_request"},
      {"typed text with a button", R"({"type":"type_text","text":"a","button":"left"})", "invalid_request"},
      {"drag with a click count", R"({"type":"drag","x":0,"y":0,"toX":1,"toY":1,"clickCount":1})",
       "invalid_request"},
      {"click count 4", R"({"type":"click","x":1,"y":2,"clickCount":4})", "invalid_value"},
      {"button in another case", R"({"type":"click","x":1,"y":2,"button":"Left"})", "invalid_value"},
      {"drag without toY", R"({"type":"drag","x":0,"y":0,"toX":1})", "invalid_value"},
      {"key press with an empty key", R"({"type":"key_press","key":"a+"})", "invalid_value"},
      {"text too long", R"({"type":"type_text","text":")" + text16385 + R"("})", "invalid_value"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureCode(c.json), c.code);
  }
}

std::vector<ActionStep> clicks(int count) {
  std::vector<ActionStep> steps;
  for (int i = 1; i <= count; ++i) steps.emplace_back(ElementAction{i, "click", std::nullopt, false});
  return steps;
}

TEST(ActionStepRun, FailureOfAStepCarriesTheNumberOfStepsBeforeIt) {
  const link::WindowOccluder occluder{};
  std::vector<int64_t> ran;
  try {
    ActionStep::run(clicks(5), [&](const ActionStep& step) {
      ran.push_back(step.element()->element);
      if (step.element()->element == 3) throw Failure("window_occluded", occluder, 7);
    });
    FAIL() << "the third step should fail";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, "window_occluded");
    EXPECT_EQ(failure.completedSteps, 2);
    EXPECT_TRUE(failure.occluder.has_value());
  }
  EXPECT_EQ(ran, (std::vector<int64_t>{1, 2, 3}));
}

TEST(ActionStepRun, FailureOfTheFirstStepReportsNoneCompleted) {
  try {
    ActionStep::run(clicks(2), [](const ActionStep&) { throw Failure("element_unavailable"); });
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.completedSteps, 0);
  }
}

TEST(ActionStepRun, OtherErrorsPassUnchangedAndStopTheSteps) {
  int ran = 0;
  EXPECT_THROW(ActionStep::run(clicks(3),
                               [&](const ActionStep&) {
                                 ++ran;
                                 throw std::runtime_error("broken");
                               }),
               std::runtime_error);
  EXPECT_EQ(ran, 1);
}

TEST(ActionStepRun, RunsEveryStepInOrder) {
  std::vector<int64_t> ran;
  ActionStep::run(clicks(4), [&](const ActionStep& step) { ran.push_back(step.element()->element); });
  EXPECT_EQ(ran, (std::vector<int64_t>{1, 2, 3, 4}));
}

TEST(PageScrollRun, ResolvesBeforeEveryPageAndScrollsByThatViewport) {
  const PageScroll scroll{ScrollDirection::up, 3, PageScroll::Target::atElement(8)};
  const std::vector<double> heights{100, 250.5, 80};
  size_t resolved = 0;
  std::vector<WindowInput> sent;
  scroll.run(
      [&](const PageScroll::Target& target) {
        EXPECT_EQ(target.element(), 8);
        const double height = heights.at(resolved);
        const Point point{10, static_cast<double>(resolved)};
        ++resolved;
        return PageScroll::Resolved{point, {50, height}};
      },
      [&](const WindowInput& input) { sent.push_back(input); });
  EXPECT_EQ(sent, (std::vector<WindowInput>{
                      WindowInput(WindowInput::Scroll{{10, 0}, 0, -100}, 0),
                      WindowInput(WindowInput::Scroll{{10, 1}, 0, -251}, 0),
                      WindowInput(WindowInput::Scroll{{10, 2}, 0, -80}, 0),
                  }));
}

TEST(PageScrollRun, FailedResolutionStopsAfterThePagesAlreadySent) {
  const PageScroll scroll{ScrollDirection::right, 3, PageScroll::Target::atPoint({5, 6})};
  int resolved = 0;
  int sent = 0;
  try {
    scroll.run(
        [&](const PageScroll::Target& target) {
          EXPECT_EQ(*target.point(), (Point{5, 6}));
          if (++resolved == 2) throw Failure("element_unavailable");
          return PageScroll::Resolved{{5, 6}, {300, 200}};
        },
        [&](const WindowInput&) { ++sent; });
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, "element_unavailable");
  }
  EXPECT_EQ(resolved, 2);
  EXPECT_EQ(sent, 1);
}

TEST(PageScrollRun, ViewportTooSmallOnALaterPageFailsWithInvalidValue) {
  const PageScroll scroll{ScrollDirection::down, 2, PageScroll::Target::atElement(1)};
  std::vector<Size> viewports{{10, 40}, {10, 0.4}};
  size_t page = 0;
  int sent = 0;
  try {
    scroll.run([&](const PageScroll::Target&) { return PageScroll::Resolved{{0, 0}, viewports.at(page++)}; },
               [&](const WindowInput&) { ++sent; });
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, "invalid_value");
  }
  EXPECT_EQ(sent, 1);
}

}  // namespace
}  // namespace velm::input
