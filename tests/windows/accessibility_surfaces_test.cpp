#include "computer-use/windows/accessibility_surfaces.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

#include "tests/windows/tree_scene.hpp"

namespace velm::windows {
namespace {

using platform::AXElement;
using platform::AXValue;
using testing::TreeScene;

constexpr double noDeadline = std::numeric_limits<double>::infinity();

AccessibilitySurfaces surfacesOf(TreeScene& scene, double until = noDeadline) {
  return accessibilitySurfaces(scene.ax, scene.clock, TreeScene::pid, scene.window, std::nullopt,
                               until);
}

TEST(AccessibilitySurfaces, ListOfAnOpenComboBoxInThisWindowIsAPopup) {
  for (const bool inThisWindow : {true, false}) {
    TreeScene scene;
    const AXElement other = scene.ax.addWindow(TreeScene::pid, {0, 0, 50, 50}, "Other");
    const AXElement combo = scene.add(scene.app, "AXComboBox");
    scene.ax.set(combo, "AXWindow", inThisWindow ? scene.window : other);
    const AXElement list = scene.add(combo, "AXList");
    scene.add(combo, "AXButton");
    scene.ax.set(scene.app, "AXFocusedUIElement", combo);
    const AccessibilitySurfaces s = surfacesOf(scene);
    EXPECT_EQ(s.popups(), inThisWindow ? std::vector<AXElement>{list} : std::vector<AXElement>{});
  }
}

TEST(AccessibilitySurfaces, ModalDialogAmongTheApplicationsWindowsIsAPopupUnlessTheListIsTooLong) {
  for (const int extra : {126, 127}) {
    TreeScene scene;
    const AXElement dialog = scene.ax.addWindow(TreeScene::pid, {0, 0, 50, 50}, "Confirm");
    scene.ax.set(dialog, "AXModal", true);
    scene.ax.setChildren(scene.app, {});  // reachable through "AXWindows" only
    for (int i = 0; i < extra; ++i) scene.ax.addWindow(TreeScene::pid, {0, 0, 5, 5});
    const AccessibilitySurfaces s = surfacesOf(scene);
    // The bound window, the dialog and `extra` more: 128 windows are used, 129 are not.
    EXPECT_EQ(s.popups().size(), extra == 126 ? 1u : 0u) << extra;
  }
}

TEST(AccessibilitySurfaces, EveryElementAQuestionTouchesGetsTheShortTimeOutWithoutADeadline) {
  TreeScene scene;
  const AXElement group = scene.add(scene.window, "AXGroup");
  const AccessibilitySurfaces s = surfacesOf(scene);
  scene.ax.clearLog();
  const AXElement fresh = scene.ax.addChild(group);
  ASSERT_EQ(fresh.messagingTimeout(), 0);
  EXPECT_TRUE(s.contains(fresh));
  ASSERT_FALSE(scene.ax.requests().empty());
  for (const auto& request : scene.ax.requests()) {
    EXPECT_FLOAT_EQ(request.timeout, kSurfaceElementTimeout) << request.call;
  }
}

TEST(AccessibilitySurfaces, ApplicationReadsTheFocusedWindowQuicklyAndTheRestUnderItsOwnTimeOut) {
  TreeScene scene;
  scene.ax.clearLog();
  (void)surfacesOf(scene);
  // The questions about elements (parent, role, ...) may reach the application element
  // too; these are its own reads.
  const std::set<std::string> own = {"AXFocusedWindow", "AXWindows", "AXChildren",
                                     "AXShownMenuUIElement", "AXFocusedUIElement",
                                     "AXMenuBar", "AXMainWindow"};
  int seen = 0;
  for (const auto& request : scene.ax.requests()) {
    if (!(request.element == scene.app) || request.names.empty() ||
        own.count(request.names.front()) == 0) {
      continue;
    }
    ++seen;
    const bool focusedWindow = request.names.front() == "AXFocusedWindow";
    EXPECT_FLOAT_EQ(request.timeout, focusedWindow ? kSurfaceElementTimeout : kSurfaceApplicationTimeout)
        << request.names.front();
  }
  EXPECT_EQ(seen, 8);  // "AXFocusedUIElement" twice
}

TEST(AccessibilitySurfaces, AfterTheDeadlineQuestionsMakeNoRequests) {
  TreeScene scene;
  const AXElement button = scene.button(scene.window, "OK");
  const AccessibilitySurfaces s = surfacesOf(scene, scene.now() + 1);
  EXPECT_TRUE(s.contains(button));
  scene.advance(1);
  scene.ax.clearLog();
  EXPECT_FALSE(s.contains(button));
  EXPECT_TRUE(scene.ax.requests().empty());
}

}  // namespace
}  // namespace velm::windows
