// "get" and "readWindows" over the simulated desktop: the window's tree through a window
// binding, its element numbers over time, and the initial trees folded into window rows.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/failure_code.hpp"
#include "tests/windows/windows_scene.hpp"

namespace velm::windows {
namespace {

using namespace std::chrono_literals;
using platform::AXElement;
using platform::Json;
using scene::WindowsScene;

class WindowsReadingTest : public ::testing::Test {
 protected:
  WindowsReadingTest() {
    save = button(scene.notes, "Save");
    cancel = button(scene.notes, "Cancel");
    binding = scene.bind("com.apple.Notes");
  }
  AXElement button(const AXElement& parent, const std::string& title) {
    const AXElement b = scene.ax.addChild(parent, {{"AXRole", "AXButton"}, {"AXTitle", title}});
    scene.ax.setActions(b, {"AXPress"});
    return b;
  }
  Json get(std::optional<int64_t> element = std::nullopt) {
    Json params = {{"binding", binding}, {"window", 11}};
    if (element) params["element"] = *element;
    return scene.send("get", params);
  }
  Json readWindows(Json windows, bool requireAll = false, std::optional<int> budgetMs = std::nullopt) {
    Json request = {{"method", "readWindows"},
                    {"params", {{"binding", binding}, {"windows", windows}, {"requireAll", requireAll}}}};
    if (budgetMs) request["budgetMs"] = *budgetMs;
    return scene.request(request);
  }

  WindowsScene scene;
  AXElement save;
  AXElement cancel;
  std::string binding;
};

TEST_F(WindowsReadingTest, GetAnswersTheWindowsNumberedTree) {
  const Json reply = get();
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const Json& result = reply["result"];
  EXPECT_EQ(result["tree"],
            "window\n"
            "1 AXWindow {\"actions\":[],\"title\":\"Shopping\"}\n"
            "  2 AXButton {\"actions\":[\"AXPress\"],\"title\":\"Save\"}\n"
            "  3 AXButton {\"actions\":[\"AXPress\"],\"title\":\"Cancel\"}\n"
            "menuBar\n"
            "popups");
  EXPECT_EQ(result["truncated"], false);
  EXPECT_EQ(result["window"]["window"], 11);
  EXPECT_EQ(result["window"]["title"], "Shopping");
  EXPECT_EQ(result["binding"], binding);
  EXPECT_EQ(result["windows"].size(), 1u);
}

TEST_F(WindowsReadingTest, ElementNumberResolvesUntilFifteenSecondsAfterTheRead) {
  ASSERT_EQ(get()["ok"], true);
  scene.clock.advance(14900ms);
  const Json element = get(2);
  ASSERT_EQ(element["ok"], true) << element.dump();
  EXPECT_EQ(element["result"]["tree"], "2 AXButton {\"actions\":[\"AXPress\"],\"title\":\"Save\"}");
  // That element read was itself a read: its table lasts 15 s from it.
  scene.clock.advance(15s);
  EXPECT_EQ(get(2)["error"], "element_unavailable");
  // Resolving needs a fresh read; the numbers stay those of the binding's counter.
  ASSERT_EQ(get()["ok"], true);
  EXPECT_EQ(get(2)["error"], "element_unavailable");
  EXPECT_EQ(get(5)["ok"], true);  // Save, renumbered: the window took 4
}

TEST_F(WindowsReadingTest, SecondReadReplacesTheNumberTable) {
  ASSERT_EQ(get()["ok"], true);
  scene.ax.setChildren(scene.notes, {cancel});
  const AXElement help = button(scene.notes, "Help");
  (void)help;
  const Json second = get();
  ASSERT_EQ(second["ok"], true);
  EXPECT_EQ(second["result"]["tree"],
            "window\n"
            "1 AXWindow {\"actions\":[],\"title\":\"Shopping\"}\n"
            "  3 AXButton {\"actions\":[\"AXPress\"],\"title\":\"Cancel\"}\n"
            "  4 AXButton {\"actions\":[\"AXPress\"],\"title\":\"Help\"}\n"
            "menuBar\n"
            "popups");
  EXPECT_EQ(get(2)["error"], "element_unavailable");
  EXPECT_EQ(get(3)["ok"], true);
}

TEST_F(WindowsReadingTest, ReadWindowsFoldsTreesIntoTheRequestedRows) {
  const Json reply = readWindows({11}, true);
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const Json& rows = reply["result"]["windows"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["window"], 11);
  EXPECT_EQ(rows[0]["truncated"], false);
  EXPECT_NE(rows[0]["tree"].get<std::string>().find("2 AXButton"), std::string::npos);
  EXPECT_FALSE(rows[0].contains("window") && rows[0]["window"].is_object());

  // No window asked for: the rows come back plain.
  const Json plain = readWindows(Json::array());
  ASSERT_EQ(plain["ok"], true);
  EXPECT_FALSE(plain["result"]["windows"][0].contains("tree"));

  // A window of another application is passed over, unless all are required.
  EXPECT_EQ(readWindows({11, 21})["ok"], true);
  EXPECT_EQ(readWindows({11, 21}, true)["error"], "window_unavailable");
}

TEST_F(WindowsReadingTest, ReadWindowsNumbersWhatALaterGetResolves) {
  ASSERT_EQ(readWindows({11}, true)["ok"], true);
  // The initial read left a selected binding sharing its table: the number resolves.
  const Json element = get(3);
  ASSERT_EQ(element["ok"], true) << element.dump();
  EXPECT_EQ(element["result"]["tree"], "3 AXButton {\"actions\":[\"AXPress\"],\"title\":\"Cancel\"}");
}

TEST(WindowsInitialTree, FoldsWindowCaptureAndBudgetFailures) {
  const struct {
    std::string code;
    std::string readError;
  } cases[] = {
      {"window_unavailable", "window_unavailable"}, {"binding_unavailable", "window_unavailable"},
      {"capture_failed", "capture_failed"},         {"capture_limit", "capture_failed"},
      {"request_timeout", "budget_exhausted"},      {"app_blocked", ""},
      {"action_outcome_unknown", ""},
  };
  for (const auto& c : cases) {
    const auto read = [&]() -> Json { throw link::Failure(c.code); };
    if (c.readError.empty()) {
      EXPECT_EQ(tests::failureCode([&] { (void)Windows::initialTree(read); }), c.code);
    } else {
      EXPECT_EQ(Windows::initialTree(read), (Json{{"readError", c.readError}})) << c.code;
    }
  }
  EXPECT_EQ(Windows::initialTree([] {
              return Json{{"window", {{"window", 1}}}, {"tree", "t"}, {"truncated", true}};
            }),
            (Json{{"tree", "t"}, {"truncated", true}}));
}

}  // namespace
}  // namespace velm::windows
