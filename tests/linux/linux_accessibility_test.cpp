#include "platform/linux/linux_accessibility.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/gtk_fixture_process.hpp"

namespace velm::platform {
namespace {

using testing::GtkFixtureProcess;

// The fixture's window as AT-SPI shows it, read through the AX vocabulary.
class LinuxAccessibilityTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fixture_ = new GtkFixtureProcess(GtkFixtureProcess::Options{"Accessibility Fixture", 60, 70, 640, 480});
  }
  static void TearDownTestSuite() {
    delete fixture_;
    fixture_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(fixture_->ready()); }

  std::optional<std::string> string(const AXElement& element, std::string_view attribute) {
    const auto value = ax_.copyAttributeValue(element, attribute);
    if (!value.succeeded() || value.value->string() == nullptr) return std::nullopt;
    return *value.value->string();
  }

  std::vector<AXElement> elements(const AXElement& element, std::string_view attribute) {
    std::vector<AXElement> result;
    const auto value = ax_.copyAttributeValue(element, attribute);
    if (!value.succeeded() || value.value->array() == nullptr) return result;
    for (const AXValue& entry : *value.value->array()) {
      if (entry.element() != nullptr) result.push_back(*entry.element());
    }
    return result;
  }

  // The fixture's window, waiting for the application to reach the bus.
  AXElement window() {
    const AXElement application = ax_.createApplication(fixture_->pid());
    for (int attempt = 0; attempt < 100; ++attempt) {
      const auto windows = elements(application, "AXWindows");
      if (!windows.empty()) return windows.front();
      ::usleep(50000);
    }
    return {};
  }

  // The first element below `root` (depth first) with the role and, when given, the
  // description or title.
  std::optional<AXElement> find(const AXElement& root, std::string_view role,
                                std::optional<std::string_view> label = std::nullopt) {
    std::vector<AXElement> stack = {root};
    while (!stack.empty()) {
      const AXElement element = stack.back();
      stack.pop_back();
      if (string(element, "AXRole") == role) {
        if (!label || string(element, "AXTitle") == *label || string(element, "AXDescription") == *label) {
          return element;
        }
      }
      const auto children = elements(element, "AXChildren");
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return std::nullopt;
  }

  static GtkFixtureProcess* fixture_;
  LinuxAccessibility ax_;
};

GtkFixtureProcess* LinuxAccessibilityTest::fixture_ = nullptr;

TEST_F(LinuxAccessibilityTest, WindowHasTitleRoleStatesAndExactFrame) {
  const AXElement win = window();
  ASSERT_TRUE(win.valid());
  EXPECT_EQ(string(win, "AXRole"), "AXWindow");
  EXPECT_EQ(string(win, "AXSubrole"), "AXStandardWindow");
  EXPECT_EQ(string(win, "AXTitle"), "Accessibility Fixture");
  EXPECT_EQ(ax_.copyAttributeValue(win, "AXMinimized").value->boolean(), false);
  const auto frame = ax_.copyMultipleAttributeValues(win, {"AXPosition", "AXSize"}, 0);
  ASSERT_TRUE(frame.succeeded());
  ASSERT_EQ(frame.value->size(), 2u);
  EXPECT_EQ((*frame.value)[0].point(), (Point{60, 70}));
  EXPECT_EQ((*frame.value)[1].size(), (Size{640, 480}));
  EXPECT_EQ(ax_.getPid(win).value, fixture_->pid());
  // The window's parent is the application element of its pid.
  const auto parent = ax_.copyAttributeValue(win, "AXParent");
  ASSERT_TRUE(parent.succeeded());
  ASSERT_NE(parent.value->element(), nullptr);
  EXPECT_EQ(*parent.value->element(), ax_.createApplication(fixture_->pid()));
  EXPECT_EQ(parent.value->element()->hash(), ax_.createApplication(fixture_->pid()).hash());
}

TEST_F(LinuxAccessibilityTest, ControlsReadInTheAxVocabulary) {
  const AXElement win = window();
  ASSERT_TRUE(win.valid());

  const auto ok = find(win, "AXButton", "OK");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ax_.copyActionNames(*ok).value, (std::vector<std::string>{"AXPress"}));
  EXPECT_EQ(ax_.copyAttributeValue(*ok, "AXEnabled").value->boolean(), true);

  const auto name = find(win, "AXTextField", "Name");
  ASSERT_TRUE(name);
  EXPECT_EQ(string(*name, "AXValue"), "Ada Lovelace");
  EXPECT_EQ(ax_.isAttributeSettable(*name, "AXValue").value, true);

  // The password field says what it is and never what it holds.
  const auto password = find(win, "AXTextField", "Password");
  ASSERT_TRUE(password);
  EXPECT_EQ(string(*password, "AXSubrole"), "AXSecureTextField");
  const auto secret = ax_.copyAttributeValue(*password, "AXValue");
  EXPECT_FALSE(secret.succeeded());

  const auto check = find(win, "AXCheckBox", "Remember me");
  ASSERT_TRUE(check);
  EXPECT_EQ(ax_.copyAttributeValue(*check, "AXValue").value->integer(), 1);

  const auto slider = find(win, "AXSlider", "Volume");
  ASSERT_TRUE(slider);
  EXPECT_EQ(ax_.copyAttributeValue(*slider, "AXValue").value->number(), 40.0);
  EXPECT_EQ(ax_.copyAttributeValue(*slider, "AXMinValue").value->number(), 0.0);
  EXPECT_EQ(ax_.copyAttributeValue(*slider, "AXMaxValue").value->number(), 100.0);
  const auto sliderActions = ax_.copyActionNames(*slider).value.value_or(std::vector<std::string>{});
  EXPECT_NE(std::find(sliderActions.begin(), sliderActions.end(), "AXIncrement"), sliderActions.end());

  EXPECT_TRUE(find(win, "AXMenuBar"));
  EXPECT_TRUE(find(win, "AXMenuBarItem", "File"));
  EXPECT_TRUE(find(win, "AXPopUpButton"));
  // The scroll area shows its vertical bar only.
  const auto scroll = find(win, "AXScrollArea");
  ASSERT_TRUE(scroll);
  const auto vertical = ax_.copyAttributeValue(*scroll, "AXVerticalScrollBar");
  ASSERT_TRUE(vertical.succeeded());
  EXPECT_NE(vertical.value->element(), nullptr);
  EXPECT_EQ(ax_.copyAttributeValue(*scroll, "AXHorizontalScrollBar").status, kAXErrorNoValue);
  // Rows scrolled out of view are not among the list's children.
  const auto list = find(*scroll, "AXList");
  ASSERT_TRUE(list);
  const auto rows = elements(*list, "AXChildren");
  EXPECT_GT(rows.size(), 3u);
  EXPECT_LT(rows.size(), 60u);
  // A closed menu's items are not there.
  EXPECT_FALSE(find(win, "AXMenuItem", "Quit"));
}

TEST_F(LinuxAccessibilityTest, FocusedElementIsTheFocusedControl) {
  const AXElement win = window();
  ASSERT_TRUE(win.valid());
  const auto name = find(win, "AXTextField", "Name");
  ASSERT_TRUE(name);
  ASSERT_EQ(ax_.setAttributeValue(*name, "AXFocused", AXValue(true)), kAXErrorSuccess);
  const AXElement application = ax_.createApplication(fixture_->pid());
  std::optional<AXElement> focused;
  for (int attempt = 0; attempt < 40; ++attempt) {
    const auto value = ax_.copyAttributeValue(application, "AXFocusedUIElement");
    if (value.succeeded() && value.value->element() && *value.value->element() == *name) {
      focused = *value.value->element();
      break;
    }
    ::usleep(50000);
  }
  ASSERT_TRUE(focused);
  const auto focusedWindow = ax_.copyAttributeValue(application, "AXFocusedWindow");
  ASSERT_TRUE(focusedWindow.succeeded());
  EXPECT_EQ(*focusedWindow.value->element(), win);
}

TEST_F(LinuxAccessibilityTest, UnknownAttributesAndActionsFailInTheAxVocabulary) {
  const AXElement win = window();
  ASSERT_TRUE(win.valid());
  EXPECT_EQ(ax_.copyAttributeValue(win, "AXNoSuchThing").status, kAXErrorAttributeUnsupported);
  EXPECT_EQ(ax_.performAction(win, "AXNoSuchAction"), kAXErrorActionUnsupported);
  EXPECT_EQ(ax_.copyAttributeValue(AXElement(), "AXRole").status, kAXErrorIllegalArgument);
  // A pid that runs nothing on the accessibility bus cannot be asked.
  EXPECT_EQ(ax_.copyAttributeValue(ax_.createApplication(0x7ffffff0), "AXWindows").status,
            kAXErrorCannotComplete);
  const auto frame = ax_.copyMultipleAttributeValues(win, {"AXRole", "AXNoSuchThing"}, 0);
  ASSERT_TRUE(frame.succeeded());
  EXPECT_EQ((*frame.value)[1].error(), kAXErrorAttributeUnsupported);
  EXPECT_EQ(ax_.copyMultipleAttributeValues(win, {"AXRole", "AXNoSuchThing"},
                                            kAXCopyMultipleAttributeOptionStopOnError)
                .status,
            kAXErrorAttributeUnsupported);
}

TEST_F(LinuxAccessibilityTest, PressAndSetValueReachTheApplication) {
  const AXElement win = window();
  ASSERT_TRUE(win.valid());
  const auto ok = find(win, "AXButton", "OK");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ax_.performAction(*ok, "AXPress"), kAXErrorSuccess);
  EXPECT_EQ(fixture_->readLine(std::chrono::seconds(5)), "clicked OK");

  const auto name = find(win, "AXTextField", "Name");
  ASSERT_TRUE(name);
  ASSERT_EQ(ax_.setAttributeValue(*name, "AXValue", AXValue("Grace Hopper")), kAXErrorSuccess);
  EXPECT_EQ(string(*name, "AXValue"), "Grace Hopper");
  EXPECT_EQ(ax_.setAttributeValue(*name, "AXValue", AXValue(true)), kAXErrorIllegalArgument);

  const auto slider = find(win, "AXSlider", "Volume");
  ASSERT_TRUE(slider);
  ASSERT_EQ(ax_.performAction(*slider, "AXIncrement"), kAXErrorSuccess);
  EXPECT_EQ(ax_.copyAttributeValue(*slider, "AXValue").value->number(), 41.0);
}

TEST_F(LinuxAccessibilityTest, ElementAtPointIsTheDeepestThere) {
  const AXElement application = ax_.createApplication(fixture_->pid());
  ASSERT_TRUE(window().valid());
  const auto ok = find(window(), "AXButton", "OK");
  ASSERT_TRUE(ok);
  const auto frame = ax_.copyAttributeValue(*ok, "AXFrame");
  ASSERT_TRUE(frame.succeeded());
  const Rect rect = *frame.value->rect();
  const auto hit = ax_.copyElementAtPosition(application, static_cast<float>(rect.x + rect.width / 2),
                                             static_cast<float>(rect.y + rect.height / 2));
  ASSERT_TRUE(hit.succeeded());
  EXPECT_EQ(*hit.value, *ok);
  EXPECT_EQ(ax_.copyElementAtPosition(application, 5000, 5000).status, kAXErrorNoValue);
}

// A stopped application answers nothing: a request times out after the element's own
// messaging time-out, kept values included, and the application answers again once it
// runs.
TEST_F(LinuxAccessibilityTest, HungApplicationTimesOutAfterTheElementTimeOut) {
  const AXElement win = window();
  ASSERT_TRUE(win.valid());
  ASSERT_EQ(string(win, "AXTitle"), "Accessibility Fixture");
  ASSERT_EQ(Accessibility::setMessagingTimeout(win, 0.1f), kAXErrorSuccess);
  ::usleep(100000);  // past the time the last answer vouches for kept values
  ASSERT_EQ(::kill(fixture_->pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  const auto title = ax_.copyAttributeValue(win, "AXTitle");
  const auto frame = ax_.copyAttributeValue(win, "AXFrame");
  const auto took = std::chrono::steady_clock::now() - start;
  ::kill(fixture_->pid(), SIGCONT);
  EXPECT_EQ(title.status, kAXErrorCannotComplete);
  EXPECT_EQ(frame.status, kAXErrorCannotComplete);
  EXPECT_LT(took, std::chrono::milliseconds(1000));
  EXPECT_GE(took, std::chrono::milliseconds(200));
  ASSERT_EQ(Accessibility::setMessagingTimeout(win, 2.0f), kAXErrorSuccess);
  EXPECT_EQ(string(win, "AXTitle"), "Accessibility Fixture");
}

TEST(LinuxAccessibilityGoneTest, ElementsOfAnApplicationThatEndedAreInvalid) {
  GtkFixtureProcess fixture(GtkFixtureProcess::Options{"Short-lived Fixture", 30, 30, 300, 200});
  ASSERT_TRUE(fixture.ready());
  LinuxAccessibility ax;
  const AXElement application = ax.createApplication(fixture.pid());
  std::optional<AXElement> win;
  for (int attempt = 0; attempt < 100 && !win; ++attempt) {
    const auto windows = ax.copyAttributeValue(application, "AXWindows");
    if (windows.succeeded() && windows.value->array() && !windows.value->array()->empty()) {
      win = *windows.value->array()->front().element();
    } else {
      ::usleep(50000);
    }
  }
  ASSERT_TRUE(win);
  ASSERT_TRUE(ax.copyAttributeValue(*win, "AXTitle").succeeded());
  fixture.stop();
  AXError status = kAXErrorSuccess;
  for (int attempt = 0; attempt < 50 && status != kAXErrorInvalidUIElement; ++attempt) {
    ::usleep(60000);
    status = ax.copyAttributeValue(*win, "AXTitle").status;
  }
  EXPECT_EQ(status, kAXErrorInvalidUIElement);
}

}  // namespace
}  // namespace velm::platform
