#include "computer-use/windows/tree_reader.hpp"

#include <gtest/gtest.h>

#include "computer-use/windows/tree_text.hpp"
#include "tests/support/failure_code.hpp"
#include "tests/windows/tree_scene.hpp"

namespace velm::windows {
namespace {

using platform::AXElement;
using testing::Attributes;
using testing::TreeScene;
using testing::golden;
using platform::AXValue;

TEST(TreeReader, ReadsADialog) {
  TreeScene scene;
  scene.ax.set(scene.window, "AXSubrole", "AXDialog");
  scene.ax.set(scene.window, "AXTitle", "Save changes?");
  scene.ax.setActions(scene.window, {"AXRaise"});
  scene.add(scene.window, "AXStaticText", {{"AXValue", "Do you want to save \"list.txt\"?"}});
  scene.button(scene.window, "Don't Save");
  scene.button(scene.window, "Cancel");
  const AXElement save = scene.button(scene.window, "Save");
  scene.ax.set(save, "AXDescription", "default");
  const AXElement box = scene.add(scene.window, "AXCheckBox", {{"AXTitle", "Always"}, {"AXValue", AXValue(0)}});
  scene.ax.setActions(box, {"AXPress"});
  scene.ax.setSettable(box, "AXValue", true);

  const TreeWalk walk = scene.read();
  EXPECT_EQ(walk.tree, golden("dialog.txt"));
  EXPECT_FALSE(walk.truncated);
}

}  // namespace
}  // namespace velm::windows

namespace velm::windows {
namespace {

using testing::Attributes;
using testing::TreeScene;
using testing::golden;
using platform::AXElement;
using platform::AXValue;

// A pop-up button whose menu is open, and the application's menu bar: the menu is read at
// depth 0 under "popups", not under its opener, and once although it is reached twice.
TEST(TreeReader, ReadsMenuBarAndOpenPopUpInTheirSections) {
  TreeScene scene;
  const AXElement popUp = scene.add(scene.window, "AXPopUpButton", {{"AXTitle", "Size"}, {"AXValue", "Medium"}});
  scene.ax.setActions(popUp, {"AXPress", "AXShowMenu"});
  const AXElement menu = scene.add(popUp, "AXMenu");
  for (const char* size : {"Small", "Medium", "Large"}) {
    const AXElement item = scene.add(menu, "AXMenuItem", {{"AXTitle", size}});
    scene.ax.setActions(item, {"AXPress", "AXCancel"});
  }
  scene.ax.set(scene.app, "AXShownMenuUIElement", menu);
  scene.ax.set(scene.app, "AXFocusedUIElement", popUp);
  scene.button(scene.window, "OK");

  const AXElement menuBar = scene.add(scene.app, "AXMenuBar");
  scene.ax.set(scene.app, "AXMenuBar", menuBar);
  for (const char* title : {"File", "Edit"}) {
    const AXElement item = scene.add(menuBar, "AXMenuBarItem", {{"AXTitle", title}});
    scene.ax.setActions(item, {"AXPick"});
  }

  const TreeWalk walk = scene.read();
  EXPECT_EQ(walk.tree, golden("menus.txt"));
  EXPECT_FALSE(walk.truncated);
}

TEST(TreeReader, NeverShowsTheValueOfASecureOrPossiblySecureField) {
  TreeScene scene;
  const auto field = [&](Attributes attributes) {
    attributes["AXValue"] = "hunter2";
    const AXElement f = scene.add(scene.window, "AXTextField", std::move(attributes));
    scene.ax.setSettable(f, "AXValue", true);
    return f;
  };
  field({{"AXTitle", "Password"}, {"AXSubrole", "AXSecureTextField"}});
  // A subrole that does not answer in time may be that of a password field.
  const AXElement slow = field({{"AXTitle", "Slow"}, {"AXSubrole", "AXSecureTextField"}});
  scene.ax.delay(slow, "AXSubrole", 0.05);
  const AXElement failing = field({{"AXTitle", "Failing"}});
  scene.ax.fail(failing, "AXSubrole", platform::kAXErrorFailure);
  field({{"AXTitle", "Name"}});  // no subrole at all: an ordinary field
  // Any element with that subrole hides its value.
  scene.add(scene.window, "AXStaticText", {{"AXSubrole", "AXSecureTextField"}, {"AXValue", "hunter2"}});

  const TreeWalk walk = scene.read();
  EXPECT_EQ(walk.tree, golden("secure_fields.txt"));
  EXPECT_EQ(walk.tree.find("hunter2"), walk.tree.rfind("hunter2"));  // only the ordinary field
}

TEST(TreeReader, ReadsSlidersWithTheirRangeAndKindOfValue) {
  TreeScene scene;
  const auto slider = [&](Attributes attributes, bool enabled = true) {
    attributes["AXEnabled"] = enabled;
    const AXElement s = scene.add(scene.window, "AXSlider", std::move(attributes));
    scene.ax.setActions(s, {"AXIncrement", "AXDecrement"});
    scene.ax.setSettable(s, "AXValue", true);
    return s;
  };
  slider({{"AXTitle", "Volume"}, {"AXValue", 42.5}, {"AXMinValue", 0}, {"AXMaxValue", 100}});
  slider({{"AXTitle", "Steps"}, {"AXValue", AXValue(3)}, {"AXMinValue", 5}, {"AXMaxValue", 1}});
  slider({{"AXTitle", "Unbounded"}, {"AXValue", std::numeric_limits<double>::infinity()},
          {"AXMinValue", 0}, {"AXMaxValue", 1}});
  slider({{"AXTitle", "Off"}, {"AXValue", 0.25}, {"AXMinValue", 0}, {"AXMaxValue", 1}}, false);
  scene.add(scene.window, "AXCheckBox", {{"AXValue", true}});

  EXPECT_EQ(scene.read().tree, golden("sliders.txt"));
}

TEST(TreeReader, ListOfNinetySevenChildrenIsCut) {
  TreeScene scene;
  const AXElement list = scene.add(scene.window, "AXList");
  for (int i = 1; i <= 97; ++i) scene.add(list, "AXStaticText", {{"AXValue", "Row " + std::to_string(i)}});
  const TreeWalk walk = scene.read();
  EXPECT_EQ(walk.tree, golden("long_list.txt"));
  EXPECT_TRUE(walk.truncated);
  EXPECT_EQ(walk.refs.size(), 56u);  // the window section's cap
}

TEST(TreeReader, EscapesSolidusLineFeedAndLineSeparatorInTitles) {
  TreeScene scene;
  scene.ax.set(scene.window, "AXTitle", "Reports/2026");
  scene.button(scene.window, "first line\nsecond line");
  scene.button(scene.window, "before\u2028after\u2029end\u0085");
  scene.add(scene.window, "AXStaticText", {{"AXValue", "tab\tquote\"backslash\\"}});
  EXPECT_EQ(scene.read().tree, golden("escapes.txt"));
}

TEST(TreeReader, ByteBudgetKeepsWhatFitsExactly) {
  TreeScene scene;
  scene.button(scene.window, "One");
  scene.button(scene.window, std::string(40, 'L'));  // a long line
  scene.button(scene.window, "Two");
  const std::string full = scene.read().tree;
  // The budget holds the window line and the first two buttons to the byte.
  int64_t budget = 0;
  std::vector<std::string> lines;
  for (size_t start = 0, end = 0; start <= full.size(); start = end + 1) {
    end = full.find('\n', start);
    if (end == std::string::npos) end = full.size();
    lines.push_back(full.substr(start, end - start));
  }
  for (const std::string& line : {lines[1], lines[2], lines[3]}) budget += static_cast<int64_t>(treeLineCost(line));

  TreeScene exact;
  exact.button(exact.window, "One");
  exact.button(exact.window, std::string(40, 'L'));
  exact.button(exact.window, "Two");
  const TreeWalk fits = exact.read(std::nullopt, budget);
  EXPECT_EQ(fits.tree, golden("budget_exact.txt"));
  EXPECT_TRUE(fits.truncated);

  // One byte less leaves out the long line, and the short one after it still fits.
  TreeScene tight;
  tight.button(tight.window, "One");
  tight.button(tight.window, std::string(40, 'L'));
  tight.button(tight.window, "Two");
  const TreeWalk cut = tight.read(std::nullopt, budget - 1);
  EXPECT_EQ(cut.tree, golden("budget_short.txt"));
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(tight.numbers.next(), 5);  // the number drawn for the left-out line stays used
}

}  // namespace
}  // namespace velm::windows

namespace velm::windows {
namespace {

using platform::AXElement;
using testing::TreeScene;

TEST(TreeReader, KeepsNumbersWithinFifteenSecondsAndRenumbersAfter) {
  TreeScene scene;
  const AXElement one = scene.button(scene.window, "One");
  const AXElement two = scene.button(scene.window, "Two");
  TreeWalk first = scene.read();
  ASSERT_EQ(first.refs.size(), 3u);
  EXPECT_EQ(first.refs.at(2), one);

  // Within 15 s: unchanged elements keep their numbers, a new one takes the next number
  // and a removed one's number no longer resolves.
  scene.advance(14.9);
  const AXElement three = scene.button(scene.window, "Three");
  scene.ax.setChildren(scene.window, {one, three});
  const TreeWalk second = scene.read();
  EXPECT_EQ(second.refs, (NumberedTable<AXElement>{{1, scene.window}, {2, one}, {4, three}}));
  EXPECT_EQ(tests::failureCode([&] { (void)scene.read(3); }), "element_unavailable");
  (void)two;

  // 15 s after the last read every element is numbered afresh.
  scene.advance(15);
  const TreeWalk third = scene.read();
  EXPECT_EQ(third.refs, (NumberedTable<AXElement>{{5, scene.window}, {6, one}, {7, three}}));
}

TEST(TreeReader, ElementNumberResolvesUntilFifteenSeconds) {
  TreeScene scene;
  const AXElement group = scene.add(scene.window, "AXGroup", {{"AXTitle", "Cart"}});
  scene.button(group, "Pay");
  scene.read();
  const double readAt = scene.now();

  scene.advance(15 - 0.001);
  const TreeWalk element = scene.read(2);
  EXPECT_EQ(element.tree,
            "2 AXGroup {\"actions\":[],\"title\":\"Cart\"}\n  3 AXButton {\"actions\":[\"AXPress\"],\"title\":\"Pay\"}");
  // The element read is itself a read: the table now lasts until 15 s after it.
  EXPECT_GT(scene.table.expires, readAt + 15);

  scene.advance(15);
  EXPECT_EQ(tests::failureCode([&] { (void)scene.read(2); }), "element_unavailable");
  EXPECT_EQ(tests::failureCode([&] { (void)scene.read(99); }), "element_unavailable");
}

TEST(TreeReader, ElementReadKeepsTheRootValueWholeUpToSixteenKilobytes) {
  TreeScene scene;
  const AXElement area = scene.add(scene.window, "AXTextArea", {{"AXValue", std::string(16384, 'a')}});
  const AXElement inner = scene.add(area, "AXStaticText", {{"AXValue", std::string(161, 'b')}});
  scene.read();
  const TreeWalk whole = scene.read(2);
  EXPECT_NE(whole.tree.find("\"value\":\"" + std::string(16384, 'a') + "\""), std::string::npos);
  EXPECT_NE(whole.tree.find("\"value\":\"" + std::string(160, 'b') + "\",\"valueTruncated\":true"),
            std::string::npos);
  EXPECT_TRUE(whole.truncated);

  scene.ax.set(area, "AXValue", std::string(16385, 'a'));
  scene.ax.set(inner, "AXValue", "short");
  const TreeWalk cut = scene.read(2);
  EXPECT_NE(cut.tree.find("\"value\":\"" + std::string(16384, 'a') + "\",\"valueTruncated\":true"),
            std::string::npos);
  // In a whole-window read the same value is cut at 160 scalars.
  EXPECT_NE(scene.read().tree.find("\"value\":\"" + std::string(160, 'a') + "\",\"valueTruncated\":true"),
            std::string::npos);
}

TEST(TreeReader, WindowWithoutAUsableRoleIsUnavailable) {
  for (const char* role : {"", "AX Window", "AXWindow\n"}) {
    TreeScene scene;
    scene.ax.set(scene.window, "AXRole", role);
    EXPECT_EQ(tests::failureCode([&] { (void)scene.read(); }), "window_unavailable") << role;
  }
  TreeScene scene;
  scene.ax.unset(scene.window, "AXRole");
  EXPECT_EQ(tests::failureCode([&] { (void)scene.read(); }), "window_unavailable");
}

TEST(TreeReader, PassedDeadlineFailsWithTheTimeoutCode) {
  TreeScene scene;
  scene.requestDeadline = scene.now();
  EXPECT_EQ(tests::failureCode([&] { (void)scene.read(); }), "request_timeout");
  EXPECT_EQ(scene.table.expires, 0);
}

TEST(TreeReader, ReadsThirteenLevels) {
  TreeScene scene;
  AXElement parent = scene.window;
  for (int depth = 1; depth <= 13; ++depth) parent = scene.add(parent, "AXGroup");
  const TreeWalk walk = scene.read();
  EXPECT_EQ(walk.refs.size(), 13u);  // depths 0 to 12
  EXPECT_TRUE(walk.truncated);
}

TEST(TreeReader, FollowsNinetySixChildrenAndMarksAListOfMore) {
  for (const int count : {96, 97}) {
    TreeScene scene;
    const AXElement list = scene.add(scene.window, "AXList");
    AXElement last;
    // Children without a role are visited but not numbered, so no cap interferes.
    for (int i = 0; i < count; ++i) last = scene.ax.addChild(list);
    scene.ax.clearLog();
    const TreeWalk walk = scene.read();
    EXPECT_EQ(walk.truncated, count == 97);
    bool lastVisited = false;
    for (const auto& request : scene.ax.requests()) lastVisited = lastVisited || request.element == last;
    EXPECT_EQ(lastVisited, count == 96);
  }
}

TEST(TreeReader, SectionCapsCountAcrossSections) {
  TreeScene scene;
  for (int i = 0; i < 60; ++i) scene.button(scene.window, "W" + std::to_string(i));
  const AXElement menuBar = scene.add(scene.app, "AXMenuBar");
  scene.ax.set(scene.app, "AXMenuBar", menuBar);
  for (int i = 0; i < 30; ++i) scene.add(menuBar, "AXMenuBarItem");
  const AXElement sheet = scene.add(scene.window, "AXSheet");
  scene.ax.set(scene.window, "AXSheets", std::vector<AXValue>{AXValue(sheet)});
  for (int i = 0; i < 30; ++i) scene.button(sheet, "S" + std::to_string(i));

  const TreeWalk walk = scene.read();
  EXPECT_TRUE(walk.truncated);
  EXPECT_EQ(walk.refs.size(), 96u);
  // 56 in the window section, 24 more in the menu bar, the rest in the popups.
  EXPECT_NE(walk.tree.find("\nmenuBar\n57 AXMenuBar"), std::string::npos);
  EXPECT_NE(walk.tree.find("\npopups\n81 AXSheet"), std::string::npos);
}

TEST(TreeReader, SlowElementsStopTheSectionAtItsDeadline) {
  TreeScene scene;
  std::vector<AXElement> buttons;
  for (int i = 0; i < 20; ++i) {
    buttons.push_back(scene.button(scene.window, "B" + std::to_string(i)));
    scene.ax.delay(buttons.back(), "AXTitle", 0.03);  // answers within its 0.04 s time-out
  }
  const TreeWalk walk = scene.read();
  EXPECT_TRUE(walk.truncated);
  // 0.4 s of 0.03 s titles: the window and 14 buttons, then the deadline.
  EXPECT_EQ(walk.refs.size(), 15u);
  EXPECT_NE(walk.tree.find("\nmenuBar\npopups"), std::string::npos);
}

TEST(TreeReader, ElementReachedTwiceGetsOneLine) {
  TreeScene scene;
  const AXElement shared = scene.button(scene.window, "Shared");
  const AXElement group = scene.add(scene.window, "AXGroup");
  scene.ax.set(group, "AXChildren", std::vector<AXValue>{AXValue(shared)});
  const TreeWalk walk = scene.read();
  EXPECT_EQ(walk.refs.size(), 3u);
  EXPECT_EQ(walk.tree.find("Shared"), walk.tree.rfind("Shared"));
}

TEST(TreeReader, LeavesOutElementsOfOtherWindowsAndProcesses) {
  TreeScene scene;
  const AXElement other = scene.ax.addWindow(TreeScene::pid, {0, 0, 10, 10}, "Other");
  const AXElement foreign = scene.ax.add(777, {{"AXRole", "AXButton"}});
  scene.ax.set(scene.window, "AXChildren",
               std::vector<AXValue>{AXValue(other), AXValue(foreign)});
  const TreeWalk walk = scene.read();
  EXPECT_EQ(walk.refs.size(), 1u);
  EXPECT_FALSE(walk.truncated);
}

}  // namespace
}  // namespace velm::windows
