// The hub wired as serve mode wires it, over the simulated desktop: the desktop session's
// own console judgement refuses a hello on an unusable console, and the access watchdog's
// real gate stops a session in use when the screen gets covered.
#include <memory>
#include <optional>
#include <ostream>
#include <utility>

#include "computer-use/desktop/desktop_session.hpp"
#include "computer-use/link/serve_hub_services.hpp"
#include "tests/link/hub_fixture.hpp"
#include "tests/sim/sim_accessibility.hpp"
#include "tests/sim/sim_permission_probes.hpp"

namespace velm::link::hubtest {
namespace {

constexpr int32_t shielding = 2147483628;
constexpr int32_t screenSaver = 1000;

// An ordinary application (pid 700) puts a full-screen window at the shielding level.
void shield(sim::SimDesktop& desktop) {
  desktop.addProcess(700, "/Applications/Shade.app/Contents/MacOS/Shade");
  desktop.addApplication({700, "com.example.shade", "Shade", "/Applications/Shade.app"});
  desktop.addFront(sim::SimWindow{77, 700, "Shade", shielding, {0, 0, 1440, 900}}.row());
}

void prompting(sim::SimDesktop& desktop) {
  desktop.addProcess(810,
                     "/System/Library/Frameworks/LocalAuthentication.framework/Support/"
                     "coreautha.bundle/Contents/MacOS/coreautha");
  desktop.addFront(sim::SimWindow{30, 810, "coreautha", screenSaver, {500, 300, 400, 300}}.row());
}

void loginWindowInFront(sim::SimDesktop& desktop) {
  desktop.setFrontmost(platform::FrontmostApplication{88, "com.apple.loginwindow"});
}

class HubDesktopTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    DesktopSession::Services session;
    session.processes = &sim.processes;
    session.exit = [](int) {};
    desktopSession = std::make_shared<DesktopSession>(admission, sim.desktop(), std::move(session));
    services = serveHubServices(HubContext{agent, admission, desktopSession}, sim.desktop(), ax,
                                sim.processes, probes, std::move(services));
  }
  void TearDown() override {
    HubTest::TearDown();
    hub.reset();  // its access gate refers to `probes`
  }

  void open() {
    startWithWorker();
    const Json reply = greet();
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    awaitTimers(2);  // the watchdog and the link verification
  }
  void bind() {
    host->request("bind", "bind", {{"params", {{"bundleId", "app"}}}});
    ASSERT_EQ(host->read().value_or(Json())["result"]["binding"], "b-app");
    drainWorker();  // the hub has recorded the binding
  }

  sim::SimAccessibility ax;
  sim::SimPermissionProbes probes;
  std::shared_ptr<DesktopSession> desktopSession;
};

struct ConsoleCase {
  const char* name;
  void (*scene)(sim::SimDesktop&);
  Json helloParams;
  Json error;
};

void PrintTo(const ConsoleCase& c, std::ostream* out) { *out << c.name; }

class HelloOnTheDesktopTest : public HubDesktopTest,
                              public testing::WithParamInterface<ConsoleCase> {};

TEST_P(HelloOnTheDesktopTest, UnusableConsoleRefusesTheHelloAndEndsTheLink) {
  GetParam().scene(sim);
  startWithWorker();
  host->send(hello(GetParam().helloParams));
  const Json refusal = {{"v", 1}, {"id", "h"}, {"ok", false}, {"error", GetParam().error}};
  EXPECT_EQ(host->readToEnd(), std::vector<Json>{refusal});
  EXPECT_TRUE(windows->seen().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Hello, HelloOnTheDesktopTest,
    testing::Values(
        ConsoleCase{"CoveredWithoutCoverCode", shield, Json::object(),
                    {{"code", "console_unavailable"}}},
        ConsoleCase{"CoveredWithCoverCode", shield, {{"coverCode", true}},
                    {{"code", "screen_covered"},
                     {"occluder",
                      {{"pid", 700}, {"bundleId", "com.example.shade"}, {"app", "Shade"},
                       {"layer", shielding}, {"window", 77}, {"bounds", {0, 0, 1440, 900}}}}}},
        ConsoleCase{"SecurityPromptWithPromptCode", prompting, {{"promptCode", true}},
                    {{"code", "security_prompt_active"}}},
        ConsoleCase{"LoginWindowWhateverTheFlags", loginWindowInFront,
                    {{"coverCode", true}, {"promptCode", true}},
                    {{"code", "console_unavailable"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubDesktopTest, NormalDesktopLetsTheHelloThrough) {
  startWithWorker();
  const Json reply = greet({{"coverCode", true}});
  EXPECT_EQ(reply["ok"], true) << reply.dump();
  EXPECT_EQ(reply["result"]["instance"], hub->instance());
  // The session judged the on-screen list: on-screen windows only, no desktop elements.
  EXPECT_EQ(sim.lastWindowListRequest(), (std::pair<uint32_t, uint32_t>{17, 0}));
  host->request("s", "status");
  EXPECT_EQ(host->read().value_or(Json())["result"]["stop"], "running");
}

// The local stop is confirmed at shutdown (the binding is gone by then), so the host's
// last frame is the id-less "session_stopped" before the end of the stream.
TEST_F(HubDesktopTest, ShieldOverABindingStopsTheSessionAtTheNextTick) {
  open();
  bind();
  clock.advance(1s);
  ASSERT_FALSE(admission->stopReason().has_value()) << *admission->stopReason();

  shield(sim);
  clock.advance(1s);
  EXPECT_EQ(admission->stopReason().value_or(""), "screen_covered");
  host->request("after", "status");  // never read: the link's reading side is shut
  const Json stopped = errorFrame(std::nullopt, "session_stopped");
  EXPECT_EQ(host->readToEnd(), std::vector<Json>{stopped});
  runner.join();
  EXPECT_EQ(windows->stops(), 2);  // the stop callback's clearing and the shutdown's
}

TEST_F(HubDesktopTest, ShieldWhileIdleIsLeftAloneUntilABindingExists) {
  open();
  shield(sim);
  clock.advance(3s);
  EXPECT_FALSE(admission->stopReason().has_value()) << *admission->stopReason();
  host->request("s", "status");
  EXPECT_EQ(host->read().value_or(Json())["result"]["stop"], "running");

  bind();
  clock.advance(1s);
  EXPECT_EQ(admission->stopReason().value_or(""), "screen_covered");
}

// Serve mode without a desktop session has nothing to ask for permissions: the session's
// access is the headless one, whatever the probes would say.
struct ChecksCase {
  const char* name;
  bool session;
  std::string access;
};

class ServeModeChecksTest : public HubTest, public testing::WithParamInterface<ChecksCase> {
 protected:
  void TearDown() override {
    HubTest::TearDown();
    hub.reset();  // its checks refer to `probes`
  }
  sim::SimAccessibility ax;
  sim::SimPermissionProbes probes;
};

TEST_P(ServeModeChecksTest, AccessAtTheHelloFollowsTheDesktopSession) {
  probes.trusted = false;
  probes.canCapture = false;
  std::shared_ptr<DesktopSession> session;
  if (GetParam().session) {
    DesktopSession::Services sessionServices;
    sessionServices.processes = &sim.processes;
    sessionServices.exit = [](int) {};
    session = std::make_shared<DesktopSession>(admission, sim.desktop(), std::move(sessionServices));
  }
  services = serveHubServices(HubContext{agent, admission, session}, sim.desktop(), ax,
                              sim.processes, probes, std::move(services));
  startWithWorker();
  const Json reply = greet({{"includeAccess", true}});
  EXPECT_EQ(reply["result"]["access"]["status"], GetParam().access) << reply.dump();
}

INSTANTIATE_TEST_SUITE_P(Checks, ServeModeChecksTest,
                         testing::Values(ChecksCase{"WithSession", true, "needs_system_permission"},
                                         ChecksCase{"Headless", false, "authorized"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velm::link::hubtest
