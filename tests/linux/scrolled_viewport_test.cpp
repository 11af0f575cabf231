// A scroll area scrolled far down, walked from its window through "AXChildren" as the tree
// reader walks it: GTK wraps the fixture's button grid in a viewport that, once scrolled
// further than its own height, says it is not showing, while the buttons in view say they
// are.
#include <gtest/gtest.h>
#include <unistd.h>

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

// The titles of every element below `root` that a walk through shown children reaches.
std::vector<std::string> reachedTitles(const Accessibility& ax, const AXElement& root) {
  std::vector<std::string> titles;
  std::vector<AXElement> stack = {root};
  for (int visited = 0; !stack.empty() && visited < 2000; ++visited) {
    const AXElement element = stack.back();
    stack.pop_back();
    if (const auto text = title(ax, element)) titles.push_back(*text);
    const std::vector<AXElement> below = children(ax, element);
    stack.insert(stack.end(), below.rbegin(), below.rend());
  }
  return titles;
}

TEST(ScrolledViewportTest, ContentScrolledFarDownIsStillReachedFromTheWindow) {
  GtkFixtureProcess::Options options;
  options.title = "Viewport Fixture";
  options.x = 60;
  options.y = 60;
  options.width = 400;
  options.height = 300;
  options.elements = 300;
  GtkFixtureProcess fixture(options);
  ASSERT_TRUE(fixture.ready());

  LinuxAccessibility ax;
  const AXElement window = windowOf(ax, fixture.pid());
  ASSERT_TRUE(window.valid());
  ASSERT_TRUE(holds(reachedTitles(ax, window), "B1"));

  ASSERT_TRUE(fixture.send("scroll-end"));
  ASSERT_EQ(fixture.readLine(std::chrono::seconds(5)), "scrolled-end");
  // The toolkit tells of the scroll a moment later; a fresh service knows nothing kept.
  std::vector<std::string> after;
  for (int attempt = 0; attempt < 40 && !holds(after, "B291"); ++attempt) {
    ::usleep(50000);
    LinuxAccessibility fresh;
    after = reachedTitles(fresh, windowOf(fresh, fixture.pid()));
  }
  EXPECT_TRUE(holds(after, "B291"));
  EXPECT_FALSE(holds(after, "B1"));
}

}  // namespace
}  // namespace velm::platform
