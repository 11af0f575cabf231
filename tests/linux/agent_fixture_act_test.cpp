// End to end on the virtual display: the real agent runs "act" batches in the GTK fixture
// through the wire protocol. What each step did is proven twice: by the fixture's own log
// of what its controls received and by the tree the reply carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.hpp"
#include "tests/linux/fixture_accessibles.hpp"
#include "tests/linux/window_manager.hpp"
#include "tests/support/agent_fixture_scene.hpp"
#include "tests/support/tree_lines.hpp"

namespace velm::testing {
namespace {

using namespace std::chrono_literals;
using platform::Json;


std::vector<TreeLine> linesOf(const Json& reply) {
  return treeLines(reply.is_object() && reply.contains("result") ? reply["result"].value("tree", std::string())
                                                                 : std::string());
}

// The first line of that role whose title, description or text value is `name` (any name
// when empty).
const TreeLine* find(const std::vector<TreeLine>& lines, std::string_view role, std::string_view name = {}) {
  for (const TreeLine& line : lines) {
    if (line.role != role) continue;
    if (name.empty()) return &line;
    for (const char* key : {"title", "description", "value"}) {
      if (line.fields.contains(key) && line.fields[key].is_string() && line.fields[key].get<std::string>() == name) {
        return &line;
      }
    }
  }
  return nullptr;
}


// The highest "Item N" row the tree shows.
int lastItem(const std::vector<TreeLine>& lines) {
  int highest = 0;
  for (const TreeLine& line : lines) {
    if (line.role != "AXStaticText" || !line.fields.contains("value") || !line.fields["value"].is_string()) continue;
    const std::string text = line.fields["value"];
    if (text.starts_with("Item ")) highest = std::max(highest, std::stoi(text.substr(5)));
  }
  return highest;
}

class AgentFixtureAct : public AgentFixtureScene {
 protected:
  AgentFixtureAct() : AgentFixtureScene(onThisDisplay({"Act Fixture", 150, 120, 640, 480})) {}

  void SetUp() override {
    AgentFixtureScene::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    binding_ = bindFixture();
    ASSERT_FALSE(binding_.empty());
  }

  std::string nextId(const std::string& method) { return method + std::to_string(++asked_); }

  Json get() { return ask(nextId("get"), "get", {{"binding", binding_}, {"window", fixture_->window()}}, 30s); }

  Json act(Json steps) {
    return send({{"v", 1},
                 {"id", nextId("act")},
                 {"method", "act"},
                 {"params", {{"binding", binding_}, {"window", fixture_->window()}, {"steps", std::move(steps)}}},
                 {"budgetMs", 9500}},
                30s);
  }

  // Reads the fixture's lines until one is `wanted`; the lines passed on the way are kept.
  bool logged(const std::string& wanted, std::chrono::milliseconds limit = 5s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      const std::optional<std::string> line = fixture_->readLine(std::max(left, 1ms));
      if (!line) break;
      seen_.push_back(*line);
      if (*line == wanted) return true;
    }
    return false;
  }
  std::string seen() const {
    std::string all;
    for (const std::string& line : seen_) all += line + "\n";
    return all;
  }

  // The middle of the fixture's accessible of that role and name, in the window's points:
  // from the corner of the window as listed (under a window manager, its title bar's).
  std::optional<platform::Point> middleOf(AtspiRole role, const std::string& name) const {
    const Accessible found = fixtureAccessible(fixture_->pid(), role, name);
    std::optional<platform::Point> middle = found ? screenCentre(found.get()) : std::nullopt;
    const std::optional<platform::Rect> window = listedBounds(*fixture_, options_);
    if (!middle || !window) return std::nullopt;
    return platform::Point{middle->x - window->x, middle->y - window->y};
  }

  std::string binding_;
  int asked_ = 0;
  std::vector<std::string> seen_;
};

TEST_F(AgentFixtureAct, ClicksByElementAndByPointReachTheirButtons) {
  const std::vector<TreeLine> lines = linesOf(get());
  const TreeLine* ok = find(lines, "AXButton", "OK");
  ASSERT_NE(ok, nullptr);
  Json reply = act(Json::array({{{"type", "click"}, {"element", ok->number}}}));
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_EQ(reply["result"]["completedSteps"], 1);
  EXPECT_EQ(reply["result"]["dispatched"], true);
  EXPECT_TRUE(reply["result"]["settled"].is_boolean());
  EXPECT_NE(find(linesOf(reply), "AXButton", "Cancel"), nullptr) << reply.dump();
  EXPECT_TRUE(logged("clicked OK")) << seen();

  const std::optional<platform::Point> cancel = middleOf(ATSPI_ROLE_PUSH_BUTTON, "Cancel");
  ASSERT_TRUE(cancel);
  reply = act(Json::array({{{"type", "click"}, {"x", cancel->x}, {"y", cancel->y}}}));
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(logged("clicked Cancel")) << seen();
}

TEST_F(AgentFixtureAct, TypedTextReplacesTheEntrysText) {
  const std::optional<platform::Point> entry = middleOf(ATSPI_ROLE_TEXT, "Name");
  ASSERT_TRUE(entry);
  const Json reply = act(Json::array({{{"type", "click"}, {"x", entry->x}, {"y", entry->y}},
                                      {{"type", "key_press"}, {"key", "cmd+a"}},
                                      {{"type", "type_text"}, {"text", "Hedy Lamarr"}}}));
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_EQ(reply["result"]["completedSteps"], 3);
  EXPECT_TRUE(logged("text Name Hedy Lamarr")) << seen();
  const std::vector<TreeLine> after = linesOf(reply);
  const TreeLine* name = find(after, "AXTextField", "Name");
  ASSERT_NE(name, nullptr) << reply.dump();
  EXPECT_EQ(name->fields.value("value", std::string()), "Hedy Lamarr");
}

TEST_F(AgentFixtureAct, SetValueWritesTheCheckBoxTheSliderAndTheEntry) {
  const std::vector<TreeLine> lines = linesOf(get());
  const TreeLine* check = find(lines, "AXCheckBox", "Remember me");
  const TreeLine* slider = find(lines, "AXSlider", "Volume");
  const TreeLine* name = find(lines, "AXTextField", "Name");
  ASSERT_TRUE(check && slider && name) << seen();
  const Json reply = act(Json::array({{{"type", "set_value"}, {"element", check->number}, {"value", false}},
                                      {{"type", "set_value"}, {"element", slider->number}, {"value", 75}},
                                      {{"type", "set_value"}, {"element", name->number}, {"value", "Grace Hopper"}}}));
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(logged("check Remember me off")) << seen();
  EXPECT_TRUE(logged("slider Volume 75")) << seen();
  EXPECT_TRUE(logged("text Name Grace Hopper")) << seen();
  const std::vector<TreeLine> after = linesOf(reply);
  ASSERT_TRUE(find(after, "AXCheckBox", "Remember me") && find(after, "AXSlider", "Volume") &&
              find(after, "AXTextField", "Name"))
      << reply.dump();
  EXPECT_EQ(find(after, "AXCheckBox", "Remember me")->fields["value"], 0);
  EXPECT_EQ(find(after, "AXSlider", "Volume")->fields["value"], 75.0);
  EXPECT_EQ(find(after, "AXTextField", "Name")->fields["value"], "Grace Hopper");

  // A value the slider's range does not hold changes nothing.
  const Json refused =
      act(Json::array({{{"type", "set_value"}, {"element", find(after, "AXSlider", "Volume")->number}, {"value", 150}}}));
  EXPECT_EQ(refused["error"].value("code", std::string()), "invalid_value") << refused.dump();
  EXPECT_FALSE(logged("slider Volume 150", 500ms)) << seen();
}

TEST_F(AgentFixtureAct, APageScrollMovesTheLongListToLaterRows) {
  const Json before = get();
  const std::vector<TreeLine> lines = linesOf(before);
  const TreeLine* area = find(lines, "AXScrollArea");
  ASSERT_NE(area, nullptr) << before.dump();
  ASSERT_NE(find(lines, "AXStaticText", "Item 1"), nullptr) << before.dump();
  const Json reply = act(Json::array({{{"type", "scroll"}, {"element", area->number}, {"direction", "down"}, {"pages", 1}}}));
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  bool scrolled = false;
  for (int i = 0; i < 20 && !scrolled; ++i) {
    const std::optional<std::string> line = fixture_->readLine(1s);
    if (!line) break;
    seen_.push_back(*line);
    scrolled = line->starts_with("scrolled ") && std::stoi(line->substr(9)) > 0;
  }
  EXPECT_TRUE(scrolled) << seen();
  const std::vector<TreeLine> after = linesOf(reply);
  EXPECT_EQ(find(after, "AXStaticText", "Item 1"), nullptr) << reply.dump();
  EXPECT_GT(lastItem(after), lastItem(lines)) << reply.dump();
}

TEST_F(AgentFixtureAct, AFailingThirdStepReportsTheTwoStepsThatRan) {
  const std::vector<TreeLine> lines = linesOf(get());
  const TreeLine* ok = find(lines, "AXButton", "OK");
  const TreeLine* cancel = find(lines, "AXButton", "Cancel");
  ASSERT_TRUE(ok && cancel);
  const Json reply = act(Json::array({{{"type", "click"}, {"element", ok->number}},
                                      {{"type", "click"}, {"element", cancel->number}},
                                      {{"type", "click"}, {"element", 999999}},
                                      {{"type", "click"}, {"element", ok->number}}}));
  EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
  EXPECT_EQ(reply["error"].value("code", std::string()), "element_unavailable") << reply.dump();
  EXPECT_EQ(reply["error"]["completedSteps"], 2) << reply.dump();
  EXPECT_FALSE(reply.contains("result"));
  EXPECT_TRUE(logged("clicked OK")) << seen();
  EXPECT_TRUE(logged("clicked Cancel")) << seen();
  // The fourth step never ran.
  EXPECT_FALSE(logged("clicked OK", 700ms)) << seen();
}

}  // namespace
}  // namespace velm::testing
