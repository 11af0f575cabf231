// Binding ownership across links, the access watchdog's decisions, and how a stop of the
// process reaches the host: a local stop's final frame against a plain stop's cut.
#include "tests/link/hub_fixture.hpp"

namespace velm::link::hubtest {
namespace {

constexpr int32_t shielding = 2147483628;
constexpr int32_t screenSaver = 1000;

class ShutdownTest : public HubTest {
 protected:
  void open(Json helloParams = Json::object()) {
    startWithWorker();
    const Json reply = greet(std::move(helloParams));
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    awaitTimers(2);  // the watchdog and the link verification
  }
  // A second link of the same hub, greeted.
  std::unique_ptr<Host> second() {
    std::unique_ptr<Host> link = attach();
    link->send(hello());
    const std::optional<Json> reply = link->read();
    EXPECT_TRUE(reply && (*reply)["ok"] == true);
    return link;
  }
  static Json bind(Host& link, const std::string& id) {
    link.request(id, "bind", {{"params", {{"bundleId", "app"}}}});
    return link.read().value_or(Json());
  }
  static Json get(Host& link, const std::string& id, const std::string& binding) {
    link.request(id, "get", {{"params", {{"binding", binding}, {"window", 7}}}});
    return link.read().value_or(Json());
  }
};

TEST_F(ShutdownTest, AnotherLinksBindingIsNotFoundWithoutReachingTheWorker) {
  open();
  std::unique_ptr<Host> other = second();
  ASSERT_EQ(bind(*host, "bind")["result"]["binding"], "b-app");

  EXPECT_EQ(get(*other, "theirs", "b-app"), errorFrame("theirs", "binding_not_found"));
  EXPECT_FALSE(windows->seen("theirs").has_value());
  EXPECT_EQ(get(*host, "mine", "b-app")["ok"], true);
  ASSERT_TRUE(windows->seen("mine").has_value());
  EXPECT_EQ(windows->seen("mine")->owner, "1");
}

TEST_F(ShutdownTest, BindingUnavailableGivesUpTheOwnership) {
  open();
  std::unique_ptr<Host> other = second();
  ASSERT_EQ(bind(*host, "bind")["result"]["binding"], "b-app");
  windows->fail("gone", Failure("binding_unavailable"));
  EXPECT_EQ(get(*host, "gone", "b-app"), errorFrame("gone", "binding_unavailable"));

  // No longer recorded for link 1, so link 2's request reaches the worker, which judges it.
  (void)get(*other, "theirs", "b-app");
  ASSERT_TRUE(windows->seen("theirs").has_value());
  EXPECT_EQ(windows->seen("theirs")->owner, "2");
}

TEST_F(ShutdownTest, EndedLinksBindingsAreReleasedWithTheirOwner) {
  open();
  std::unique_ptr<Host> other = second();
  ASSERT_EQ(bind(*other, "bind")["result"]["binding"], "b-app");
  EXPECT_FALSE(admission->idle());

  other->close();
  ASSERT_TRUE(eventually([&] { return !windows->releases().empty(); }));
  EXPECT_EQ(windows->releases(), (std::vector<FakeWindows::Release>{{"b-app", "2"}}));
  EXPECT_TRUE(eventually([&] { return admission->idle(); }));
  EXPECT_EQ(windows->stops(), 0);
  // The other link is served on as before.
  host->request("s", "status");
  EXPECT_EQ(host->read().value_or(Json())["result"]["stop"], "running");
}

TEST_F(ShutdownTest, BindCompletedAfterItsLinkEndedIsReleasedAtOnce) {
  open();
  std::unique_ptr<Host> other = second();
  windows->checkCaller = false;
  const std::shared_ptr<Gate> gate = windows->hold("late-bind");
  other->request("late-bind", "bind", {{"params", {{"bundleId", "app"}}}});
  ASSERT_TRUE(eventually([&] { return windows->seen("late-bind").has_value(); }));
  other->close();
  ASSERT_TRUE(eventually([&] { return extraLinksServed.load() == 1; }));

  gate->open();
  ASSERT_TRUE(eventually([&] { return !windows->releases().empty(); }));
  EXPECT_EQ(windows->releases(), (std::vector<FakeWindows::Release>{{"b-app", "2"}}));
  EXPECT_TRUE(eventually([&] { return admission->idle(); }));
}

// --- the access watchdog ---

struct WatchdogCase {
  const char* name;
  bool desktop;
  bool includeAccess;
  std::vector<std::string> missing;  // what the permission probes report
  bool inUse;
  std::function<void(sim::SimDesktop&)> scene;
  bool accessibility;  // what the desktop gate reads
  std::string stop;    // the stop reason after one tick; empty: still running
  std::string accessStatus = "";  // when set, what "access_status" then reports
};

void covered(sim::SimDesktop& desktop) {
  desktop.addProcess(700, "/Applications/Shade.app/Contents/MacOS/Shade");
  desktop.addFront(sim::SimWindow{77, 700, "Shade", shielding, {0, 0, 1440, 900}}.row());
}

void prompting(sim::SimDesktop& desktop) {
  desktop.addProcess(810,
                     "/System/Library/Frameworks/LocalAuthentication.framework/Support/"
                     "coreautha.bundle/Contents/MacOS/coreautha");
  desktop.addFront(sim::SimWindow{30, 810, "coreautha", screenSaver, {500, 300, 400, 300}}.row());
}

void loggedOut(sim::SimDesktop& desktop) { desktop.setSession(std::nullopt); }

void unchanged(sim::SimDesktop&) {}

class WatchdogTest : public ShutdownTest, public testing::WithParamInterface<WatchdogCase> {};

TEST_P(WatchdogTest, DecidesFromPermissionsDesktopAndUse) {
  const WatchdogCase& c = GetParam();
  if (c.desktop) useDesktop();
  services.permissionChecks = checks.checks();
  checks.setMissing(c.missing);
  open({{"includeAccess", c.includeAccess}});
  c.scene(sim);
  accessibility = c.accessibility;
  if (c.inUse) admission->begin();

  clock.advance(1s);
  EXPECT_EQ(admission->stopReason().value_or(""), c.stop);
  if (!c.accessStatus.empty()) {
    host->request("a", "access_status");
    EXPECT_EQ(host->read().value_or(Json())["result"]["status"], c.accessStatus);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Watchdog, WatchdogTest,
    testing::Values(
        WatchdogCase{"NoDesktopNoPermissions", false, false, {}, true, covered, false, ""},
        WatchdogCase{"CoveredWhileInUse", true, false, {}, true, covered, true, "screen_covered"},
        WatchdogCase{"CoveredWhileIdle", true, false, {}, false, covered, true, ""},
        WatchdogCase{"SecurityPromptWhileInUse", true, false, {}, true, prompting, true, ""},
        WatchdogCase{"ConsoleGoneWhileInUse", true, false, {}, true, loggedOut, true,
                     "console_unavailable"},
        WatchdogCase{"AccessibilityLostWithoutSharedPermissions", true, false, {}, true, unchanged,
                     false, "accessibility_permission_required"},
        WatchdogCase{"AccessibilityLostWithSharedPermissions", true, true, {}, true, unchanged,
                     false, "", "needs_system_permission"},
        WatchdogCase{"PermissionMissingSkipsTheDesktop", true, true, {"screen_recording"}, true,
                     covered, true, "", "needs_system_permission"},
        WatchdogCase{"SharedPermissionsWithoutDesktop", false, true, {}, true, covered, false, "",
                     "authorized"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- stops ---

struct StopCase {
  const char* name;
  std::string reason;
  bool requestInFlight;
  bool finalFrame;
};

class StopTest : public ShutdownTest, public testing::WithParamInterface<StopCase> {};

// A "status" sent after the stop is never answered: a locally stopped link no longer
// reads, any other link no longer writes.
TEST_P(StopTest, HostSeesTheFinalFrameOnlyAfterAConfirmedLocalStop) {
  open();
  if (GetParam().requestInFlight) admission->begin();
  admission->terminate(GetParam().reason);
  host->request("after", "status");
  clock.advance(100ms);  // the link verification tick that cuts a link that is not local
  std::vector<Json> expected;
  if (GetParam().finalFrame) expected.push_back(errorFrame(std::nullopt, "session_stopped"));
  EXPECT_EQ(host->readToEnd(), expected);
  runner.join();
  EXPECT_EQ(windows->stops(), 2);  // the stop callback's clearing and the shutdown's
}

INSTANTIATE_TEST_SUITE_P(
    Stop, StopTest,
    testing::Values(StopCase{"LocalStop", "local_stop", false, true},
                    StopCase{"ScreenCovered", "screen_covered", false, true},
                    StopCase{"LocalStopWithARequestInFlight", "local_stop", true, false},
                    StopCase{"SessionStopped", "session_stopped", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The end callback runs on the permissions queue and stops the process there; the stop
// callback then stops the same permissions from that queue.
TEST_F(ShutdownTest, RestartRequiredReachesEveryLinkBeforeTheStop) {
  checks.setMissing({"screen_recording"});
  checks.fresh = PermissionGrants{true, true};
  services.permissionChecks = checks.checks();
  open({{"includeAccess", true}});
  std::unique_ptr<Host> other = second();

  host->request("r", "recheck_access");
  EXPECT_EQ(host->read(), errorFrame(std::nullopt, "restart_required"));
  EXPECT_EQ(other->read(), errorFrame(std::nullopt, "restart_required"));
  clock.advance(100ms);
  EXPECT_TRUE(host->readToEnd().empty());
  EXPECT_TRUE(other->readToEnd().empty());
  EXPECT_EQ(admission->stopReason(), "restart_required");
}

}  // namespace
}  // namespace velm::link::hubtest
