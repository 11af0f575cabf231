// The simulated accessibility service keeps the promises of the interface that the core
// relies on: element identity, per-reference time-outs, error values in multi-attribute
// reads, and a log of what was set and performed.
#include "tests/sim/sim_accessibility.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace velm::sim {
namespace {

using platform::AXElement;
using platform::AXValue;

constexpr int32_t pid = 501;

TEST(SimAccessibilityTest, ElementsReadAgainAreEqualButHaveTheirOwnTimeOut) {
  SimAccessibility ax;
  const AXElement window = ax.addWindow(pid, {0, 0, 100, 100}, "Doc");
  const auto read = ax.copyAttributeValue(ax.createApplication(pid), "AXWindows");
  ASSERT_TRUE(read.succeeded());
  const AXElement again = *read.value->array()->front().element();
  EXPECT_EQ(again, window);
  EXPECT_EQ(std::unordered_set<AXElement>({window, again}).size(), 1u);
  EXPECT_NE(again, ax.add(pid));
  EXPECT_NE(again, AXElement());

  ASSERT_EQ(platform::Accessibility::setMessagingTimeout(again, 0.06f), platform::kAXErrorSuccess);
  EXPECT_FLOAT_EQ(again.messagingTimeout(), 0.06f);
  EXPECT_FLOAT_EQ(window.messagingTimeout(), 0.0f);
  EXPECT_EQ(platform::Accessibility::setMessagingTimeout(again, -1), platform::kAXErrorIllegalArgument);
}

TEST(SimAccessibilityTest, SlowAnswersBeyondTheTimeOutCannotComplete) {
  double waited = 0;
  SimAccessibility ax([&](double seconds) { waited += seconds; });
  const AXElement element = ax.add(pid, {{"AXRole", "AXButton"}});
  ax.delay(element, "AXRole", 0.05);
  EXPECT_TRUE(ax.copyAttributeValue(element, "AXRole").succeeded());
  EXPECT_DOUBLE_EQ(waited, 0.05);

  ASSERT_EQ(platform::Accessibility::setMessagingTimeout(element, 0.04f), platform::kAXErrorSuccess);
  EXPECT_EQ(ax.copyAttributeValue(element, "AXRole").status, platform::kAXErrorCannotComplete);
  EXPECT_NEAR(waited, 0.09, 1e-6);
  EXPECT_FLOAT_EQ(ax.requests().back().timeout, 0.04f);
}

TEST(SimAccessibilityTest, MultipleReadsPutErrorsInPlaceUnlessStopping) {
  SimAccessibility ax;
  const AXElement element = ax.add(pid, {{"AXRole", "AXGroup"}});
  ax.fail(element, "AXVerticalScrollBar", platform::kAXErrorNoValue);
  const auto read = ax.copyMultipleAttributeValues(
      element, {"AXRole", "AXHorizontalScrollBar", "AXVerticalScrollBar"}, 0);
  ASSERT_TRUE(read.succeeded());
  EXPECT_EQ(*read.value, (std::vector<AXValue>{
                             "AXGroup", platform::AXErrorValue{platform::kAXErrorAttributeUnsupported},
                             platform::AXErrorValue{platform::kAXErrorNoValue}}));
  const auto stopped = ax.copyMultipleAttributeValues(
      element, {"AXRole", "AXVerticalScrollBar"},
      platform::kAXCopyMultipleAttributeOptionStopOnError);
  EXPECT_EQ(stopped.status, platform::kAXErrorNoValue);
  EXPECT_FALSE(stopped.value);
}

TEST(SimAccessibilityTest, UnknownProcessesAndGoneElementsFail) {
  SimAccessibility ax;
  EXPECT_EQ(ax.copyAttributeValue(ax.createApplication(4242), "AXWindows").status,
            platform::kAXErrorCannotComplete);
  const AXElement element = ax.add(pid, {{"AXRole", "AXButton"}});
  ax.destroy(element);
  EXPECT_EQ(ax.copyAttributeValue(element, "AXRole").status, platform::kAXErrorInvalidUIElement);
  EXPECT_EQ(ax.getPid(element).value, pid);
  EXPECT_EQ(ax.copyAttributeValue(AXElement(), "AXRole").status,
            platform::kAXErrorIllegalArgument);
}

TEST(SimAccessibilityTest, RecordsWhatWasSetAndPerformed) {
  SimAccessibility ax;
  const AXElement field = ax.add(pid, {{"AXRole", "AXTextField"}, {"AXValue", ""}});
  EXPECT_EQ(ax.setAttributeValue(field, "AXValue", "hello"), platform::kAXErrorAttributeUnsupported);
  ax.setSettable(field, "AXValue", true);
  EXPECT_EQ(ax.isAttributeSettable(field, "AXValue").value, true);
  EXPECT_EQ(ax.setAttributeValue(field, "AXValue", "hello"), platform::kAXErrorSuccess);
  EXPECT_EQ(ax.value(field, "AXValue"), AXValue("hello"));
  ASSERT_EQ(ax.assignments().size(), 1u);
  EXPECT_EQ(ax.assignments()[0].attribute, "AXValue");

  ax.setActions(field, {"AXPress"});
  EXPECT_EQ(ax.performAction(field, "AXShowMenu"), platform::kAXErrorActionUnsupported);
  EXPECT_EQ(ax.performAction(field, "AXPress"), platform::kAXErrorSuccess);
  ax.setActionResult(field, "AXPress", platform::kAXErrorCannotComplete);
  EXPECT_EQ(ax.performAction(field, "AXPress"), platform::kAXErrorCannotComplete);
  ASSERT_EQ(ax.performed().size(), 1u);
  EXPECT_EQ(ax.performed()[0].element, field);
}

TEST(SimAccessibilityTest, ElementAtPositionIsTheDeepestFrontmostHit) {
  SimAccessibility ax;
  const AXElement back = ax.addWindow(pid, {0, 0, 400, 400});
  const AXElement front = ax.addWindow(pid, {100, 100, 400, 400});
  const AXElement button = ax.addChild(front, {{"AXRole", "AXButton"}});
  ax.setFrame(button, {120, 120, 50, 20});
  const AXElement app = ax.createApplication(pid);
  EXPECT_EQ(ax.copyElementAtPosition(app, 130, 130).value, button);
  EXPECT_EQ(ax.copyElementAtPosition(app, 200, 200).value, front);
  EXPECT_EQ(ax.copyElementAtPosition(app, 50, 50).value, back);
  EXPECT_EQ(ax.copyElementAtPosition(app, 900, 900).status, platform::kAXErrorNoValue);
  ax.setElementAtPosition(pid, back);
  EXPECT_EQ(ax.copyElementAtPosition(app, 130, 130).value, back);
}

}  // namespace
}  // namespace velm::sim
