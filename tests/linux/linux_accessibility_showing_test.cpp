// Which children of a large GTK container are showing, as the AT-SPI service reads them in
// bulk and keeps them: a window of 300 buttons in a scroll area (a grid lists its buttons
// last first, so the shown ones come after the ones scrolled out of view).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/linux_accessibility.hpp"
#include "tests/linux/accessibility_reads.hpp"
#include "tests/support/gtk_fixture_process.hpp"

namespace velm::platform {
namespace {

using testing::children;
using testing::GtkFixtureProcess;
using testing::holds;
using testing::title;
using testing::windowOf;

std::vector<std::string> titles(const Accessibility& ax, const std::vector<AXElement>& elements) {
  std::vector<std::string> result;
  for (const AXElement& element : elements) result.push_back(title(ax, element).value_or(""));
  return result;
}

// The container of the buttons: the first element below the window (depth first, shown
// children only) with more than ten children.
std::optional<AXElement> buttonGrid(const Accessibility& ax, const AXElement& window) {
  std::vector<AXElement> stack = {window};
  while (!stack.empty()) {
    const AXElement element = stack.back();
    stack.pop_back();
    const std::vector<AXElement> below = children(ax, element);
    if (below.size() > 10) return element;
    stack.insert(stack.end(), below.rbegin(), below.rend());
  }
  return std::nullopt;
}

class LinuxAccessibilityShowingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GtkFixtureProcess::Options options;
    options.title = "Showing Fixture";
    options.x = 40;
    options.y = 40;
    options.width = 400;
    options.height = 300;
    options.elements = 300;
    fixture_.emplace(options);
    ASSERT_TRUE(fixture_->ready());
    window_ = windowOf(ax_, fixture_->pid());
    ASSERT_TRUE(window_.valid());
  }

  std::optional<GtkFixtureProcess> fixture_;
  LinuxAccessibility ax_;
  AXElement window_;
};

// The buttons shown are the first rows; once scrolled to the end, the last rows (the first
// columns of them that the window's width shows), though the toolkit tells of no button's
// showing state changing.
TEST_F(LinuxAccessibilityShowingTest, ScrollingChangesTheShownChildren) {
  const auto grid = buttonGrid(ax_, window_);
  ASSERT_TRUE(grid);
  const std::vector<std::string> before = titles(ax_, children(ax_, *grid));
  EXPECT_TRUE(holds(before, "B1"));
  EXPECT_FALSE(holds(before, "B300"));
  EXPECT_LT(before.size(), 150u);

  ASSERT_TRUE(fixture_->send("scroll-end"));
  ASSERT_EQ(fixture_->readLine(std::chrono::seconds(5)), "scrolled-end");
  std::vector<std::string> after;
  for (int attempt = 0; attempt < 40 && !holds(after, "B291"); ++attempt) {
    ::usleep(50000);
    after = titles(ax_, children(ax_, *grid));
  }
  EXPECT_TRUE(holds(after, "B291"));
  EXPECT_FALSE(holds(after, "B1"));
}

// A button destroyed after its container's children were listed, before anything of it was
// read: reading it fails as gone, and the buttons read with it in the same bulk read keep
// their own answers.
TEST_F(LinuxAccessibilityShowingTest, ChildGoneBeforeItsFirstReadIsInvalid) {
  // A second service whose cache knows only what this test reads.
  LinuxAccessibility fresh;
  const AXElement window = windowOf(fresh, fixture_->pid());
  ASSERT_TRUE(window.valid());
  const auto grid = buttonGrid(fresh, window);
  ASSERT_TRUE(grid);
  const std::vector<AXElement> shown = children(fresh, *grid);
  ASSERT_GT(shown.size(), 3u);
  // Shown children come in the toolkit's order: the grid's last button first. Pick the
  // three shown last, so the read-ahead of the first of them covers the other two.
  const AXElement& first = shown[shown.size() - 3];
  const AXElement& gone = shown[shown.size() - 2];
  const AXElement& last = shown[shown.size() - 1];
  // The last three listed are B3, B2 and B1.
  ASSERT_TRUE(fixture_->send("remove 2"));
  ASSERT_EQ(fixture_->readLine(std::chrono::seconds(5)), "removed 2");
  ::usleep(100000);

  EXPECT_EQ(title(fresh, first), "B3");
  EXPECT_EQ(fresh.copyAttributeValue(gone, "AXRole").status, kAXErrorInvalidUIElement);
  EXPECT_EQ(fresh.copyAttributeValue(gone, "AXTitle").status, kAXErrorInvalidUIElement);
  EXPECT_EQ(title(fresh, last), "B1");
  const std::vector<std::string> now = titles(fresh, children(fresh, *grid));
  EXPECT_FALSE(holds(now, "B2"));
  EXPECT_TRUE(holds(now, "B1"));
}

// A stopped application: a read of the container's children that is not kept (its buttons
// scrolled since) fails once the element's time-out has passed, not after one time-out per
// child.
TEST_F(LinuxAccessibilityShowingTest, StoppedApplicationFailsTheChildrenReadAfterOneTimeOut) {
  const auto grid = buttonGrid(ax_, window_);
  ASSERT_TRUE(grid);
  ASSERT_TRUE(fixture_->send("scroll-end"));
  ASSERT_EQ(fixture_->readLine(std::chrono::seconds(5)), "scrolled-end");
  ASSERT_EQ(Accessibility::setMessagingTimeout(*grid, 0.1f), kAXErrorSuccess);
  // An answer just before the stop: the children read goes out without a ping first (or,
  // on a slow machine, after one); either way it is the first request that waits.
  ASSERT_TRUE(ax_.copyAttributeValue(*grid, "AXFrame").succeeded());
  ASSERT_EQ(::kill(fixture_->pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  const auto read = ax_.copyAttributeValue(*grid, "AXChildren");
  const auto took = std::chrono::steady_clock::now() - start;
  ::kill(fixture_->pid(), SIGCONT);
  EXPECT_EQ(read.status, kAXErrorCannotComplete);
  EXPECT_GE(took, std::chrono::milliseconds(100));
  EXPECT_LT(took, std::chrono::milliseconds(600));
  ASSERT_EQ(Accessibility::setMessagingTimeout(*grid, 2.0f), kAXErrorSuccess);
  EXPECT_TRUE(holds(titles(ax_, children(ax_, *grid)), "B291"));
}

}  // namespace
}  // namespace velm::platform
