// The hub as serve mode wires it, with the real window worker over the simulated desktop:
// window requests travel from the link through the worker queue to the worker and back,
// bindings belong to the link that made them, and a link's end releases its bindings.
#include <memory>

#include "computer-use/desktop/desktop_session.hpp"
#include "computer-use/link/serve_hub_services.hpp"
#include "tests/link/hub_fixture.hpp"
#include "tests/sim/sim_accessibility.hpp"
#include "tests/sim/sim_permission_probes.hpp"

namespace velm::link::hubtest {
namespace {

class Unwatched final : public platform::ProcessExitSource {
 public:
  void cancel() override {}
};

class HubWindowsTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    ax.set(ax.application(501), "AXFocusedWindow", ax.addWindow(501, {100, 100, 800, 600}, "Shopping"));
    ax.addWindow(502, {300, 200, 800, 500}, "Inbox");
    DesktopSession::Services session;
    session.processes = &sim.processes;
    session.exit = [](int) {};
    desktopSession = std::make_shared<DesktopSession>(admission, sim.desktop(), std::move(session));
    services = serveHubServices(HubContext{agent, admission, desktopSession}, sim.desktop(), ax,
                                sim.processes, probes, std::move(services),
                                [](windows::WindowsServices& worker) {
                                  // The scene's executables and pids are not this machine's.
                                  worker.canonicalPath = [](const std::string& path) {
                                    return std::optional<std::string>(path);
                                  };
                                  worker.watchExit = [](int32_t, platform::Queue&, platform::Work) {
                                    return std::make_shared<Unwatched>();
                                  };
                                });
    start();
    ASSERT_EQ(greet()["ok"], true);
  }
  void TearDown() override {
    HubTest::TearDown();
    hub.reset();  // the worker refers to `ax` and `probes`
  }

  Json call(const Host& link, const std::string& id, const std::string& method,
            Json params = Json::object()) {
    link.request(id, method, params.empty() ? Json::object() : Json{{"params", params}});
    return link.read().value_or(Json());
  }
  static std::vector<uint32_t> windowsOf(const Json& reply) {
    std::vector<uint32_t> numbers;
    for (const Json& entry : reply["result"]["windows"]) numbers.push_back(entry["window"]);
    return numbers;
  }

  sim::SimAccessibility ax;
  sim::SimPermissionProbes probes;
  std::shared_ptr<DesktopSession> desktopSession;
};

// The paths that ended in "desktop_disabled" before the worker existed.
TEST_F(HubWindowsTest, WindowMethodsReachTheWorkerOverTheSimulatedDesktop) {
  const Json listing = call(*host, "w", "windows");
  ASSERT_EQ(listing["ok"], true) << listing.dump();
  EXPECT_EQ(windowsOf(listing), (std::vector<uint32_t>{11, 21}));
  EXPECT_EQ(listing["result"]["windows"][0]["ownership"], "free");
  EXPECT_EQ(listing["result"]["windows"][0]["focused"], true);

  const Json bound = call(*host, "b", "bind", {{"bundleId", "com.apple.Notes"}});
  ASSERT_EQ(bound["ok"], true) << bound.dump();
  const std::string name = bound["result"]["binding"];
  EXPECT_EQ(windowsOf(bound), (std::vector<uint32_t>{11}));

  const Json mine = call(*host, "w2", "windows");
  EXPECT_EQ(mine["result"]["windows"][0]["ownership"], "mine");
  EXPECT_EQ(mine["result"]["windows"][0]["binding"], name);
  EXPECT_EQ(mine["result"]["appBindings"], Json::array({name}));

  EXPECT_EQ(call(*host, "u", "unbind", {{"binding", name}})["result"],
            (Json{{"binding", name}, {"released", true}}));
  EXPECT_EQ(call(*host, "u2", "unbind", {{"binding", name}}), errorFrame("u2", "binding_not_found"));
}

TEST_F(HubWindowsTest, AnotherLinksBindingIsShownAsOtherAndItsEndReleasesIt) {
  std::unique_ptr<Host> second = attach();
  second->send(hello());
  ASSERT_EQ(second->read().value_or(Json())["ok"], true);
  const Json bound = call(*second, "b", "bind", {{"bundleId", "com.apple.mail"}});
  ASSERT_EQ(bound["ok"], true) << bound.dump();
  const std::string name = bound["result"]["binding"];

  const Json listing = call(*host, "w", "windows");
  EXPECT_EQ(listing["result"]["windows"][1]["ownership"], "other");
  EXPECT_FALSE(listing["result"]["windows"][1].contains("binding"));
  EXPECT_EQ(call(*host, "g", "get", {{"binding", name}, {"window", 21}}),
            errorFrame("g", "binding_not_found"));

  second->close();
  ASSERT_TRUE(eventually([&] { return extraLinksServed.load() == 1; }));
  // The orphaned binding is released on the worker queue before the next request runs.
  const Json after = call(*host, "w2", "windows");
  EXPECT_EQ(after["result"]["windows"][1]["ownership"], "free") << after.dump();
}

}  // namespace
}  // namespace velm::link::hubtest
