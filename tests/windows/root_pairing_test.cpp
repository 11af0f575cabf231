#include "computer-use/windows/root_pairing.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/sim/sim_accessibility.hpp"

namespace velm::windows {
namespace {

using platform::Rect;

constexpr int32_t pid = 501;
const Rect frame{100, 100, 800, 600};
const Rect other{0, 0, 300, 200};

WindowRow row(uint32_t id, Rect bounds = frame, std::optional<std::string> title = std::nullopt,
              int32_t owner = pid) {
  return WindowRow{id, owner, bounds, true, std::move(title), 0};
}
WindowRoot root(Rect bounds = frame, std::optional<std::string> title = std::nullopt) {
  return WindowRoot{bounds, std::move(title)};
}

const std::string browser(browserTitleSuffix);

struct PairCase {
  const char* name;
  std::vector<WindowRow> rows;
  std::vector<WindowRoot> roots;
  std::map<uint32_t, size_t> pinned;
  std::optional<size_t> focused;
  bool browserTitles;
  // The root index each row pairs with (by row position), -1 for none.
  std::vector<int> expected;
};

TEST(UniqueRootTest, PairsOnlyWhenCertain) {
  const PairCase cases[] = {
      {"one window, titles differ", {row(1, frame, "A")}, {root(frame, "B")}, {}, {}, false, {0}},
      {"one window, no titles", {row(1)}, {root(other), root()}, {}, {}, false, {1}},
      {"row listed twice", {row(1), row(1)}, {root()}, {}, {}, false, {-1, -1}},
      {"frame matches no root, even focused", {row(1)}, {root(other)}, {}, 0, false, {-1}},
      {"same frames, own titles", {row(1, frame, "A"), row(2, frame, "B")},
       {root(frame, "B"), root(frame, "A")}, {}, {}, false, {1, 0}},
      {"same titles, active: focus then elimination", {row(1, frame, "A"), row(2, frame, "A")},
       {root(frame, "A"), root(frame, "A")}, {}, 1, false, {1, 0}},
      {"same titles, inactive", {row(1, frame, "A"), row(2, frame, "A")},
       {root(frame, "A"), root(frame, "A")}, {}, {}, false, {-1, -1}},
      {"two rows, three roots: no focus or elimination", {row(1, frame, "A"), row(2, frame, "X")},
       {root(frame, "A"), root(frame, "B"), root(frame, "C")}, {}, 1, false, {0, -1}},
      {"two rows, three roots, pinned", {row(1), row(2)}, {root(), root(), root()}, {{2, 2}}, {},
       false, {-1, 2}},
      {"pinned to a root of another frame is ignored", {row(1), row(2)},
       {root(), root(), root(other)}, {{2, 2}}, {}, false, {-1, -1}},
      {"pinned pair and elimination", {row(1), row(2)}, {root(), root()}, {{1, 1}}, {}, false,
       {1, 0}},
      // (Row 0 is only asked against roots that are not its own for the table's sake.)
      {"another process's same-frame row does not count", {row(1, frame, std::nullopt, 777), row(2)},
       {root()}, {}, {}, false, {0, 0}},
      {"invisible duplicate does not count",
       {WindowRow{1, pid, frame, false, std::nullopt, 0}, row(1)}, {root()}, {}, {}, false,
       {-1, 0}},
      {"browser: suffix", {row(1, frame, "Docs"), row(2, frame, "Mail")},
       {root(frame, "Mail" + browser), root(frame, "Docs" + browser + " - Work")}, {}, {}, true,
       {1, 0}},
      {"browser: suffix and separator with nothing after",
       {row(1, frame, "Docs"), row(2, frame, "Mail")},
       {root(frame, "Mail" + browser), root(frame, "Docs" + browser + " - ")}, {}, {}, true,
       {-1, -1}},
      {"browser: an empty title pairs neither, focus and elimination decide",
       {row(1, frame, ""), row(2, frame, "Mail")},
       {root(frame, "Mail" + browser), root(frame, "Docs" + browser)}, {}, 1, true, {1, 0}},
      {"browser: plain title rule not used", {row(1, frame, "A"), row(2, frame, "B")},
       {root(frame, "B"), root(frame, "A")}, {}, {}, true, {1, 0}},
  };
  for (const PairCase& c : cases) {
    for (size_t i = 0; i < c.rows.size(); ++i) {
      const auto index =
          uniqueRoot(c.rows[i], c.rows, c.roots, c.pinned, c.focused, c.browserTitles);
      EXPECT_EQ(index ? static_cast<int>(*index) : -1, c.expected[i]) << c.name << ", row " << i;
    }
  }
}

TEST(UniqueRootTest, AnInvisibleRowOrAnEmptyListPairsWithNothing) {
  const WindowRow hidden{1, pid, frame, false, std::nullopt, 0};
  EXPECT_FALSE(uniqueRoot(hidden, {hidden}, {root()}));
  EXPECT_FALSE(uniqueRoot(row(1), {}, {root()}));
}

TEST(BrowserTitleTest, MatchesThePageTitleWithTheSuffix) {
  EXPECT_TRUE(browserTitleMatches("Docs", "Docs"));
  EXPECT_TRUE(browserTitleMatches("Docs" + browser, "Docs"));
  EXPECT_TRUE(browserTitleMatches("Docs" + browser + " - Work", "Docs"));
  EXPECT_TRUE(browserTitleMatches("Docs" + browser + " - \u00e9", "Docs"));
  EXPECT_FALSE(browserTitleMatches("Docs" + browser + " - ", "Docs"));
  EXPECT_FALSE(browserTitleMatches("Docs" + browser + "x", "Docs"));
  EXPECT_FALSE(browserTitleMatches("Docs 2" + browser, "Docs"));
}

TEST(PinnedWindowTest, IsTheCurrentRowOnlyWhileItsFrameIsTheRoots) {
  const WindowRow paired = row(1, frame, "Old");
  const WindowRow current = row(1, frame, "New");
  EXPECT_EQ(pinnedWindow(paired, {row(2, other), current}, frame), current);
  EXPECT_FALSE(pinnedWindow(paired, {current}, other));  // resized since
  EXPECT_FALSE(pinnedWindow(paired, {current, current}, frame));
  EXPECT_FALSE(pinnedWindow(paired, {row(1, frame, "New", 777)}, frame));
  EXPECT_FALSE(pinnedWindow(paired, {row(2)}, frame));
}

TEST(CaptureBadgeTest, IsASmallDialogAtTheTopOfACapturedWindowBehindIt) {
  const WindowRow big = row(10, {100, 100, 800, 600});
  const struct {
    const char* name;
    WindowRow badge;
    std::vector<WindowRow> order;  // front to back; {} means badge then big
    std::set<uint32_t> captured;
    std::optional<std::string> subrole;
    bool expected;
  } cases[] = {
      {"badge at the top edge", row(1, {120, 100, 100, 32}), {}, {10}, "AXDialog", true},
      {"bottom edge 40 below the top", row(1, {120, 108, 100, 32}), {}, {10}, "AXDialog", true},
      {"bottom edge 41 below the top", row(1, {120, 109, 100, 32}), {}, {10}, "AXDialog", false},
      {"as wide as the window", row(1, {100, 100, 800, 32}), {}, {10}, "AXDialog", false},
      {"behind the window", row(1, {120, 100, 100, 32}), {big, row(1, {120, 100, 100, 32})}, {10},
       "AXDialog", false},
      {"window not captured", row(1, {120, 100, 100, 32}), {}, {}, "AXDialog", false},
      {"not a dialog", row(1, {120, 100, 100, 32}), {}, {10}, "AXStandardWindow", false},
      {"no subrole", row(1, {120, 100, 100, 32}), {}, {10}, std::nullopt, false},
      {"too tall", row(1, {120, 100, 100, 33}), {}, {10}, "AXDialog", false},
      {"sticks out of the window", row(1, {50, 100, 100, 32}), {}, {10}, "AXDialog", false},
      {"another process's window", row(1, {120, 100, 100, 32}),
       {row(1, {120, 100, 100, 32}), row(10, {100, 100, 800, 600}, std::nullopt, 777)}, {10},
       "AXDialog", false},
  };
  for (const auto& c : cases) {
    const std::vector<WindowRow> order =
        c.order.empty() ? std::vector<WindowRow>{c.badge, big} : c.order;
    EXPECT_EQ(isCaptureBadge(c.badge, order, c.captured, c.subrole), c.expected) << c.name;
  }
}

class EligibleRootTest : public ::testing::Test {
 protected:
  sim::SimAccessibility ax;
  platform::AXElement window = ax.addWindow(pid, frame, "Doc");
};

TEST_F(EligibleRootTest, AcceptsAnOrdinaryWindowUnderTheShortTimeOut) {
  EXPECT_EQ(eligibleRoot(ax, window, pid), frame);
  EXPECT_FLOAT_EQ(window.messagingTimeout(), 0.06f);
  ax.fail(window, "AXModal", platform::kAXErrorCannotComplete);
  EXPECT_EQ(eligibleRoot(ax, window, pid), frame);
  ax.set(window, "AXModal", "yes");
  EXPECT_EQ(eligibleRoot(ax, window, pid), frame);
}

TEST_F(EligibleRootTest, RefusesWhatIsNotAPlainWindowOfTheProcess) {
  const struct {
    const char* name;
    const char* attribute;
    std::optional<platform::AXValue> value;  // absent: the attribute is removed
  } cases[] = {
      {"no AXMinimized", "AXMinimized", std::nullopt},
      {"minimized", "AXMinimized", true},
      {"AXMinimized not a Boolean", "AXMinimized", 0},
      {"modal", "AXModal", true},
      {"a sheet", "AXRole", "AXSheet"},
      {"zero size", "AXSize", platform::Size{0, 600}},
  };
  for (const auto& c : cases) {
    platform::AXElement candidate = ax.addWindow(pid, frame);
    if (c.value) {
      ax.set(candidate, c.attribute, *c.value);
    } else {
      ax.unset(candidate, c.attribute);
    }
    EXPECT_FALSE(eligibleRoot(ax, candidate, pid)) << c.name;
  }
  EXPECT_FALSE(eligibleRoot(ax, window, 777)) << "another process";
}

}  // namespace
}  // namespace velm::windows
