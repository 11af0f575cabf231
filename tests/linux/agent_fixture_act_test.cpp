// End to end on the virtual display: the real agent runs "act" batches in the GTK fixture
// through the wire protocol. What each step did is proven twice: by the fixture's own log
// of what its controls received and by the tree the reply carries.
#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/geometry.hpp"
#include "tests/support/agent_link.hpp"
#include "tests/support/gtk_fixture_process.hpp"

namespace velm::testing {
namespace {

using namespace std::chrono_literals;
using platform::Json;

constexpr const char* fixtureBundle = "Velm-gtk-fixture";
constexpr int originX = 150;
constexpr int originY = 120;

struct Line {
  int64_t number = 0;
  std::string role;
  Json fields;
};

std::vector<Line> linesOf(const Json& reply) {
  std::vector<Line> lines;
  std::istringstream text(reply["result"].value("tree", std::string()));
  std::string raw;
  static const std::regex shape(R"(^\s*(\d+) (\S+) (\{.*\})$)");
  while (std::getline(text, raw)) {
    std::smatch match;
    if (!std::regex_match(raw, match, shape)) continue;
    Json fields = Json::parse(match[3].str(), nullptr, false);
    if (fields.is_discarded()) continue;
    lines.push_back({std::stoll(match[1].str()), match[2].str(), std::move(fields)});
  }
  return lines;
}

// The first line of that role whose title, description or text value is `name` (any name
// when empty).
const Line* find(const std::vector<Line>& lines, std::string_view role, std::string_view name = {}) {
  for (const Line& line : lines) {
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

// The middle of the fixture's accessible of that role and name, in the window's points.
std::optional<platform::Point> middleOf(pid_t pid, AtspiRole role, const std::string& name) {
  atspi_init();
  const std::function<std::optional<platform::Point>(AtspiAccessible*, int)> search =
      [&](AtspiAccessible* node, int depth) -> std::optional<platform::Point> {
    if (depth > 30) return std::nullopt;
    gchar* own = atspi_accessible_get_name(node, nullptr);
    const bool named = own != nullptr && name == own;
    g_free(own);
    if (named && atspi_accessible_get_role(node, nullptr) == role) {
      AtspiComponent* component = atspi_accessible_get_component_iface(node);
      AtspiRect* rect = component ? atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr) : nullptr;
      std::optional<platform::Point> middle;
      if (rect) middle = platform::Point{rect->x + rect->width / 2.0 - originX, rect->y + rect->height / 2.0 - originY};
      g_free(rect);
      if (component) g_object_unref(component);
      return middle;
    }
    const gint count = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < count && i < 200; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
      if (!child) continue;
      std::optional<platform::Point> found = search(child, depth + 1);
      g_object_unref(child);
      if (found) return found;
    }
    return std::nullopt;
  };
  AtspiAccessible* desktop = atspi_get_desktop(0);
  std::optional<platform::Point> found;
  const gint count = desktop ? atspi_accessible_get_child_count(desktop, nullptr) : 0;
  for (gint i = 0; i < count && !found; ++i) {
    AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!application) continue;
    if (atspi_accessible_get_process_id(application, nullptr) == static_cast<guint>(pid)) {
      found = search(application, 0);
    }
    g_object_unref(application);
  }
  if (desktop) g_object_unref(desktop);
  return found;
}

// The highest "Item N" row the tree shows.
int lastItem(const std::vector<Line>& lines) {
  int highest = 0;
  for (const Line& line : lines) {
    if (line.role != "AXStaticText" || !line.fields.contains("value") || !line.fields["value"].is_string()) continue;
    const std::string text = line.fields["value"];
    if (text.starts_with("Item ")) highest = std::max(highest, std::stoi(text.substr(5)));
  }
  return highest;
}

class AgentFixtureAct : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') GTEST_SKIP() << "no display";
    fixture_ = std::make_unique<GtkFixtureProcess>(
        GtkFixtureProcess::Options{"Act Fixture", originX, originY, 640, 480});
    ASSERT_TRUE(fixture_->ready());
    ASSERT_TRUE(agent_.started());
    const auto hello = agent_.request(Json::parse(R"({"v":1,"id":"hello","method":"hello","params":{"sessionApi":8}})"));
    ASSERT_TRUE(hello);
    ASSERT_EQ(hello->json.value("ok", false), true) << hello->json.dump();
    ASSERT_TRUE(listed()) << "the fixture never reached the window list";
    const Json bound = ask("bind", {{"bundleId", fixtureBundle}});
    binding_ = bound["result"].value("binding", std::string());
    ASSERT_FALSE(binding_.empty()) << bound.dump();
  }

  Json ask(const std::string& method, Json params, std::optional<int> budgetMs = std::nullopt) {
    Json request = {{"v", 1}, {"id", method + std::to_string(++asked_)}, {"method", method}, {"params", std::move(params)}};
    if (budgetMs) request["budgetMs"] = *budgetMs;
    const auto reply = agent_.request(request, 30s);
    return reply ? reply->json : Json();
  }

  bool listed() {
    for (int attempt = 0; attempt < 60; ++attempt) {
      const Json reply = ask("windows", Json::object());
      for (const Json& entry : reply["result"].value("windows", Json::array())) {
        if (entry.value("window", 0ul) == fixture_->window()) return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  Json get() { return ask("get", {{"binding", binding_}, {"window", fixture_->window()}}); }

  Json act(Json steps) {
    return ask("act", {{"binding", binding_}, {"window", fixture_->window()}, {"steps", std::move(steps)}}, 9500);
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

  std::unique_ptr<GtkFixtureProcess> fixture_;
  AgentLink agent_;
  std::string binding_;
  int asked_ = 0;
  std::vector<std::string> seen_;
};

TEST_F(AgentFixtureAct, ClicksByElementAndByPointReachTheirButtons) {
  const std::vector<Line> lines = linesOf(get());
  const Line* ok = find(lines, "AXButton", "OK");
  ASSERT_NE(ok, nullptr);
  Json reply = act(Json::array({{{"type", "click"}, {"element", ok->number}}}));
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_EQ(reply["result"]["completedSteps"], 1);
  EXPECT_EQ(reply["result"]["dispatched"], true);
  EXPECT_TRUE(reply["result"]["settled"].is_boolean());
  EXPECT_NE(find(linesOf(reply), "AXButton", "Cancel"), nullptr) << reply.dump();
  EXPECT_TRUE(logged("clicked OK")) << seen();

  const std::optional<platform::Point> cancel = middleOf(fixture_->pid(), ATSPI_ROLE_PUSH_BUTTON, "Cancel");
  ASSERT_TRUE(cancel);
  reply = act(Json::array({{{"type", "click"}, {"x", cancel->x}, {"y", cancel->y}}}));
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(logged("clicked Cancel")) << seen();
}

TEST_F(AgentFixtureAct, TypedTextReplacesTheEntrysText) {
  const std::optional<platform::Point> entry = middleOf(fixture_->pid(), ATSPI_ROLE_TEXT, "Name");
  ASSERT_TRUE(entry);
  const Json reply = act(Json::array({{{"type", "click"}, {"x", entry->x}, {"y", entry->y}},
                                      {{"type", "key_press"}, {"key", "cmd+a"}},
                                      {{"type", "type_text"}, {"text", "Hedy Lamarr"}}}));
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_EQ(reply["result"]["completedSteps"], 3);
  EXPECT_TRUE(logged("text Name Hedy Lamarr")) << seen();
  const std::vector<Line> after = linesOf(reply);
  const Line* name = find(after, "AXTextField", "Name");
  ASSERT_NE(name, nullptr) << reply.dump();
  EXPECT_EQ(name->fields.value("value", std::string()), "Hedy Lamarr");
}

TEST_F(AgentFixtureAct, SetValueWritesTheCheckBoxTheSliderAndTheEntry) {
  const std::vector<Line> lines = linesOf(get());
  const Line* check = find(lines, "AXCheckBox", "Remember me");
  const Line* slider = find(lines, "AXSlider", "Volume");
  const Line* name = find(lines, "AXTextField", "Name");
  ASSERT_TRUE(check && slider && name) << seen();
  const Json reply = act(Json::array({{{"type", "set_value"}, {"element", check->number}, {"value", false}},
                                      {{"type", "set_value"}, {"element", slider->number}, {"value", 75}},
                                      {{"type", "set_value"}, {"element", name->number}, {"value", "Grace Hopper"}}}));
  ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
  EXPECT_TRUE(logged("check Remember me off")) << seen();
  EXPECT_TRUE(logged("slider Volume 75")) << seen();
  EXPECT_TRUE(logged("text Name Grace Hopper")) << seen();
  const std::vector<Line> after = linesOf(reply);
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
  const std::vector<Line> lines = linesOf(before);
  const Line* area = find(lines, "AXScrollArea");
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
  const std::vector<Line> after = linesOf(reply);
  EXPECT_EQ(find(after, "AXStaticText", "Item 1"), nullptr) << reply.dump();
  EXPECT_GT(lastItem(after), lastItem(lines)) << reply.dump();
}

TEST_F(AgentFixtureAct, AFailingThirdStepReportsTheTwoStepsThatRan) {
  const std::vector<Line> lines = linesOf(get());
  const Line* ok = find(lines, "AXButton", "OK");
  const Line* cancel = find(lines, "AXButton", "Cancel");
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
