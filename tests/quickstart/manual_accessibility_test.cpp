#include "quick-start/manual_accessibility.hpp"

#include <gtest/gtest.h>

#include "tests/sim/sim_accessibility.hpp"
#include "tests/sim/sim_desktop.hpp"

namespace velm::quickstart {
namespace {

using platform::AXValue;

constexpr int32_t ownPID = 4242;
constexpr int32_t app = 501;  // Notes in the simulated scene, bundle /Applications/Notes.app

struct ManualFixture {
  sim::SimDesktop desktop;
  sim::SimAccessibility ax;
  std::vector<std::string> frameworks;
  std::vector<std::string> listed;
  ManualAccessibility manual{ax, desktop, ownPID, [this](const std::string& path) {
                               listed.push_back(path);
                               return frameworks;
                             }};
  platform::AXElement element = ax.application(app);

  ManualFixture() {
    ax.set(element, "AXManualAccessibility", AXValue(false));
    ax.setSettable(element, "AXManualAccessibility", true);
  }

  std::optional<AXValue> value(std::string_view attribute) const { return ax.value(element, attribute); }
  size_t requests() const { return ax.requests().size(); }
};

TEST(ManualAccessibility, SwitchesOnOnceAndRestoresOnlyWhatItSwitched) {
  ManualFixture f;
  EXPECT_TRUE(f.manual.ensure(app));
  EXPECT_EQ(f.value("AXManualAccessibility"), AXValue(true));
  const size_t after = f.requests();
  EXPECT_FALSE(f.manual.ensure(app));
  EXPECT_EQ(f.requests(), after);  // asked already: no request at all
  f.manual.restore();
  EXPECT_EQ(f.value("AXManualAccessibility"), AXValue(false));
  EXPECT_TRUE(f.manual.asked().empty());
  // A new activation switches it again.
  EXPECT_TRUE(f.manual.ensure(app));
}

TEST(ManualAccessibility, AnApplicationThatPublishesAlreadyIsLeftOn) {
  ManualFixture f;
  f.ax.set(f.element, "AXManualAccessibility", AXValue(true));
  EXPECT_FALSE(f.manual.ensure(app));
  f.manual.restore();
  EXPECT_EQ(f.value("AXManualAccessibility"), AXValue(true));
}

TEST(ManualAccessibility, OwnProcessIsNeverSwitchedOrRecorded) {
  ManualFixture f;
  EXPECT_FALSE(f.manual.ensure(ownPID));
  EXPECT_TRUE(f.manual.asked().empty());
  EXPECT_EQ(f.requests(), 0u);
}

TEST(ManualAccessibility, ARefusingApplicationFallsBackOnlyWhenItEmbedsChromium) {
  struct Case {
    const char* name;
    std::vector<std::string> frameworks;
    bool switched;
  };
  const Case cases[] = {
      {"no frameworks", {}, false},
      {"other frameworks", {"Sparkle.framework", "Framework.framework"}, false},
      {"Chromium-embedding", {"Sparkle.framework", "Example Framework.framework"}, true},
  };
  for (const Case& c : cases) {
    ManualFixture f;
    f.frameworks = c.frameworks;
    f.ax.setResult(f.element, "AXManualAccessibility", platform::kAXErrorAttributeUnsupported);
    f.ax.set(f.element, "AXEnhancedUserInterface", AXValue(false));
    f.ax.setSettable(f.element, "AXEnhancedUserInterface", true);
    EXPECT_EQ(f.manual.ensure(app), c.switched) << c.name;
    EXPECT_EQ(f.listed, std::vector<std::string>{"/Applications/Notes.app/Contents/Frameworks"}) << c.name;
    EXPECT_EQ(f.manual.enhanced().count(app), c.switched ? 1u : 0u) << c.name;
    // Not asked again in this activation.
    const size_t after = f.requests();
    EXPECT_FALSE(f.manual.ensure(app)) << c.name;
    EXPECT_EQ(f.requests(), after) << c.name;

    EXPECT_EQ(f.value("AXEnhancedUserInterface"), AXValue(c.switched)) << c.name;
    f.manual.restore();
    EXPECT_EQ(f.value("AXEnhancedUserInterface"), AXValue(false)) << c.name;
    EXPECT_EQ(f.ax.assignments().size(), c.switched ? 2u : 0u) << c.name;
  }
}

}  // namespace
}  // namespace velm::quickstart
