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
#include "tests/support/gtk_fixture_process.hpp"

namespace velm::platform {
namespace {

using testing::GtkFixtureProcess;

std::vector<AXElement> children(const Accessibility& ax, const AXElement& element) {
  std::vector<AXElement> result;
  const auto value = ax.copyAttributeValue(element, "AXChildren");
  if (!value.succeeded() || value.value->array() == nullptr) return result;
  for (const AXValue& entry : *value.value->array()) {
    if (entry.element() != nullptr) result.push_back(*entry.element());
  }
  return result;
}

// The titles of every element below `root` that a walk through shown children reaches.
std::vector<std::string> reachedTitles(const Accessibility& ax, const AXElement& root) {
  std::vector<std::string> titles;
  std::vector<AXElement> stack = {root};
  for (int visited = 0; !stack.empty() && visited < 2000; ++visited) {
    const AXElement element = stack.back();
    stack.pop_back();
    const auto title = ax.copyAttributeValue(element, "AXTitle");
    if (title.succeeded() && title.value->string() != nullptr) titles.push_back(*title.value->string());
    const std::vector<AXElement> below = children(ax, element);
    stack.insert(stack.end(), below.rbegin(), below.rend());
  }
  return titles;
}

bool holds(const std::vector<std::string>& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

AXElement windowOf(const Accessibility& ax, int32_t pid) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto windows = ax.copyAttributeValue(ax.createApplication(pid), "AXWindows");
    if (windows.succeeded() && windows.value->array() && !windows.value->array()->empty()) {
      return *windows.value->array()->front().element();
    }
    ::usleep(50000);
  }
  return {};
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
