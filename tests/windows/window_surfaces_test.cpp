#include "computer-use/windows/window_surfaces.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/failure_code.hpp"

namespace velm::windows {
namespace {

using platform::Rect;
using Surfaces = WindowSurfaces<int>;

// A plain-value application: elements are numbers, and every attribute is a table entry.
// 1 is the bound window, 2 another ordinary window of the same application, 3 the menu
// bar; elements of another process have `foreign` set.
struct Scene {
  std::map<int, int> parents;
  std::map<int, int> windows;  // "AXWindow" of an element
  std::map<int, std::string> roles{{1, "AXWindow"}, {2, "AXWindow"}, {3, "AXMenuBar"}};
  std::set<int> modal;
  std::set<int> foreign;
  std::map<int, Rect> frames;
  mutable std::map<int, int> roleReads;

  Surfaces::Owns owns() const {
    return [this](const int& e) { return foreign.count(e) == 0; };
  }
  Surfaces::Related parent() const {
    return [this](const int& e) -> std::optional<int> {
      if (auto p = parents.find(e); p != parents.end()) return p->second;
      return std::nullopt;
    };
  }
  Surfaces::Related windowOf() const {
    return [this](const int& e) -> std::optional<int> {
      if (auto w = windows.find(e); w != windows.end()) return w->second;
      return std::nullopt;
    };
  }
  Surfaces::Role role() const {
    return [this](const int& e) -> std::optional<std::string> {
      ++roleReads[e];
      if (auto r = roles.find(e); r != roles.end()) return r->second;
      return std::nullopt;
    };
  }
  Surfaces::Bounds bounds() const {
    return [this](const int& e) -> std::optional<Rect> {
      if (auto f = frames.find(e); f != frames.end()) return f->second;
      return std::nullopt;
    };
  }

  Surfaces surfaces(const std::vector<int>& candidates, std::optional<int> focused = 1,
                    std::optional<int> main = std::nullopt, Surfaces::Set attached = {},
                    Surfaces::Set lists = {}, std::optional<int> menuBar = 3) const {
    return Surfaces(1, menuBar, candidates, main, focused, owns(), parent(), windowOf(), role(),
                    [this](const int& e) { return modal.count(e) != 0; }, attached, lists);
  }
};

TEST(WindowSurfaces, SheetIsAPopupOnlyOfTheWindowItHangsFrom) {
  Scene scene;
  scene.roles[10] = "AXSheet";
  scene.parents[10] = 1;
  scene.roles[20] = "AXSheet";
  scene.parents[20] = 2;
  const Surfaces s = scene.surfaces({10, 20}, 1, 1, {10, 20});
  EXPECT_EQ(s.popups(), std::vector<int>{10});
}

TEST(WindowSurfaces, FreeMenuFollowsTheFocusedWindow) {
  const struct {
    std::optional<int> focused;
    std::optional<int> main;
    bool popup;
  } cases[] = {
      {1, std::nullopt, true},
      {2, 1, false},  // another ordinary window is focused: not ours even though we are main
      {std::nullopt, 1, true},
      {std::nullopt, 2, false},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    Scene scene;
    scene.roles[30] = "AXMenu";
    const Surfaces s = scene.surfaces({30}, c.focused, c.main);
    EXPECT_EQ(s.popups().size(), c.popup ? 1u : 0u)
        << "focused " << c.focused.value_or(0) << " main " << c.main.value_or(0);
  }
}

TEST(WindowSurfaces, AnchoringDecidesBeforeFocus) {
  Scene scene;
  scene.roles[30] = "AXMenu";  // a menu inside the other window, reached through its parent
  scene.parents[30] = 31;
  scene.roles[31] = "AXButton";
  scene.parents[31] = 2;
  scene.roles[40] = "AXPopover";  // a popover whose parent chain is lost but names the window
  scene.windows[40] = 2;
  scene.roles[50] = "AXMenu";  // a menu of the menu bar
  scene.parents[50] = 3;
  scene.windows[60] = 1;  // a popover that reports our window
  scene.roles[60] = "AXPopover";
  const Surfaces s = scene.surfaces({30, 40, 50, 60}, 1);
  EXPECT_EQ(s.popups(), (std::vector<int>{50, 60}));
}

TEST(WindowSurfaces, OnlyPopupRolesModalElementsAndOpenListsQualify) {
  Scene scene;
  scene.roles[70] = "AXGroup";
  scene.parents[70] = 1;
  scene.roles[71] = "AXGroup";  // the list of an open pop-up button
  scene.roles[72] = "AXWindow";  // a modal dialog of the application
  scene.modal.insert(72);
  scene.roles[73] = "AXSheet";  // an unattached free sheet is never a popup
  scene.foreign.insert(74);
  scene.roles[74] = "AXMenu";
  const Surfaces s = scene.surfaces({70, 71, 72, 73, 74, 1}, 1, 1, {}, {71});
  EXPECT_EQ(s.popups(), (std::vector<int>{71, 72}));
}

TEST(WindowSurfaces, RepeatedCandidateIsTestedOnceAndListedOnce) {
  Scene scene;
  scene.roles[30] = "AXMenu";
  const Surfaces s = scene.surfaces({30, 30, 30});
  EXPECT_EQ(s.popups(), std::vector<int>{30});
  EXPECT_EQ(scene.roleReads[30], 1);
}

TEST(WindowSurfaces, DropsAMenuBarOfAnotherProcess) {
  Scene scene;
  scene.foreign.insert(3);
  EXPECT_FALSE(scene.surfaces({}).menuBar());
  EXPECT_EQ(Scene().surfaces({}).menuBar(), 3);
}

TEST(WindowSurfaces, ContainsWhatReachesASurface) {
  Scene scene;
  scene.roles[30] = "AXMenu";
  scene.parents = {{50, 3}, {51, 52}, {52, 1}, {53, 30}};
  scene.windows[54] = 1;
  scene.windows[55] = 30;
  scene.foreign.insert(56);
  scene.windows[56] = 1;
  scene.parents[57] = 2;
  const Surfaces s = scene.surfaces({30});
  for (int in : {1, 3, 30, 50, 51, 53, 54, 55}) EXPECT_TRUE(s.contains(in)) << in;
  for (int out : {2, 56, 57, 99}) EXPECT_FALSE(s.contains(out)) << out;
}

TEST(WindowSurfaces, AfterTheDeadlineNothingBelongs) {
  Scene scene;
  bool late = false;
  const Surfaces s(1, 3, {}, 1, 1, [&](const int&) { return !late; }, scene.parent(),
                   scene.windowOf(), scene.role(), [](const int&) { return false; }, {});
  EXPECT_TRUE(s.contains(1));
  late = true;
  EXPECT_FALSE(s.contains(1));
  EXPECT_TRUE(Surfaces::ancestry(1, scene.parent(), s.owns()).empty());
}

TEST(WindowSurfaces, AncestryStopsAtLoopsForeignersAndThirtyTwo) {
  Scene scene;
  scene.parents = {{10, 11}, {11, 12}, {12, 10}};
  EXPECT_EQ(Surfaces::ancestry(10, scene.parent(), scene.owns()), (std::vector<int>{10, 11, 12}));

  for (int e = 100; e < 140; ++e) scene.parents[e] = e + 1;
  EXPECT_EQ(Surfaces::ancestry(100, scene.parent(), scene.owns()).size(), 32u);

  scene.foreign.insert(105);
  EXPECT_EQ(Surfaces::ancestry(100, scene.parent(), scene.owns()),
            (std::vector<int>{100, 101, 102, 103, 104}));
  EXPECT_TRUE(Surfaces::ancestry(105, scene.parent(), scene.owns()).empty());
}

TEST(WindowSurfaces, ScrollPathEndsAtTheFirstSurface) {
  Scene scene;
  scene.roles[30] = "AXMenu";
  scene.roles[40] = "AXPopover";
  scene.windows[40] = 1;
  // text field 10 in scroll area 11 in the window; menu item 31 in menu 30; element 41
  // reports popover 40 as its window, but its parent chain runs 41 -> 42 -> 43 -> window.
  scene.parents = {{10, 11}, {11, 1}, {31, 30}, {30, 1}, {41, 42}, {42, 43}, {43, 1}};
  scene.windows[41] = 40;
  scene.windows[43] = 1;
  const Surfaces s = scene.surfaces({30, 40});
  EXPECT_EQ(s.scrollPath(10), (std::vector<int>{10, 11, 1}));
  EXPECT_EQ(s.scrollPath(31), (std::vector<int>{31, 30}));
  EXPECT_EQ(s.scrollPath(41), (std::vector<int>{41, 42, 40}));
}

TEST(WindowSurfaces, ClippedFrameClipsOnlyByScrollAreasAndSurfaces) {
  Scene scene;
  scene.roles[11] = "AXScrollArea";
  scene.roles[12] = "AXGroup";
  scene.parents = {{10, 12}, {12, 11}, {11, 1}};
  scene.frames = {{10, {0, 0, 100, 100}}, {12, {0, 0, 10, 10}}, {11, {50, 50, 200, 200}},
                  {1, {0, 0, 80, 300}}};
  const Surfaces s = scene.surfaces({});
  EXPECT_EQ(s.clippedFrame(s.scrollPath(10), scene.bounds()), (Rect{50, 50, 30, 50}));

  // A scroll area beside the element leaves the frame unclipped.
  scene.frames[11] = {500, 500, 10, 10};
  EXPECT_EQ(s.clippedFrame(s.scrollPath(10), scene.bounds()), (Rect{0, 0, 80, 100}));

  scene.frames.erase(10);
  EXPECT_EQ(tests::failureCode([&] { (void)s.clippedFrame(s.scrollPath(10), scene.bounds()); }),
            "element_unavailable");
  EXPECT_EQ(tests::failureCode([&] { (void)s.clippedFrame({}, scene.bounds()); }),
            "element_unavailable");
}

TEST(WindowSurfaces, ClippedFrameFailsOnAPopupWithoutAFrame) {
  Scene scene;
  scene.roles[30] = "AXMenu";
  scene.parents = {{31, 30}};
  scene.frames = {{31, {0, 0, 10, 10}}};
  const Surfaces s = scene.surfaces({30});
  EXPECT_EQ(tests::failureCode([&] { (void)s.clippedFrame(s.scrollPath(31), scene.bounds()); }),
            "element_unavailable");
  scene.parents[32] = 33;  // a window without a frame is passed over
  scene.parents[33] = 1;
  scene.frames[32] = {0, 0, 10, 10};
  EXPECT_EQ(s.clippedFrame(s.scrollPath(32), scene.bounds()), (Rect{0, 0, 10, 10}));
}

TEST(WindowSurfaces, ScrollSurfaceOfAHitThatLeadsToTheTarget) {
  Scene scene;
  scene.roles[40] = "AXPopover";
  scene.windows[40] = 1;
  scene.parents = {{10, 11}, {11, 1}, {41, 40}};
  scene.windows[10] = 1;
  scene.windows[11] = 1;
  scene.windows[41] = 40;
  const Surfaces s = scene.surfaces({40});
  EXPECT_EQ(s.scrollSurface(10, 11), 1);
  EXPECT_EQ(s.scrollSurface(41, 40), 40);
  EXPECT_FALSE(s.scrollSurface(41, 11));  // a popover covers the target
  EXPECT_FALSE(s.scrollSurface(std::nullopt, 11));
  EXPECT_FALSE(s.scrollSurface(10, 99));
}

// A window at 100,100 800x600 with a scroll view 10 (frame 150,150 300x2000, reaching
// below the window), holding text 11; popover 40 of the window over 600,400 100x100.
struct ScrollScene : Scene {
  ScrollScene() {
    roles[10] = "AXScrollArea";
    roles[11] = "AXStaticText";
    roles[12] = "AXGroup";
    roles[41] = "AXButton";
    roles[40] = "AXPopover";
    parents = {{10, 1}, {11, 10}, {12, 1}, {41, 40}};
    windows = {{10, 1}, {11, 1}, {12, 1}, {40, 1}, {41, 40}};
    frames = {{1, {100, 100, 800, 600}}, {10, {150, 150, 300, 2000}}, {11, {160, 160, 50, 20}},
              {12, {500, 150, 200, 200}}, {40, {600, 400, 100, 100}}, {41, {610, 410, 80, 80}}};
  }
  std::pair<int32_t, std::optional<int>> hit(platform::Point p) const {
    for (int e : {41, 40, 11, 10, 12, 1}) {
      if (frames.at(e).contains(p)) return {0, e};
    }
    return {-25212, std::nullopt};
  }
  ScrollAim aim(input::PageScroll::Target target, Surfaces::HitAt hitAt = {},
                Rect receiver = {100, 100, 800, 600}) const {
    const Surfaces s = surfaces({40});
    if (!hitAt) hitAt = [this](platform::Point p) { return hit(p); };
    return Surfaces::scrollTarget(
        target, {100, 100, 800, 600}, [&](int64_t n) { return std::make_pair(s, static_cast<int>(n)); },
        hitAt, [&](platform::Point, const std::optional<int>&) { return std::make_pair(s, receiver); },
        bounds(), [this](const int& e) { return roles.at(e) == "AXScrollArea"; });
  }
};

using Target = input::PageScroll::Target;

TEST(ScrollTarget, ScrollsTheScrollViewUnderThePointWithItsVisibleFrame) {
  const ScrollScene scene;
  // The scroll view clipped by the window: 150,150 300x550.
  EXPECT_EQ(scene.aim(Target::atPoint({70, 70})), (ScrollAim{{170, 170}, {300, 550}}));
  // Plain content scrolls with the receiving window's frame.
  EXPECT_EQ(scene.aim(Target::atPoint({450, 100})), (ScrollAim{{550, 200}, {800, 600}}));
  // An element target is aimed at its centre.
  EXPECT_EQ(scene.aim(Target::atElement(11)), (ScrollAim{{185, 170}, {300, 550}}));
}

TEST(ScrollTarget, RefusesPointsNoViewportHolds) {
  const ScrollScene scene;
  EXPECT_EQ(tests::failureCode([&] { (void)scene.aim(Target::atPoint({900, 10})); }),
            "element_unavailable");
  // The hit lies in the window, but outside the frame of the window receiving the events.
  EXPECT_EQ(tests::failureCode([&] {
              (void)scene.aim(Target::atPoint({450, 100}), {}, {100, 100, 300, 300});
            }),
            "element_unavailable");
}

TEST(ScrollTarget, ElementCoveredByAPopoverIsOccluded) {
  ScrollScene scene;
  scene.frames[12] = {600, 400, 100, 100};  // under the popover
  EXPECT_EQ(tests::failureCode([&] { (void)scene.aim(Target::atElement(12)); }), "window_occluded");
  // The popover's own content scrolls inside it.
  EXPECT_EQ(scene.aim(Target::atElement(41)), (ScrollAim{{650, 450}, {100, 100}}));
}

TEST(ScrollTarget, RetriesAHitTestThatCannotCompleteOnce) {
  const ScrollScene scene;
  std::vector<int32_t> answers;
  const auto flaky = [&](std::vector<int32_t> statuses) {
    answers = std::move(statuses);
    return [&](platform::Point p) -> std::pair<int32_t, std::optional<int>> {
      const int32_t status = answers.front();
      answers.erase(answers.begin());
      if (status != 0) return {status, std::nullopt};
      return scene.hit(p);
    };
  };
  EXPECT_EQ(scene.aim(Target::atPoint({70, 70}), flaky({-25204, 0})),
            (ScrollAim{{170, 170}, {300, 550}}));
  EXPECT_EQ(tests::failureCode([&] { (void)scene.aim(Target::atPoint({70, 70}), flaky({-25204, -25204})); }),
            "element_unavailable");
  // A point target whose hit test finds nothing uses the receiving window...
  EXPECT_EQ(scene.aim(Target::atPoint({70, 70}), flaky({-25212})), (ScrollAim{{170, 170}, {800, 600}}));
  // ...but not after a first answer that could not complete.
  EXPECT_EQ(tests::failureCode([&] { (void)scene.aim(Target::atPoint({70, 70}), flaky({-25204, -25212})); }),
            "element_unavailable");
}

}  // namespace
}  // namespace velm::windows
