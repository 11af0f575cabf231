#include "computer-use/windows/accessibility_helpers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/sim/sim_accessibility.hpp"
#include "tests/support/failure_code.hpp"

namespace velm::windows {
namespace {

using input::ScrollDirection;
using platform::AXElement;
using platform::AXErrorValue;
using platform::AXValue;
using platform::Point;
using platform::Rect;
using platform::Size;
using sim::SimAccessibility;
using tests::failureCode;

constexpr int32_t pid = 501;
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

class AccessibilityHelpersTest : public ::testing::Test {
 protected:
  SimAccessibility ax;
  AXElement app = ax.application(pid);
};

TEST_F(AccessibilityHelpersTest, ElementsIsAbsentWhenAnyValueIsNotAnElement) {
  const AXElement first = ax.add(pid);
  ax.set(app, "AXWindows", std::vector<AXValue>{first, AXValue("a title"), ax.add(pid)});
  EXPECT_FALSE(elements(ax, app, "AXWindows", 129));

  ax.set(app, "AXWindows", std::vector<AXValue>{first});
  const auto list = elements(ax, app, "AXWindows", 129);
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, std::vector<AXElement>{first});
}

TEST_F(AccessibilityHelpersTest, ElementsReadsAtMostTheLimit) {
  std::vector<AXValue> windows;
  for (int i = 0; i < 200; ++i) windows.emplace_back(ax.add(pid));
  ax.set(app, "AXWindows", windows);
  const auto list = elements(ax, app, "AXWindows", 129);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 129u);
  EXPECT_EQ(list->back(), *windows[128].element());
}

TEST_F(AccessibilityHelpersTest, ElementsIsAbsentForFailedOrNonListAttributes) {
  ax.fail(app, "AXWindows", platform::kAXErrorCannotComplete);
  EXPECT_FALSE(elements(ax, app, "AXWindows", 10));
  EXPECT_FALSE(elements(ax, app, "AXChildren", 10));  // never set: unsupported
  ax.set(app, "AXChildren", ax.add(pid));             // one element, not a list
  EXPECT_FALSE(elements(ax, app, "AXChildren", 10));
  ax.set(app, "AXChildren", std::vector<AXValue>{});
  EXPECT_EQ(elements(ax, app, "AXChildren", 10), std::vector<AXElement>{});
}

TEST_F(AccessibilityHelpersTest, AxElementAndFocusedRootTakeOnlyElements) {
  const AXElement window = ax.addWindow(pid, {0, 0, 10, 10});
  ax.set(app, "AXFocusedWindow", window);
  EXPECT_EQ(focusedRoot(ax, app), window);

  const struct {
    const char* name;
    std::optional<AXValue> value;
    platform::AXError status;
  } cases[] = {
      {"string", AXValue("AXWindow"), platform::kAXErrorSuccess},
      {"null", AXValue(), platform::kAXErrorSuccess},
      {"list of one element", AXValue(std::vector<AXValue>{window}), platform::kAXErrorSuccess},
      {"no value", std::nullopt, platform::kAXErrorNoValue},
      {"failure", std::nullopt, platform::kAXErrorCannotComplete},
  };
  for (const auto& c : cases) {
    if (c.value) {
      ax.set(app, "AXFocusedWindow", *c.value);
    } else {
      ax.fail(app, "AXFocusedWindow", c.status);
    }
    EXPECT_FALSE(focusedRoot(ax, app)) << c.name;
    EXPECT_FALSE(axElement(ax, app, "AXFocusedWindow")) << c.name;
  }
}

TEST_F(AccessibilityHelpersTest, BoundsOfElementNeedsAPointAndASizeThatMakeAValidFrame) {
  const AXElement element = ax.add(pid);
  ax.setFrame(element, {10, 20, 300, 200});
  EXPECT_EQ(boundsOfElement(ax, element), (Rect{10, 20, 300, 200}));

  const struct {
    const char* name;
    AXValue position;
    std::optional<AXValue> size;  // absent: unsupported
  } cases[] = {
      {"zero width", Point{10, 20}, Size{0, 200}},
      {"negative height", Point{10, 20}, Size{300, -1}},
      {"size unsupported", Point{10, 20}, std::nullopt},
      {"swapped kinds", Size{300, 200}, AXValue(Point{10, 20})},
      {"position not wrapped", AXValue(std::vector<AXValue>{10.0, 20.0}), Size{300, 200}},
      {"size as a rect", Point{10, 20}, Rect{0, 0, 300, 200}},
      {"non-finite origin", Point{nan, 20}, Size{300, 200}},
      {"infinite size", Point{10, 20}, Size{inf, 200}},
  };
  for (const auto& c : cases) {
    ax.set(element, "AXPosition", c.position);
    if (c.size) {
      ax.set(element, "AXSize", *c.size);
    } else {
      ax.unset(element, "AXSize");
    }
    EXPECT_FALSE(boundsOfElement(ax, element)) << c.name;
  }
}

TEST_F(AccessibilityHelpersTest, BoundsOfElementIsAbsentForAGoneElement) {
  const AXElement element = ax.add(pid);
  ax.setFrame(element, {10, 20, 300, 200});
  ax.destroy(element);
  EXPECT_FALSE(boundsOfElement(ax, element));
}

TEST(ValidBoundsTest, RefusesDegenerateAndNonFiniteRectangles) {
  const double max = std::numeric_limits<double>::max();
  const struct {
    const char* name;
    Rect rect;
    bool valid;
  } cases[] = {
      {"ordinary", {10, 20, 300, 200}, true},
      {"negative origin", {-1440, -50, 10, 10}, true},
      {"tiny", {0, 0, 1e-9, 1e-9}, true},
      {"zero width", {10, 20, 0, 200}, false},
      {"zero height", {10, 20, 300, 0}, false},
      {"negative width", {10, 20, -300, 200}, false},
      {"negative height", {10, 20, 300, -200}, false},
      {"null", Rect::null(), false},
      {"infinite", Rect::infinite(), false},
      {"NaN x", {nan, 20, 300, 200}, false},
      {"NaN height", {10, 20, 300, nan}, false},
      {"infinite y", {10, -inf, 300, 200}, false},
      {"infinite width", {10, 20, inf, 200}, false},
      {"edge overflows", {max, 0, max, 10}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(validBounds(c.rect), c.valid) << c.name;
}

TEST(ScrollAreaDecisionTest, BarsDecideBeforeTheRole) {
  const std::optional<std::string> scrollArea = "AXScrollArea";
  const std::optional<std::string> group = "AXGroup";
  const struct {
    const char* name;
    std::optional<std::string> role;
    bool horizontal;
    bool vertical;
    bool up, down, left, right;
  } cases[] = {
      {"scroll area without bars", scrollArea, false, false, true, true, true, true},
      {"group with a vertical bar", group, false, true, true, true, false, false},
      {"scroll area with a vertical bar", scrollArea, false, true, true, true, false, false},
      {"horizontal bar only", group, true, false, false, false, true, true},
      {"both bars", group, true, true, true, true, true, true},
      {"group without bars", group, false, false, false, false, false, false},
      {"no role, no bars", std::nullopt, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isScrollArea(c.role, c.horizontal, c.vertical, ScrollDirection::up), c.up) << c.name;
    EXPECT_EQ(isScrollArea(c.role, c.horizontal, c.vertical, ScrollDirection::down), c.down)
        << c.name;
    EXPECT_EQ(isScrollArea(c.role, c.horizontal, c.vertical, ScrollDirection::left), c.left)
        << c.name;
    EXPECT_EQ(isScrollArea(c.role, c.horizontal, c.vertical, ScrollDirection::right), c.right)
        << c.name;
  }
}

TEST_F(AccessibilityHelpersTest, ScrollAreaOfAnElementClassifiesEachBar) {
  const AXElement element = ax.add(pid, {{"AXRole", "AXGroup"}});
  const AXElement bar = ax.add(pid);
  const struct {
    const char* name;
    std::optional<AXValue> vertical;  // absent: unsupported
    platform::AXError failure;        // when not success, reading the bar fails so
    std::string expected;             // "up", "none" or a failure code
  } cases[] = {
      {"element", AXValue(bar), platform::kAXErrorSuccess, "up"},
      {"null", AXValue(), platform::kAXErrorSuccess, "none"},
      {"unsupported", std::nullopt, platform::kAXErrorSuccess, "none"},
      {"no value", std::nullopt, platform::kAXErrorNoValue, "none"},
      {"cannot complete", std::nullopt, platform::kAXErrorCannotComplete, "element_unavailable"},
      {"a string", AXValue("bar"), platform::kAXErrorSuccess, "element_unavailable"},
      {"a number", AXValue(1), platform::kAXErrorSuccess, "element_unavailable"},
  };
  for (const auto& c : cases) {
    ax.unset(element, "AXVerticalScrollBar");
    if (c.vertical) ax.set(element, "AXVerticalScrollBar", *c.vertical);
    if (c.failure != platform::kAXErrorSuccess) {
      ax.fail(element, "AXVerticalScrollBar", c.failure);
    }
    bool up = false;
    const std::string code =
        failureCode([&] { up = isScrollArea(ax, element, ScrollDirection::up); });
    const std::string got = !code.empty() ? code : (up ? "up" : "none");
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST_F(AccessibilityHelpersTest, ScrollAreaOfAnElementFailsWithoutARole) {
  const AXElement element = ax.add(pid, {{"AXVerticalScrollBar", ax.add(pid)}});
  EXPECT_EQ(failureCode([&] { (void)isScrollArea(ax, element, ScrollDirection::up); }),
            "element_unavailable");
  ax.set(element, "AXRole", 7);
  EXPECT_EQ(failureCode([&] { (void)isScrollArea(ax, element, ScrollDirection::up); }),
            "element_unavailable");
  ax.set(element, "AXRole", "AXScrollArea");
  ax.destroy(element);
  EXPECT_EQ(failureCode([&] { (void)isScrollArea(ax, element, ScrollDirection::up); }),
            "element_unavailable");
}

TEST(ScrollAreaOfAReadTest, RefusesFailedOrMisshapenReads) {
  const std::vector<AXValue> good{AXValue("AXScrollArea"), AXValue(), AXValue()};
  EXPECT_TRUE(isScrollArea(platform::kAXErrorSuccess, good, ScrollDirection::left));
  const struct {
    const char* name;
    platform::AXError status;
    std::optional<std::vector<AXValue>> values;
  } cases[] = {
      {"failed", platform::kAXErrorCannotComplete, good},
      {"no values", platform::kAXErrorSuccess, std::nullopt},
      {"two values", platform::kAXErrorSuccess, std::vector<AXValue>{"AXScrollArea", AXValue()}},
      {"role as error", platform::kAXErrorSuccess,
       std::vector<AXValue>{AXErrorValue{platform::kAXErrorNoValue}, AXValue(), AXValue()}},
      {"bar with another error", platform::kAXErrorSuccess,
       std::vector<AXValue>{"AXGroup", AXErrorValue{platform::kAXErrorFailure}, AXValue()}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failureCode([&] {
                (void)isScrollArea(c.status, c.values, ScrollDirection::up);
              }),
              "element_unavailable")
        << c.name;
  }
}

}  // namespace
}  // namespace velm::windows
