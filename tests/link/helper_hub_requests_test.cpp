// The request loop and the worker queue: what the hub answers itself, how window
// requests are stamped, and how queue deadlines and run budgets race the worker.
#include "tests/link/hub_fixture.hpp"

namespace velm::link::hubtest {
namespace {

std::string headerOnly(uint32_t json) {
  std::string bytes;
  for (uint32_t value : {json, 0u}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift));
  }
  return bytes;
}

std::string rawFrame(const std::string& json) {
  return headerOnly(static_cast<uint32_t>(json.size())) + json;
}

Json started(const std::string& id) { return Json{{"v", 1}, {"id", id}, {"event", "started"}}; }

const Json actParams = {{"binding", "x"}, {"window", 7},
                        {"steps", {{{"type", "click"}, {"x", 1}, {"y", 2}}}}};

class RequestTest : public HubTest {
 protected:
  // Starts the hub with the recording worker and greets it.
  void open(Json helloParams = Json::object()) {
    startWithWorker();
    const Json reply = greet(std::move(helloParams));
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    helloResult = reply["result"];
    if (services.timers == &clock) awaitTimers(2);  // the watchdog and the link verification
  }
  Json helloResult;
  // The worker is busy with "busy" until the returned gate opens.
  std::shared_ptr<Gate> occupyWorker() {
    std::shared_ptr<Gate> gate = windows->hold("busy");
    host->request("busy", "windows");
    EXPECT_TRUE(eventually([&] { return windows->seen("busy").has_value(); }));
    return gate;
  }
  // The loop is still reading and nothing else is on its way: "status" is the next frame.
  void expectOnlyStatusNext() {
    host->request("probe", "status");
    const std::optional<Json> next = host->read();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ((*next)["id"], "probe") << next->dump();
  }
};

struct LoopCase {
  const char* name;
  std::string frame;
  Json expected;
};

class RequestLoopTest : public RequestTest, public testing::WithParamInterface<LoopCase> {};

TEST_P(RequestLoopTest, AnswersAndKeepsReading) {
  open();
  host->sendRaw(GetParam().frame);
  EXPECT_EQ(host->read(), GetParam().expected);
  expectOnlyStatusNext();
  EXPECT_TRUE(windows->seen().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Loop, RequestLoopTest,
    testing::Values(
        LoopCase{"UnknownMethod", Wire::frame({{"v", 1}, {"id", "f"}, {"method", "foo"}}),
                 errorFrame("f", "method_unavailable")},
        LoopCase{"VersionTwo", Wire::frame({{"v", 2}, {"id", "f"}, {"method", "status"}}),
                 errorFrame("f", "unsupported_version")},
        LoopCase{"AccessStatusWithoutIncludeAccess",
                 Wire::frame({{"v", 1}, {"id", "f"}, {"method", "access_status"}}),
                 errorFrame("f", "method_unavailable")},
        LoopCase{"InvalidWindowFields",
                 Wire::frame({{"v", 1}, {"id", "f"}, {"method", "get"}, {"params", {{"window", 0}}}}),
                 errorFrame("f", "invalid_request")},
        LoopCase{"NotJson", rawFrame("[1,"), errorFrame(std::nullopt, "invalid_request")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RequestTest, FrameLimitIsReportedAndEndsTheLink) {
  open();
  host->sendRaw(headerOnly(Wire::metadataLimit + 1));
  EXPECT_EQ(host->readToEnd(), std::vector<Json>{errorFrame(std::nullopt, "frame_limit")});
}

TEST_F(RequestTest, StatusAnswersTheStopStateAndTheInstance) {
  open();
  host->request("s", "status");
  EXPECT_EQ(host->read(),
            (Json{{"v", 1}, {"id", "s"}, {"ok", true},
                  {"result", {{"stop", "running"}, {"instance", hub->instance()}}}}));
}

TEST_F(RequestTest, WindowRequestIsStampedWithTheLinkAndTheHellosCodes) {
  open({{"coverCode", true}});

  const size_t timers = clock.pendingTimers();
  host->request("w", "windows",
                {{"owner", "99"}, {"promptCode", true}, {"coverCode", false}});
  EXPECT_EQ(host->read(), (Json{{"v", 1}, {"id", "w"}, {"ok", true}, {"result", Json::object()}}));
  const std::optional<Request> seen = windows->seen("w");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->owner, "1");
  EXPECT_FALSE(seen->promptCode);
  EXPECT_TRUE(seen->coverCode);
  // Neither a budget nor a queue wait: performed directly, nothing added, no timer.
  EXPECT_EQ(seen->budgetMs, std::nullopt);
  EXPECT_EQ(clock.pendingTimers(), timers);
}

TEST_F(RequestTest, QueueDeadlineAnswersFromTheTimerAndTheWorkerStaysSilent) {
  open();
  const std::shared_ptr<Gate> busy = occupyWorker();
  admission->begin();  // one of the test's own, so a second finish would show
  const size_t timers = clock.pendingTimers();
  host->request("late", "windows", {{"queueWaitMs", 50}});
  awaitTimers(timers + 1);
  clock.advance(49ms);
  EXPECT_TRUE(host->quiet());
  clock.advance(1ms);
  EXPECT_EQ(host->read(), errorFrame("late", "queue_timeout"));

  busy->open();
  EXPECT_EQ(host->read().value_or(Json())["id"], "busy");
  host->request("after", "windows");
  EXPECT_EQ(host->read().value_or(Json())["id"], "after");
  drainWorker();
  EXPECT_FALSE(windows->seen("late").has_value());
  EXPECT_FALSE(admission->idle()) << "the timed-out request was finished twice";
  admission->finish();
  EXPECT_TRUE(admission->idle()) << "the timed-out request was never finished";
}

struct TakenCase {
  const char* name;
  Json timing;
  bool startedEvent;
  std::optional<int64_t> budgetSeen;
};

class TakenInTimeTest : public RequestTest, public testing::WithParamInterface<TakenCase> {};

// The worker takes the request 300 ms after it arrived, well before any deadline.
TEST_P(TakenInTimeTest, StartedComesFirstOnlyWithAQueueWait) {
  open();
  const std::shared_ptr<Gate> busy = occupyWorker();
  const size_t timers = clock.pendingTimers();
  host->request("r", "get", [&] {
    Json extra = GetParam().timing;
    extra["params"] = {{"binding", "x"}, {"window", 7}};
    return extra;
  }());
  if (!GetParam().timing.empty()) awaitTimers(timers + 1);
  clock.advance(300ms);
  busy->open();
  EXPECT_EQ(host->read().value_or(Json())["id"], "busy");
  if (GetParam().startedEvent) {
    EXPECT_EQ(host->read(), started("r"));
  }
  const std::optional<Json> reply = host->read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["id"], "r");
  EXPECT_EQ((*reply)["ok"], true);
  ASSERT_TRUE(windows->seen("r").has_value());
  EXPECT_EQ(windows->seen("r")->budgetMs, GetParam().budgetSeen);

  // The deadline timer went with the claim: nothing arrives once the deadlines pass.
  clock.advance(10s);
  expectOnlyStatusNext();
}

INSTANTIATE_TEST_SUITE_P(
    Queue, TakenInTimeTest,
    testing::Values(TakenCase{"QueueWait", {{"queueWaitMs", 5000}}, true, std::nullopt},
                    TakenCase{"QueueWaitAndBudget", {{"queueWaitMs", 5000}, {"budgetMs", 3000}},
                              true, 2700},
                    TakenCase{"BudgetOnly", {{"budgetMs", 3000}}, false, 2700},
                    TakenCase{"Neither", Json::object(), false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RequestTest, ActWithoutBudgetGetsWhatIsLeftOfNineAndAHalfSeconds) {
  open();
  const std::shared_ptr<Gate> busy = occupyWorker();
  const size_t timers = clock.pendingTimers();
  host->request("act", "act", {{"params", actParams}});
  awaitTimers(timers + 1);
  clock.advance(2000ms);
  busy->open();
  EXPECT_EQ(host->read().value_or(Json())["id"], "busy");
  EXPECT_EQ(host->read().value_or(Json())["id"], "act");
  ASSERT_TRUE(windows->seen("act").has_value());
  EXPECT_EQ(windows->seen("act")->budgetMs, 7500);
}

TEST_F(RequestTest, LessThanAMillisecondOfBudgetLeftIsAQueueTimeoutFromTheWorker) {
  open();
  const std::shared_ptr<Gate> busy = occupyWorker();
  const size_t timers = clock.pendingTimers();
  host->request("tight", "windows", {{"budgetMs", 100}});
  awaitTimers(timers + 1);
  clock.advance(99ms + 500us);  // the timer is due at 100 ms and has not fired
  busy->open();
  EXPECT_EQ(host->read().value_or(Json())["id"], "busy");
  EXPECT_EQ(host->read(), errorFrame("tight", "queue_timeout"));
  EXPECT_FALSE(windows->seen("tight").has_value());
  expectOnlyStatusNext();
}

TEST_F(RequestTest, DeadlinePassedBeforeQueueingIsAQueueTimeoutWithoutQueueing) {
  // The hub's clock jumps a whole second between reading the frame and checking it.
  struct JumpingClock final : platform::Clock {
    mutable std::atomic<int64_t> reads{0};
    platform::TimePoint now() const override {
      return platform::TimePoint(std::chrono::hours(1) + std::chrono::seconds(reads++));
    }
    void sleepFor(platform::Duration) override {}
  } jumping;
  services.clock = &jumping;
  open();
  host->request("q", "windows", {{"queueWaitMs", 500}});
  EXPECT_EQ(host->read(), errorFrame("q", "queue_timeout"));
  drainWorker();
  EXPECT_TRUE(admission->idle());
  EXPECT_FALSE(windows->seen("q").has_value());
}

TEST_F(RequestTest, RefusedPermissionTokenFailsTheRequestBeforeTheWorker) {
  checks.setMissing({"screen_recording"});
  services.permissionChecks = checks.checks();
  open({{"includeAccess", true}});
  EXPECT_EQ(helloResult["access"]["status"], "needs_system_permission");
  host->request("w", "windows");
  EXPECT_EQ(host->read(), errorFrame("w", "needs_system_permission"));
  host->request("a", "access_status");
  EXPECT_EQ(host->read().value_or(Json())["result"]["missing"], Json({"screen_recording"}));
  EXPECT_TRUE(windows->seen().empty());
}

// When the "started" event cannot be written, the request is not run, and the link ends
// so that the host is not left waiting for an answer on an open link.
TEST_F(RequestTest, UnsendableStartedEventEndsTheLink) {
  // Once broken, every write finds its 2 s budget already spent.
  struct WriteClock final : platform::Clock {
    std::atomic<bool> broken{false};
    mutable std::atomic<int64_t> reads{0};
    platform::TimePoint now() const override {
      return platform::TimePoint(std::chrono::hours(1) +
                                 (broken ? std::chrono::seconds(3 * reads++) : platform::Duration()));
    }
    void sleepFor(platform::Duration) override {}
  } writeClock;
  services.socketTiming.clock = &writeClock;
  open();
  writeClock.broken = true;
  host->request("r", "windows", {{"queueWaitMs", 5000}});
  EXPECT_TRUE(host->readToEnd().empty());
  drainWorker();
  EXPECT_FALSE(windows->seen("r").has_value());
  EXPECT_TRUE(admission->idle());
}

// Real timers against a worker that takes about a millisecond a request: whichever of the
// two claims a request, the host gets exactly one answer for it.
TEST_F(RequestTest, EveryQueuedRequestGetsExactlyOneAnswerUnderARealRace) {
  services.clock = &platform::systemClock();
  services.timers = &platform::systemTimers();
  services.permissionsTiming = {};
  windows->slowDown(1000us);
  open();
  admission->begin();

  constexpr int count = 60;
  // A few requests in flight at most: the link's output backlog is bounded, and a host
  // that falls behind on a loaded machine would rightly have its link ended.
  constexpr int inFlight = 4;
  std::atomic<int> answered{0};
  std::atomic<bool> giveUp{false};
  std::thread sender([&] {
    for (int i = 0; i < count; ++i) {
      while (i - answered.load() >= inFlight && !giveUp) std::this_thread::sleep_for(100us);
      if (giveUp) return;
      host->request("r" + std::to_string(i), "windows", {{"queueWaitMs", 1 + i % 3}});
    }
  });
  std::map<std::string, std::vector<std::string>> answers;  // id to what arrived, in order
  while (answered < count) {
    const std::optional<Json> frame = host->read();
    if (!frame) {
      giveUp = true;
      sender.join();
      FAIL() << answered << " answered";
    }
    const std::string id = (*frame)["id"];
    if (frame->contains("event")) {
      answers[id].push_back("started");
    } else {
      answers[id].push_back((*frame)["ok"] == true ? "reply" : (*frame)["error"]["code"]);
      ++answered;
    }
  }
  sender.join();
  for (const auto& [id, arrived] : answers) {
    const bool timedOut = arrived == std::vector<std::string>{"queue_timeout"};
    const bool ran = arrived == std::vector<std::string>{"started", "reply"};
    EXPECT_TRUE(timedOut || ran) << id << ": " << testing::PrintToString(arrived);
  }
  EXPECT_EQ(answers.size(), static_cast<size_t>(count));
  drainWorker();
  EXPECT_FALSE(admission->idle());
  admission->finish();
  EXPECT_TRUE(admission->idle());
}

}  // namespace
}  // namespace velm::link::hubtest
