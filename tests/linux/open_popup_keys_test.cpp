// End to end on the virtual display: keys while a pop-up button's menu is open. GTK gives
// the keyboard focus to a popup window of its own then; the menu in it belongs to the bound
// window, so keys go to it instead of being refused for want of the focus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/agent_link.hpp"
#include "tests/support/gtk_fixture_process.hpp"

namespace velm::testing {
namespace {

using namespace std::chrono_literals;
using platform::Json;

// The number and title of the tree's first line of that role, from a reply's tree.
std::optional<std::pair<int64_t, std::string>> lineOf(const Json& reply, const std::string& role) {
  std::istringstream text(reply["result"].value("tree", std::string()));
  const std::regex shape("^\\s*(\\d+) " + role + " (\\{.*\\})$");
  std::string raw;
  while (std::getline(text, raw)) {
    std::smatch match;
    if (!std::regex_match(raw, match, shape)) continue;
    const Json fields = Json::parse(match[2].str(), nullptr, false);
    if (fields.is_discarded()) continue;
    return std::pair{std::stoll(match[1].str()), fields.value("title", std::string())};
  }
  return std::nullopt;
}

// The tree's lines after its "popups" section line.
std::string popupsOf(const Json& reply) {
  const std::string tree = reply["result"].value("tree", std::string());
  const size_t at = tree.find("\npopups");
  return at == std::string::npos ? std::string() : tree.substr(at);
}

class OpenPopupKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') GTEST_SKIP() << "no display";
    fixture_.emplace(GtkFixtureProcess::Options{"Popup Keys Fixture", 130, 110, 640, 480});
    ASSERT_TRUE(fixture_->ready());
    ASSERT_TRUE(agent_.started());
    const auto hello = agent_.request(Json::parse(R"({"v":1,"id":"hello","method":"hello","params":{"sessionApi":8}})"));
    ASSERT_TRUE(hello);
    ASSERT_EQ(hello->json.value("ok", false), true) << hello->json.dump();
    for (int attempt = 0; attempt < 60 && !listed(); ++attempt) std::this_thread::sleep_for(100ms);
    const Json bound = ask("bind", {{"bundleId", "Velm-gtk-fixture"}});
    binding_ = bound["result"].value("binding", std::string());
    ASSERT_FALSE(binding_.empty()) << bound.dump();
  }

  Json ask(const std::string& method, Json params) {
    Json request = {{"v", 1}, {"id", method + std::to_string(++asked_)}, {"method", method}, {"params", std::move(params)}};
    const auto reply = agent_.request(request, 30s);
    return reply ? reply->json : Json();
  }
  bool listed() {
    for (const Json& entry : ask("windows", Json::object())["result"].value("windows", Json::array())) {
      if (entry.value("window", 0ul) == fixture_->window()) return true;
    }
    return false;
  }
  Json get() { return ask("get", {{"binding", binding_}, {"window", fixture_->window()}}); }
  Json act(Json steps) {
    return ask("act", {{"binding", binding_}, {"window", fixture_->window()}, {"steps", std::move(steps)}});
  }

  std::optional<GtkFixtureProcess> fixture_;
  AgentLink agent_;
  std::string binding_;
  int asked_ = 0;
};

TEST_F(OpenPopupKeys, KeysChooseAnItemOfAnOpenPopUpButtonMenu) {
  const auto button = lineOf(get(), "AXPopUpButton");
  ASSERT_TRUE(button);
  ASSERT_EQ(button->second, "Red");

  const Json opened = act(Json::array({{{"type", "click"}, {"element", button->first}}}));
  ASSERT_EQ(opened.value("ok", false), true) << opened.dump();
  ASSERT_NE(popupsOf(opened).find("AXMenu"), std::string::npos) << opened.dump();

  const Json chosen = act(Json::array({{{"type", "key_press"}, {"key", "down"}}, {{"type", "key_press"}, {"key", "return"}}}));
  ASSERT_EQ(chosen.value("ok", false), true) << chosen.dump();
  EXPECT_EQ(chosen["result"]["completedSteps"], 2);

  std::optional<std::pair<int64_t, std::string>> now;
  for (int attempt = 0; attempt < 20; ++attempt) {
    now = lineOf(get(), "AXPopUpButton");
    if (now && now->second == "Green") break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(now);
  EXPECT_EQ(now->second, "Green");
}

}  // namespace
}  // namespace velm::testing
