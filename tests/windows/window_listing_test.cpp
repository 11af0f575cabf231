// Window listing over the simulated desktop: which windows are listed, how entries read,
// and how the listing is bounded.
#include <gtest/gtest.h>

#include <string>

#include "tests/windows/windows_scene.hpp"

namespace velm::windows {
namespace {

using platform::Json;
using scene::WindowsScene;

std::vector<uint32_t> numbers(const Json& reply) {
  std::vector<uint32_t> listed;
  for (const Json& entry : reply["result"]["windows"]) listed.push_back(entry["window"]);
  return listed;
}

// A regular application of the scene with one process and one window; returns its window.
platform::AXElement addApplication(WindowsScene& scene, int32_t pid, const std::string& bundleId,
                                   const std::string& name, uint32_t window, platform::Rect frame,
                                   const std::string& title = "Untitled",
                                   uint64_t generation = 0) {
  const std::string executable = "/Applications/" + name + ".app/Contents/MacOS/" + name;
  scene.sim.addProcess(pid, executable, generation ? generation : static_cast<uint64_t>(pid));
  scene.sim.addApplication({pid, bundleId, name, "/Applications/" + name + ".app", executable});
  std::vector<platform::WindowListRow> rows = scene.sim.windows();
  rows.push_back(sim::SimWindow{window, pid, name, 0, frame, title}.row());
  scene.sim.setWindows(rows);
  return scene.ax.addWindow(pid, frame, title);
}

TEST(WindowListingTest, ListsPairedWindowsWithTheirFullEntries) {
  WindowsScene scene;
  const Json reply = scene.send("windows");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["result"]["windows"][0],
            (Json{{"window", 11},
                  {"appName", "Notes"},
                  {"bundleId", "com.apple.Notes"},
                  {"bundleName", "Notes"},
                  {"title", "Shopping"},
                  {"bounds", {100.0, 100.0, 800.0, 600.0}},
                  {"focused", true},
                  {"ownership", "free"}}));
  EXPECT_EQ(reply["result"]["windows"][1]["window"], 21);
  EXPECT_FALSE(reply["result"]["windows"][1].contains("focused"));  // Mail is not frontmost
  EXPECT_EQ(reply["result"]["appBindings"], Json::array());
}

TEST(WindowListingTest, LeavesOutWindowsThatCannotBePairedOrTrusted) {
  const struct {
    const char* name;
    void (*change)(WindowsScene&);
  } cases[] = {
      {"no accessibility windows", [](WindowsScene& s) { s.ax.set(s.ax.application(502), "AXWindows", std::vector<platform::AXValue>{}); }},
      {"accessibility window of another frame",
       [](WindowsScene& s) { s.ax.setFrame(s.mail, {300, 200, 800, 501}); }},
      {"two same-frame roots, one row, no titles to tell",
       [](WindowsScene& s) {
         s.ax.set(s.mail, "AXTitle", "Draft");
         s.ax.addWindow(502, {300, 200, 800, 500}, "Draft");
       }},
      {"129 accessibility windows",
       [](WindowsScene& s) {
         for (int i = 0; i < 128; ++i) s.ax.addWindow(502, {0, 0, 10, 10});
       }},
      {"accessibility does not answer", [](WindowsScene& s) { s.ax.setUnreachable(502, true); }},
      {"an accessory application",
       [](WindowsScene& s) {
         s.sim.addApplication({502, "com.apple.mail", "Mail", "/Applications/Mail.app",
                               "/Applications/Mail.app/Contents/MacOS/Mail",
                               platform::ActivationPolicy::accessory});
       }},
      {"executable differs from the application's",
       [](WindowsScene& s) { s.sim.addProcess(502, "/tmp/Mail", 502); }},
      {"another user's process",
       [](WindowsScene& s) {
         s.sim.processes.setProcess(502, sim::FakeProcessInformation::process(
                                             502, 0, "/Applications/Mail.app/Contents/MacOS/Mail"));
       }},
      {"the login window",
       [](WindowsScene& s) {
         s.sim.addApplication({502, "com.apple.loginwindow", "loginwindow", std::nullopt,
                               "/Applications/Mail.app/Contents/MacOS/Mail"});
       }},
      {"a blocked application",
       [](WindowsScene& s) {
         s.sim.addApplication({502, "com.apple.keychainaccess", "Keychain Access",
                               "/Applications/Mail.app", "/Applications/Mail.app/Contents/MacOS/Mail"});
       }},
  };
  for (const auto& c : cases) {
    WindowsScene scene;
    c.change(scene);
    const Json reply = scene.send("windows");
    ASSERT_EQ(reply["ok"], true) << c.name << ": " << reply.dump();
    EXPECT_EQ(numbers(reply), std::vector<uint32_t>{11}) << c.name;
  }
}

TEST(WindowListingTest, ListsTwoWindowsOfOneApplicationFromItsFrontmostRow) {
  WindowsScene scene;
  std::vector<platform::WindowListRow> rows = scene.sim.windows();
  rows.push_back(sim::SimWindow{12, 501, "Notes", 0, {900, 100, 300, 300}, "Recipes"}.row());
  scene.sim.setWindows(rows);
  scene.ax.addWindow(501, {900, 100, 300, 300}, "Recipes");
  EXPECT_EQ(numbers(scene.send("windows")), (std::vector<uint32_t>{11, 12, 21}));
}

TEST(WindowListingTest, RefusesWithoutAccessibilityOrAReadableList) {
  WindowsScene scene;
  scene.trusted = false;
  EXPECT_EQ(scene.send("windows")["error"], "accessibility_permission_required");
  scene.trusted = true;
  scene.sim.setWindowListReadable(false);
  EXPECT_EQ(scene.send("windows")["error"], "console_unavailable");
}

TEST(WindowListingTest, TheFilterMatchesNamesIgnoringCaseAndNothingOverlong) {
  WindowsScene scene;
  const struct {
    std::string filter;
    std::vector<uint32_t> listed;
  } cases[] = {
      {"notes", {11}},
      {"COM.APPLE.MAIL", {21}},
      {"Mail", {21}},
      {"Not", {}},
      {std::string(257, 'a'), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbers(scene.send("windows", {{"application", c.filter}})), c.listed) << c.filter;
  }
}

TEST(WindowListingTest, CutsNamesAtScalarsAndTitlesLonger) {
  WindowsScene scene;
  // 127 letters, then an "e" with a combining acute accent (two scalars), then an emoji.
  const std::string name = std::string(127, 'n') + "e\u0301" + "\U0001F600";
  const std::string title = std::string(150, 't') + "\U0001F600\U0001F600" + std::string(20, 'x');
  scene.sim.addApplication({502, "com.apple.mail", name, "/Applications/Mail.app",
                            "/Applications/Mail.app/Contents/MacOS/Mail"});
  scene.ax.set(scene.mail, "AXTitle", title);
  std::vector<platform::WindowListRow> rows = scene.sim.windows();
  rows[2] = sim::SimWindow{21, 502, "Mail", 0, {300, 200, 800, 500}, title}.row();
  scene.sim.setWindows(rows);
  const Json entry = scene.send("windows")["result"]["windows"][1];
  EXPECT_EQ(entry["appName"], std::string(127, 'n') + "e");
  EXPECT_EQ(entry["title"], std::string(150, 't') + "\U0001F600\U0001F600" + std::string(8, 'x'));
}

TEST(WindowListingTest, HoldsAtMost64EntriesFrontmostFirst) {
  WindowsScene scene;
  for (int i = 0; i < 70; ++i) {
    addApplication(scene, 1000 + i, "com.example.app" + std::to_string(i), "App" + std::to_string(i),
                   static_cast<uint32_t>(100 + i), {static_cast<double>(i), 0, 50, 50});
  }
  const std::vector<uint32_t> listed = numbers(scene.send("windows"));
  ASSERT_EQ(listed.size(), 64u);
  EXPECT_EQ(listed.front(), 11u);
  EXPECT_EQ(listed.back(), 100u + 61);
}

TEST(WindowListingTest, MarksInstancesOnlyWhenTwoRun) {
  WindowsScene scene;
  EXPECT_FALSE(scene.send("windows")["result"]["windows"][0].contains("instanceId"));
  scene::secondNotes(scene);
  const Json windows = scene.send("windows")["result"]["windows"];
  EXPECT_EQ(windows[0]["instanceId"], "501-501");
  EXPECT_EQ(windows[2]["instanceId"], "7001-7001");
  EXPECT_FALSE(windows[1].contains("instanceId"));
}

TEST(WindowListingTest, ShowsWhoseBindingHoldsAWindow) {
  WindowsScene scene;
  const std::string mine = scene.bind("com.apple.Notes", "1");
  const std::string theirs = scene.bind("com.apple.mail", "2");
  const Json reply = scene.send("windows", Json::object(), "1");
  EXPECT_EQ(reply["result"]["windows"][0]["ownership"], "mine");
  EXPECT_EQ(reply["result"]["windows"][0]["binding"], mine);
  EXPECT_EQ(reply["result"]["windows"][1]["ownership"], "other");
  EXPECT_FALSE(reply["result"]["windows"][1].contains("binding"));
  EXPECT_EQ(reply["result"]["appBindings"], Json::array({mine}));
}

TEST(WindowListingTest, ASmallDialogIsListedWhileNoWindowIsBound) {
  WindowsScene scene;
  const platform::AXElement badge =
      addApplication(scene, 700, "com.example.rec", "Rec", 40, {320, 200, 90, 20});
  scene.ax.set(badge, "AXSubrole", "AXDialog");
  EXPECT_EQ(numbers(scene.send("windows")), (std::vector<uint32_t>{11, 21, 40}));
}

TEST(WindowListingTest, AListingPastTheRequestBudgetFails) {
  WindowsScene scene;
  scene.ax.delay(scene.mail, "AXRole", 0.02);
  EXPECT_EQ(scene.request(Json{{"method", "windows"}, {"budgetMs", 10}})["error"], "request_timeout");
}

TEST(WindowListingTest, StandardRowsKeepOnlyListableRows) {
  using sim::SimWindow;
  platform::WindowList list = {
      SimWindow{11, 501, "Notes", 0, {100, 100, 800, 600}, "Shopping"}.row(),
      SimWindow{12, 501, "Notes", 3, {100, 100, 800, 600}}.row(),          // another layer
      SimWindow{0, 501, "Notes", 0, {100, 100, 800, 600}}.row(),           // no number
      SimWindow{13, 4000, "Agent", 0, {100, 100, 800, 600}}.row(),         // the agent's own
      SimWindow{14, 501, "Notes", 0, {100, 100, 0, 600}}.row(),            // empty
      SimWindow{15, 501, "Notes", 0, {1, 1, 2, 2}, std::nullopt, 1, false}.row(),  // off screen
      SimWindow{16, 502, "Mail", 0, {0, 0, 5, 5}}.row(),
  };
  const std::vector<WindowRow> rows = Windows::standardRows(list, 4000);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (WindowRow{11, 501, {100, 100, 800, 600}, true, "Shopping", 0}));
  EXPECT_EQ(rows[1].id, 16u);
  EXPECT_FALSE(rows[1].title);
}

}  // namespace
}  // namespace velm::windows
