// Application bindings over the simulated desktop, and the exit watch over a real child.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "computer-use/common/process_identity.hpp"
#include "tests/windows/windows_scene.hpp"

extern char** environ;

namespace velm::windows {
namespace {

using platform::Json;
using scene::secondNotes;
using scene::WindowsScene;

TEST(AppBindingTest, BindsTheApplicationForItsOwner) {
  WindowsScene scene;
  const Json reply = scene.send("bind", {{"bundleId", "com.apple.Notes"}}, "7");
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const Json& result = reply["result"];
  const std::string name = result["binding"];
  EXPECT_TRUE(std::regex_match(name, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << name;
  EXPECT_EQ(result, (Json{{"binding", name},
                          {"bundleId", "com.apple.Notes"},
                          {"windows", {{{"window", 11},
                                        {"title", "Shopping"},
                                        {"focused", true},
                                        {"tree", "window\n1 AXWindow {\"actions\":[],\"title\":\"Shopping\"}\nmenuBar\npopups"},
                                        {"truncated", false}}}}}));
  EXPECT_EQ(scene.send("windows", Json::object(), "7")["result"]["appBindings"], Json::array({name}));
  EXPECT_EQ(scene.send("windows", Json::object(), "8")["result"]["appBindings"], Json::array());
  ASSERT_EQ(scene.watched.size(), 1u);
  EXPECT_EQ(scene.watched[0].pid, 501);
  // The window's tree took number 1.
  EXPECT_EQ(scene.onWorker([&] { return scene.windows->apps.at(name)->numbers->allocate(); }), 2);
}

TEST(AppBindingTest, RefusesWhatCannotBeBound) {
  const struct {
    const char* name;
    void (*change)(WindowsScene&);
    Json params;
    std::string code;
  } cases[] = {
      {"unknown bundle", nullptr, {{"bundleId", "com.example.none"}}, "app_unavailable"},
      {"blocked", nullptr, {{"bundleId", "com.apple.keychainaccess"}}, "app_blocked"},
      {"no screen recording", [](WindowsScene& s) { s.probes.canCapture = false; },
       {{"bundleId", "com.apple.Notes"}}, "screen_recording_permission_required"},
      {"two instances, no instanceId", secondNotes, {{"bundleId", "com.apple.Notes"}},
       "ambiguous_app"},
      {"an instanceId that runs nothing", secondNotes,
       {{"bundleId", "com.apple.Notes"}, {"instanceId", "1-1"}}, "app_unavailable"},
      {"windows of another instance", secondNotes,
       {{"bundleId", "com.apple.Notes"}, {"instanceId", "7001-7001"}, {"windows", {11}}},
       "window_unavailable"},
      {"no listable window",
       [](WindowsScene& s) {
         s.ax.set(s.ax.application(502), "AXWindows", std::vector<platform::AXValue>{});
       },
       {{"bundleId", "com.apple.mail"}}, "window_unavailable"},
      {"executable replaced", [](WindowsScene& s) { s.sim.addProcess(501, "/tmp/Notes", 501); },
       {{"bundleId", "com.apple.Notes"}}, "app_unavailable"},
  };
  for (const auto& c : cases) {
    WindowsScene scene;
    if (c.change) c.change(scene);
    EXPECT_EQ(scene.send("bind", c.params)["error"], c.code) << c.name;
    EXPECT_EQ(scene.onWorker([&] { return scene.windows->bindingCount(); }), 0) << c.name;
    for (const auto& watch : scene.watched) EXPECT_TRUE(watch.source->cancelled) << c.name;
  }
}

TEST(AppBindingTest, AnInstanceIdChoosesOneOfTwoInstances) {
  WindowsScene scene;
  secondNotes(scene);
  const Json listing = scene.send("windows");
  ASSERT_EQ(listing["result"]["windows"][2]["instanceId"], "7001-7001") << listing.dump();
  const Json reply =
      scene.send("bind", {{"bundleId", "com.apple.Notes"}, {"instanceId", "7001-7001"}, {"windows", Json::array()}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["result"]["instanceId"], "7001-7001");
  EXPECT_EQ(reply["result"]["windows"], (Json{{{"window", 31}, {"title", "Other"}}}));
  EXPECT_EQ(scene.watched.back().pid, 601);
}

TEST(AppBindingTest, OneProcessIsBoundOnceWhoeverAsks) {
  WindowsScene scene;
  ASSERT_FALSE(scene.bind("com.apple.Notes", "1").empty());
  EXPECT_EQ(scene.send("bind", {{"bundleId", "com.apple.Notes"}}, "1")["error"], "app_in_use");
  EXPECT_EQ(scene.send("bind", {{"bundleId", "com.apple.Notes"}}, "2")["error"], "app_in_use");
}

TEST(AppBindingTest, The33rdBindingIsRefusedUntilOneEnds) {
  WindowsScene scene;
  std::vector<std::string> names;
  std::vector<platform::WindowListRow> rows = scene.sim.windows();
  for (int i = 0; i < 33; ++i) {
    const int32_t pid = 2000 + i;
    const std::string name = "App" + std::to_string(i);
    const std::string executable = "/Applications/" + name + ".app/Contents/MacOS/" + name;
    scene.sim.addProcess(pid, executable, static_cast<uint64_t>(pid));
    scene.sim.addApplication({pid, "com.example." + name, name, std::nullopt, executable});
    rows.push_back(sim::SimWindow{static_cast<uint32_t>(200 + i), pid, name, 0,
                                  {static_cast<double>(i), 400, 40, 40}, name}
                       .row());
    scene.ax.addWindow(pid, {static_cast<double>(i), 400, 40, 40}, name);
  }
  scene.sim.setWindows(rows);
  for (int i = 0; i < 32; ++i) {
    names.push_back(scene.bind("com.example.App" + std::to_string(i)));
    ASSERT_FALSE(names.back().empty()) << i;
  }
  EXPECT_EQ(scene.send("bind", {{"bundleId", "com.example.App32"}})["error"], "busy");
  EXPECT_EQ(scene.send("unbind", {{"binding", names[5]}})["ok"], true);
  EXPECT_FALSE(scene.bind("com.example.App32").empty());
}

TEST(AppBindingTest, AnApplicationThatQuitsIsUnboundWithoutARequest) {
  WindowsScene scene;
  const std::string name = scene.bind("com.apple.Notes");
  scene.exitProcess(501);
  EXPECT_EQ(scene.onWorker([&] { return scene.windows->bindingCount(); }), 0);
  EXPECT_TRUE(scene.watched[0].source->cancelled);
  EXPECT_EQ(scene.send("get", {{"binding", name}, {"window", 11}})["error"], "binding_not_found");
}

// A child of the test, bound by pid: its exit releases the binding on the worker queue.
TEST(AppBindingTest, ARealProcessExitReleasesItsBinding) {
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  pid_t child = 0;
  char* const arguments[] = {const_cast<char*>("cat"), nullptr};
  ASSERT_EQ(posix_spawn(&child, "/bin/cat", &actions, nullptr, arguments, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);

  WindowsScene scene(false);
  const platform::ProcessInformation& processes = platform::systemProcessInformation();
  const link::ProcessIdentity identity = link::ProcessIdentity::read(child, processes);
  scene.sim.addApplication({child, "com.example.cat", "cat", std::nullopt, identity.executable});
  std::vector<platform::WindowListRow> rows = scene.sim.windows();
  rows.push_back(sim::SimWindow{50, child, "cat", 0, {10, 10, 100, 100}, "cat"}.row());
  scene.sim.setWindows(rows);
  scene.ax.addWindow(child, {10, 10, 100, 100}, "cat");
  platform::Semaphore released;
  scene.processes = &processes;
  scene.watchExit = [&released](int32_t pid, platform::Queue& queue, platform::Work handler) {
    return platform::ProcessExitSource::make(pid, queue, [&released, handler] {
      handler();
      released.signal();
    });
  };
  scene.build();

  ASSERT_FALSE(scene.bind("com.example.cat").empty());
  EXPECT_EQ(scene.onWorker([&] { return scene.windows->bindingCount(); }), 1);
  ::close(input[1]);  // cat reads the end of its input and exits
  EXPECT_TRUE(released.wait(platform::UptimeClock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(scene.onWorker([&] { return scene.windows->bindingCount(); }), 0);
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
}

}  // namespace
}  // namespace velm::windows
