// End to end on the virtual display: keys for a bound window while the X keyboard focus is
// in another application's window. The bound window was clicked through the agent (its own
// pointer), so GTK still says it is active; the keys would reach the other window, so they
// are not typed there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/agent_link.hpp"
#include "tests/support/gtk_fixture_process.hpp"

// After everything else: Xlib's macros (None, Bool, Status) clash with other headers.
#include <X11/Xlib.h>

namespace velm::testing {
namespace {

using namespace std::chrono_literals;
using platform::Json;

// Every line the fixture writes within `limit`.
std::vector<std::string> linesWithin(GtkFixtureProcess& fixture, std::chrono::milliseconds limit) {
  std::vector<std::string> lines;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    const std::optional<std::string> line = fixture.readLine(std::max(left, 1ms));
    if (!line) break;
    lines.push_back(*line);
  }
  return lines;
}

bool typed(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.starts_with("text Name ") && line.find(text) != std::string::npos) return true;
  }
  return false;
}

class KeyboardFocusElsewhere : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') GTEST_SKIP() << "no display";
    bound_.emplace(GtkFixtureProcess::Options{"Focus Bound", 40, 560, 420, 360});
    other_.emplace(GtkFixtureProcess::Options{"Focus Other", 720, 560, 640, 420});
    ASSERT_TRUE(bound_->ready());
    ASSERT_TRUE(other_->ready());
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    ASSERT_TRUE(agent_.started());
    const auto hello = agent_.request(Json::parse(R"({"v":1,"id":"hello","method":"hello","params":{"sessionApi":8}})"));
    ASSERT_TRUE(hello);
    ASSERT_EQ(hello->json.value("ok", false), true) << hello->json.dump();
    // Two instances of the fixture run: the bound one is named by its instance.
    std::string instance;
    for (int attempt = 0; attempt < 60 && instance.empty(); ++attempt) {
      for (const Json& entry : ask("windows", Json::object())["result"].value("windows", Json::array())) {
        if (entry.value("window", 0ul) == bound_->window()) instance = entry.value("instanceId", std::string());
      }
      if (instance.empty()) std::this_thread::sleep_for(100ms);
    }
    ASSERT_FALSE(instance.empty());
    const Json bound = ask("bind", {{"bundleId", "Velm-gtk-fixture"}, {"instanceId", instance}});
    binding_ = bound["result"].value("binding", std::string());
    ASSERT_FALSE(binding_.empty()) << bound.dump();
  }
  void TearDown() override {
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  Json ask(const std::string& method, Json params) {
    Json request = {{"v", 1}, {"id", method + std::to_string(++asked_)}, {"method", method}, {"params", std::move(params)}};
    const auto reply = agent_.request(request, 30s);
    return reply ? reply->json : Json();
  }
  Json act(Json steps) {
    return ask("act", {{"binding", binding_}, {"window", bound_->window()}, {"steps", std::move(steps)}});
  }

  std::optional<GtkFixtureProcess> bound_;
  std::optional<GtkFixtureProcess> other_;
  Display* display_ = nullptr;
  AgentLink agent_;
  std::string binding_;
  int asked_ = 0;
};

TEST_F(KeyboardFocusElsewhere, KeysForTheBoundWindowNeverReachTheFocusedOtherApplication) {
  ASSERT_EQ(ask("get", {{"binding", binding_}, {"window", bound_->window()}}).value("ok", false), true);
  // A click on the bound window's name field, then the keyboard focus goes to the other.
  const Json clicked = act(Json::array({{{"type", "click"}, {"x", 200}, {"y", 88}}}));
  ASSERT_EQ(clicked.value("ok", false), true) << clicked.dump();
  XSetInputFocus(display_, static_cast<Window>(other_->window()), RevertToParent, CurrentTime);
  XSync(display_, False);
  std::this_thread::sleep_for(300ms);
  (void)linesWithin(*bound_, 10ms);
  (void)linesWithin(*other_, 10ms);

  const Json reply = act(Json::array({{{"type", "type_text"}, {"text", "LEAK"}}}));
  const std::vector<std::string> other = linesWithin(*other_, 500ms);
  const std::vector<std::string> bound = linesWithin(*bound_, 100ms);
  EXPECT_FALSE(typed(other, "LEAK")) << reply.dump();
  // Either the keys were refused for want of the focus, or they reached the bound window.
  if (reply.value("ok", false)) {
    EXPECT_TRUE(typed(bound, "LEAK")) << reply.dump();
  } else {
    EXPECT_EQ(reply["error"].value("code", std::string()), "window_focus_unavailable") << reply.dump();
  }
}

}  // namespace
}  // namespace velm::testing
