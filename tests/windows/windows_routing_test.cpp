// The window worker's routing, per-request state, live() and failure mapping, over the
// simulated desktop.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/windows/windows_scene.hpp"

namespace velm::windows {
namespace {

using platform::Json;
using scene::WindowsScene;

constexpr double infinity = std::numeric_limits<double>::infinity();

struct RouteCase {
  const char* name;
  Json request;
  std::string code;  // "" when it succeeds
};

TEST(WindowsRoutingTest, ChecksPresenceAndOwnershipBeforeTheWork) {
  WindowsScene scene;
  const std::string mine = scene.bind("com.apple.Notes", "1");
  ASSERT_FALSE(mine.empty());
  const std::string theirs = scene.bind("com.apple.mail", "2");
  ASSERT_FALSE(theirs.empty());

  const RouteCase cases[] = {
      {"unknown method", {{"method", "foo"}}, "method_unavailable"},
      {"bind without bundle", {{"method", "bind"}}, "invalid_request"},
      {"unbind without binding", {{"method", "unbind"}}, "invalid_request"},
      {"get without binding", {{"method", "get"}, {"params", {{"window", 11}}}}, "invalid_request"},
      {"get without window", {{"method", "get"}, {"params", {{"binding", mine}}}}, "invalid_request"},
      {"readWindows without requireAll",
       {{"method", "readWindows"}, {"params", {{"binding", mine}, {"windows", {11}}}}},
       "invalid_request"},
      {"unbind unknown", {{"method", "unbind"}, {"params", {{"binding", "nope"}}}},
       "binding_not_found"},
      {"unbind another link's", {{"method", "unbind"}, {"params", {{"binding", theirs}}}},
       "binding_not_found"},
      {"get another link's", {{"method", "get"}, {"params", {{"binding", theirs}, {"window", 21}}}},
       "binding_not_found"},
      {"readWindows another link's",
       {{"method", "readWindows"},
        {"params", {{"binding", theirs}, {"windows", {21}}, {"requireAll", true}}}},
       "binding_not_found"},
      {"act without steps", {{"method", "act"}, {"params", {{"binding", mine}, {"window", 11}}}},
       "invalid_request"},
      {"act another link's",
       {{"method", "act"},
        {"params", {{"binding", theirs}, {"window", 21}, {"steps", {{{"type", "click"}, {"x", 10}, {"y", 10}}}}}}},
       "binding_not_found"},
      {"act own",
       {{"method", "act"},
        {"params", {{"binding", mine}, {"window", 11}, {"steps", {{{"type", "click"}, {"x", 10}, {"y", 10}}}}}}},
       ""},
      {"readWindows own", {{"method", "readWindows"},
                           {"params", {{"binding", mine}, {"windows", {11}}, {"requireAll", true}}}},
       ""},
      {"windows", {{"method", "windows"}}, ""},
  };
  for (const RouteCase& c : cases) {
    const Json reply = scene.request(c.request, "1");
    if (c.code.empty()) {
      EXPECT_EQ(reply["ok"], true) << c.name << ": " << reply.dump();
    } else {
      EXPECT_EQ(reply["error"], c.code) << c.name << ": " << reply.dump();
    }
  }
  EXPECT_EQ(scene.onWorker([&] { return scene.windows->bindingCount(); }), 2);
}

TEST(WindowsRoutingTest, UnbindReleasesOnlyOnceAndOnlyForItsOwner) {
  WindowsScene scene;
  const std::string name = scene.bind("com.apple.Notes", "2");
  EXPECT_EQ(scene.send("unbind", {{"binding", name}}, "1")["error"], "binding_not_found");
  EXPECT_EQ(scene.send("unbind", {{"binding", name}}, "2")["result"],
            (Json{{"binding", name}, {"released", true}}));
  EXPECT_EQ(scene.send("unbind", {{"binding", name}}, "2")["error"], "binding_not_found");
}

struct DeadlineCase {
  const char* name;
  Json request;
  double budget;  // seconds from the request's start; infinity without one
  const char* timeoutCode;
};

// The deadline and timeout code in force while the work runs, seen from the session check
// that live() runs, and the infinite deadline after every request.
TEST(WindowsRoutingTest, EachRequestGetsItsDeadlineAndTimeoutCode) {
  WindowsScene scene;
  const std::string name = scene.bind("com.apple.Notes");
  const DeadlineCase cases[] = {
      {"windows without budget", {{"method", "windows"}}, infinity, "request_timeout"},
      {"windows with budget", {{"method", "windows"}, {"budgetMs", 1500}}, 1.5, "request_timeout"},
      {"readWindows with budget",
       {{"method", "readWindows"},
        {"budgetMs", 60000},
        {"params", {{"binding", name}, {"windows", Json::array()}, {"requireAll", false}}}},
       60.0, "request_timeout"},
  };
  for (const DeadlineCase& c : cases) {
    const double start = scene.onWorker([&] { return scene.windows->uptime(); });
    std::optional<double> seen;
    std::string code;
    scene.onSessionCheck = [&] {
      if (!seen) {
        seen = scene.windows->requestDeadline;
        code = scene.windows->timeoutCode;
      }
    };
    EXPECT_EQ(scene.request(c.request)["ok"], true) << c.name;
    scene.onSessionCheck = nullptr;
    ASSERT_TRUE(seen) << c.name;
    EXPECT_EQ(*seen - start, c.budget) << c.name;
    EXPECT_EQ(code, c.timeoutCode) << c.name;
    EXPECT_EQ(scene.onWorker([&] { return scene.windows->requestDeadline; }), infinity) << c.name;
  }
  // An "act" keeps its code after it fails, until the next request sets another.
  scene.request(Json{{"method", "act"},
                  {"params", {{"binding", name}, {"window", 11}, {"steps", {{{"type", "click"}, {"x", 10}, {"y", 10}}}}}}});
  EXPECT_EQ(scene.onWorker([&] { return scene.windows->timeoutCode; }), "action_outcome_unknown");
  EXPECT_EQ(scene.onWorker([&] { return scene.windows->requestDeadline; }), infinity);
}

TEST(WindowsRoutingTest, WorkPastTheBudgetFailsWithTheTimeoutCode) {
  WindowsScene scene;
  // Every accessibility read takes 10 ms of the 1 ms budget.
  scene.ax.delay(scene.ax.application(501), 0.01);
  EXPECT_EQ(scene.request(Json{{"method", "windows"}, {"budgetMs", 1}})["error"], "request_timeout");
  EXPECT_EQ(scene.onWorker([&] { return scene.windows->requestDeadline; }), infinity);
}

struct LiveCase {
  const char* name;
  bool expired;
  bool sessionStopped;
  bool callerFails;
  std::string code;
};

// live() checks the deadline, then the session, then the caller, each failure unchanged.
TEST(WindowsRoutingTest, LiveChecksDeadlineThenSessionThenCaller) {
  const LiveCase cases[] = {
      {"all fail", true, true, true, "request_timeout"},
      {"session and caller", false, true, true, "local_stop"},
      {"caller", false, false, true, "link_gone"},
      {"none", false, false, false, ""},
  };
  for (const LiveCase& c : cases) {
    WindowsScene scene;
    scene.stopReason = c.sessionStopped ? "local_stop" : "";
    const std::string code = scene.onWorker([&] {
      scene.windows->requestDeadline = c.expired ? scene.windows->uptime() : infinity;
      scene.windows->verifyCaller = [&] {
        if (c.callerFails) throw link::Failure("link_gone");
      };
      std::string got;
      try {
        scene.windows->live();
      } catch (const link::Failure& failure) {
        got = failure.code;
      }
      scene.windows->requestDeadline = infinity;
      scene.windows->verifyCaller = nullptr;
      return got;
    });
    EXPECT_EQ(code, c.code) << c.name;
  }
}

// The caller check runs before any work and is cleared afterwards, failing or not.
TEST(WindowsRoutingTest, TheCallerCheckGuardsTheRequestAndIsClearedAfter) {
  WindowsScene scene;
  int calls = 0;
  const Json refused = scene.request(Json{{"method", "windows"}}, "1", [&] {
    ++calls;
    throw link::Failure("session_stopped");
  });
  EXPECT_EQ(refused["error"], "session_stopped");
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(scene.onWorker([&] { return static_cast<bool>(scene.windows->verifyCaller); }));
  EXPECT_FALSE(scene.onWorker([&] { return scene.windows->execution.has_value(); }));
}

TEST(WindowsRoutingTest, AFailureOfAProcessThatNoLongerVerifiesReleasesTheBinding) {
  WindowsScene scene;
  const std::string name = scene.bind("com.apple.Notes");
  ASSERT_FALSE(scene.watched.empty());
  // Notes quits and its pid is reused.
  scene.sim.addProcess(501, "/Applications/Notes.app/Contents/MacOS/Notes", 9999);
  const Json get = Json{{"method", "get"}, {"params", {{"binding", name}, {"window", 11}}}};
  EXPECT_EQ(scene.request(get)["error"], "binding_unavailable");
  EXPECT_TRUE(scene.watched.front().source->cancelled);
  EXPECT_EQ(scene.request(get)["error"], "binding_not_found");
}

TEST(WindowsRoutingTest, ABindingUnavailableOfAStillRunningProcessIsAWindowFailure) {
  WindowsScene scene;
  const std::string name = scene.bind("com.apple.Notes");
  // The caller check passes when the request starts, then fails inside the work the way a
  // window binding gone mid-batch does, after two steps.
  int calls = 0;
  const link::WindowWorker::CallerCheck caller = [&] {
    if (++calls > 1) throw link::Failure("binding_unavailable", std::nullopt, 2);
  };
  const Json read = {{"method", "readWindows"},
                     {"params", {{"binding", name}, {"windows", {11}}, {"requireAll", true}}}};
  EXPECT_EQ(scene.request(read, "1", caller), (Json{{"error", "window_unavailable"}, {"completedSteps", 2}}));
  EXPECT_EQ(scene.onWorker([&] { return scene.windows->bindingCount(); }), 1);
  // Other failures pass unchanged.
  calls = 0;
  const link::WindowWorker::CallerCheck gone = [&] {
    if (++calls > 1) throw link::Failure("app_blocked");
  };
  EXPECT_EQ(scene.request(read, "1", gone)["error"], "app_blocked");
}

struct ReleaseCase {
  const char* name;
  std::optional<std::string> boundBy;
  std::optional<std::string> releasedBy;
  bool released;
};

TEST(WindowsReleaseTest, DropsABindingOnlyForItsOwner) {
  const ReleaseCase cases[] = {
      {"same link", "1", "1", true},
      {"both without owner", std::nullopt, std::nullopt, true},
      {"another link", "1", "2", false},
      {"owner against none", "1", std::nullopt, false},
      {"none against an owner", std::nullopt, "1", false},
  };
  for (const ReleaseCase& c : cases) {
    WindowsScene scene;
    const std::string name = scene.bind("com.apple.Notes", c.boundBy);
    ASSERT_FALSE(name.empty()) << c.name;
    scene.onWorker([&] {
      scene.windows->release("unknown", c.releasedBy);
      scene.windows->release(name, c.releasedBy);
    });
    EXPECT_EQ(scene.onWorker([&] { return scene.windows->bindingCount(); }), c.released ? 0 : 1)
        << c.name;
    EXPECT_EQ(scene.watched.front().source->cancelled.load(), c.released) << c.name;
  }
}

TEST(WindowsReleaseTest, StopAllDropsEveryBindingAndItsWatch) {
  WindowsScene scene;
  scene.bind("com.apple.Notes", "1");
  scene.bind("com.apple.mail", "2");
  scene.onWorker([&] { scene.windows->stopAll(); });
  EXPECT_EQ(scene.onWorker([&] { return scene.windows->bindingCount(); }), 0);
  for (const auto& watch : scene.watched) EXPECT_TRUE(watch.source->cancelled);
}

}  // namespace
}  // namespace velm::windows
