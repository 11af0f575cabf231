// The hub's side of the hello: which first frames end the link with what, the hello
// deadline, the peer check, the console check and the shape of the reply.
#include <unistd.h>

#include <set>

#include "tests/link/hub_fixture.hpp"

namespace velm::link::hubtest {
namespace {

std::string rawFrame(const std::string& json) {
  std::string bytes;
  const auto length = static_cast<uint32_t>(json.size());
  for (uint32_t value : {length, 0u}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift));
  }
  return bytes + json;
}

std::set<std::string> keys(const Json& object) {
  std::set<std::string> names;
  for (const auto& [key, value] : object.items()) names.insert(key);
  return names;
}

struct FirstFrameCase {
  const char* name;
  std::string frame;
  Json expected;  // the one frame the host receives before the end of the stream
};

class FirstFrameTest : public HubTest, public testing::WithParamInterface<FirstFrameCase> {};

TEST_P(FirstFrameTest, AnswersOnceAndEndsTheLink) {
  startWithWorker();
  host->sendRaw(GetParam().frame);
  EXPECT_EQ(host->readToEnd(), std::vector<Json>{GetParam().expected});
  EXPECT_TRUE(windows->seen().empty());
}

Json withV(Json frame, int v) {
  frame["v"] = v;
  return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Hello, FirstFrameTest,
    testing::Values(
        FirstFrameCase{"NotAHello", Wire::frame({{"v", 1}, {"id", "s1"}, {"method", "status"}}),
                       errorFrame("s1", "invalid_request")},
        FirstFrameCase{"VersionTwo", Wire::frame(withV(hello(), 2)), errorFrame("h", "invalid_request")},
        FirstFrameCase{"SessionApiSeven", Wire::frame(hello({{"sessionApi", 7}})),
                       errorFrame("h", "unsupported_version")},
        FirstFrameCase{"SessionApiAsText", Wire::frame(hello({{"sessionApi", "8"}})),
                       errorFrame("h", "invalid_request")},
        FirstFrameCase{"NoParams", Wire::frame({{"v", 1}, {"id", "h"}, {"method", "hello"}}),
                       errorFrame("h", "invalid_request")},
        FirstFrameCase{"NotJson", rawFrame("{\"v\":1,"), errorFrame(std::nullopt, "invalid_request")},
        FirstFrameCase{"EmptyBody", rawFrame(""), errorFrame(std::nullopt, "invalid_request")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubTest, SilentHostIsCutOffAtTheFiveSecondDeadline) {
  startWithWorker();
  awaitTimers(2);  // the watchdog and the hello wait
  clock.advance(4900ms);
  EXPECT_TRUE(host->quiet());
  clock.advance(100ms);
  // The id-less "invalid_request" is sent after the socket was shut: it never arrives.
  EXPECT_TRUE(host->readToEnd().empty());
}

// The hello's read time comes from `services.clock`; the link timers run on `clock`, which
// stays put, so the hello arrives at exactly the chosen moment and no tick interferes.
TEST_F(HubTest, HelloReadAtTheDeadlineIsRefusedWithoutAnId) {
  platform::ManualClock readClock(clock.now());
  services.clock = &readClock;
  startWithWorker();
  awaitTimers(2);
  readClock.advance(5s);
  host->send(hello());
  EXPECT_EQ(host->readToEnd(), std::vector<Json>{errorFrame(std::nullopt, "invalid_request")});
}

TEST_F(HubTest, HelloReadJustBeforeTheDeadlineIsServed) {
  platform::ManualClock readClock(clock.now());
  services.clock = &readClock;
  startWithWorker();
  awaitTimers(2);
  readClock.advance(5s - 1ns);
  EXPECT_EQ(greet().value("ok", false), true);
}

TEST_F(HubTest, StopWhileWaitingForTheHelloEndsTheLinkAtTheNextTick) {
  startWithWorker();
  awaitTimers(2);
  admission->terminate("session_stopped");
  clock.advance(100ms);
  EXPECT_TRUE(host->readToEnd().empty());
}

TEST_F(HubTest, PeerOfAnotherUserIsDroppedWithoutAFrame) {
  services.credentials = [](int, uid_t* uid, gid_t* gid) {
    *uid = ::geteuid() + 1;
    *gid = ::getegid();
    return 0;
  };
  startWithWorker();
  host->send(hello());
  EXPECT_TRUE(host->readToEnd().empty());
}

struct ReplyCase {
  const char* name;
  bool includeAccess;
  std::set<std::string> keys;
};

class HelloReplyTest : public HubTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(HelloReplyTest, CarriesExactlyTheHubsKeys) {
  startWithWorker();
  const Json reply = greet({{"includeAccess", GetParam().includeAccess}});
  EXPECT_EQ(keys(reply), (std::set<std::string>{"v", "id", "ok", "result"}));
  EXPECT_EQ(reply["id"], "h");
  EXPECT_EQ(reply["ok"], true);
  const Json& result = reply["result"];
  EXPECT_EQ(keys(result), GetParam().keys);
  EXPECT_EQ(result["instance"], hub->instance());
  EXPECT_EQ(result["helperPid"], ::getpid());
  EXPECT_EQ(result["locale"], "ja");  // from the preferred languages
  EXPECT_EQ(result["sessionApi"], 8);
  if (GetParam().includeAccess) {
    EXPECT_EQ(result["access"], (Json{{"status", "authorized"}, {"revision", 1}}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hello, HelloReplyTest,
    testing::Values(ReplyCase{"WithoutAccess", false, {"instance", "helperPid", "locale", "sessionApi"}},
                    ReplyCase{"WithAccess", true,
                              {"instance", "helperPid", "locale", "sessionApi", "access"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HubTest, InstanceIsAnUpperCaseUuid) {
  startWithWorker();
  const std::string& instance = hub->instance();
  ASSERT_EQ(instance.size(), 36u);
  for (size_t i = 0; i < instance.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(instance[i], '-');
    } else {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(instance[i])) ||
                  (instance[i] >= 'A' && instance[i] <= 'F'))
          << instance;
    }
  }
}

struct ConsoleCase {
  const char* name;
  bool coverCode;
  Json error;
};

class ConsoleAtHelloTest : public HubTest, public testing::WithParamInterface<ConsoleCase> {};

// The console check runs on the main queue, and its failure is masked by the hello's flags.
TEST_P(ConsoleAtHelloTest, RefusesTheHelloWithTheConsoleFailure) {
  std::atomic<bool> onMain{false};
  useDesktop([&onMain] {
    onMain = platform::Queue::main().isCurrent();
    return std::optional<Failure>(
        Failure("screen_covered", WindowOccluder{700, "com.example.shade", "Shade", 0, 77,
                                                 {0, 0, 1440, 900}}));
  });
  startWithWorker();
  host->send(hello({{"coverCode", GetParam().coverCode}}));
  const std::vector<Json> frames = host->readToEnd();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0]["id"], "h");
  EXPECT_EQ(frames[0]["error"], GetParam().error);
  EXPECT_TRUE(onMain);
}

INSTANTIATE_TEST_SUITE_P(
    Hello, ConsoleAtHelloTest,
    testing::Values(
        ConsoleCase{"MaskedWithoutCoverCode", false, {{"code", "console_unavailable"}}},
        ConsoleCase{"NamedWithCoverCode", true,
                    {{"code", "screen_covered"},
                     {"occluder",
                      {{"pid", 700}, {"bundleId", "com.example.shade"}, {"app", "Shade"},
                       {"layer", 0}, {"window", 77}, {"bounds", {0, 0, 1440, 900}}}}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct DisabledCase {
  const char* name;
  bool desktop;
};

class DisabledWindowsTest : public HubTest, public testing::WithParamInterface<DisabledCase> {};

// Without a window-worker factory, window requests are refused, with or without a desktop.
TEST_P(DisabledWindowsTest, WindowMethodsFailWithDesktopDisabled) {
  if (GetParam().desktop) useDesktop();
  start();
  EXPECT_EQ(greet()["ok"], true);
  host->request("w", "windows");
  EXPECT_EQ(host->read(), errorFrame("w", "desktop_disabled"));
  host->request("s", "status");
  EXPECT_EQ(host->read().value_or(Json())["result"]["stop"], "running");
}

INSTANTIATE_TEST_SUITE_P(Hello, DisabledWindowsTest,
                         testing::Values(DisabledCase{"Headless", false},
                                         DisabledCase{"WithDesktop", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velm::link::hubtest
