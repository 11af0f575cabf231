#include "computer-use/input/sky_light.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "computer-use/common/failure.hpp"
#include "platform/dispatch/manual_clock.hpp"
#include "tests/sim/sim_event_posting.hpp"
#include "tests/sim/sim_system_log.hpp"
#include "tests/support/failure_code.hpp"

namespace velm::input {
namespace {

using namespace std::chrono_literals;
using platform::Event;
using platform::Point;
using Path = sim::SimEventPosting::Path;
using tests::failureCode;

constexpr int32_t pid = 501;
constexpr uint32_t window = 258;
constexpr platform::Rect bounds{100, 100, 800, 600};
constexpr Point point{150, 170};

// Steps of a private click or make-key, in the order they happened.
struct Trace {
  std::vector<std::string> steps;
  void add(std::string step) { steps.push_back(std::move(step)); }
};

class SkyLightTest : public testing::Test {
 protected:
  SkyLightTest() { posting.enablePrivateFunctions(); }

  platform::ManualClock clock;
  sim::SimEventPosting posting;
  sim::SimSystemLog log;
  Trace trace;
  std::vector<std::pair<Event, int32_t>> publicPosts;
  std::optional<int> failingCheck;     // the check call (0-based) that throws
  std::optional<int> failingDispatch;  // the dispatch call (0-based) that throws
  bool processChanged = false;
  int checks = 0;
  int dispatches = 0;

  SkyLight binding() {
    std::optional<SkyLight> resolved = SkyLight::resolve(posting, clock, log);
    EXPECT_TRUE(resolved);
    return *resolved;
  }

  SkyLight::Dispatch dispatch() {
    return [this](const std::function<void()>& body) {
      if (failingDispatch && dispatches++ == *failingDispatch) throw link::Failure("binding_unavailable");
      body();
    };
  }
  SkyLight::Sleep sleep() {
    return [this](double seconds) {
      trace.add("sleep " + std::to_string(seconds).substr(0, 5));
      clock.sleepFor(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)));
    };
  }

  bool click(std::optional<int32_t> frontmost, int64_t state = 1, EventFlags flags = 0) {
    return binding().click(
        pid, window, bounds, point, state, flags, frontmost,
        [this] {
          if (failingCheck && checks++ == *failingCheck) throw link::Failure("window_occluded");
        },
        [this] {
          if (processChanged) throw link::Failure("process_identity_changed");
        },
        dispatch(), [this](const Event& event, int32_t to) { publicPosts.emplace_back(event, to); }, sleep());
  }

  std::vector<Event> privatePosts() const {
    std::vector<Event> events;
    for (const auto& posted : posting.posted()) {
      EXPECT_EQ(posted.pid, pid);
      if (posted.path == Path::privatePath) events.push_back(posted.event);
    }
    return events;
  }
};

TEST_F(SkyLightTest, RecordsByteForByte) {
  const std::vector<uint8_t> active = SkyLight::activation(window, true);
  const std::vector<uint8_t> inactive = SkyLight::activation(window, false);
  const auto key = SkyLight::keyWindow(window);
  std::vector<uint8_t> expected(248, 0);
  expected[4] = 0xF8;
  expected[60] = 0x02;
  expected[61] = 0x01;
  expected[8] = 0x0D;
  expected[138] = 1;
  EXPECT_EQ(active, expected);
  expected[138] = 2;
  EXPECT_EQ(inactive, expected);
  expected[138] = 0;
  expected[58] = 0x10;
  for (size_t i = 32; i <= 47; ++i) expected[i] = 0xFF;
  expected[8] = 0x01;
  EXPECT_EQ(key[0], expected);
  expected[8] = 0x02;
  EXPECT_EQ(key[1], expected);

  const std::vector<uint8_t> large = SkyLight::activation(0xA1B2C3D4, true);
  EXPECT_EQ(std::vector<uint8_t>(large.begin() + 60, large.begin() + 64),
            (std::vector<uint8_t>{0xD4, 0xC3, 0xB2, 0xA1}));
}

TEST_F(SkyLightTest, MissingFunctionsAreNamedOnceInListOrderAndGiveNoBinding) {
  posting.enablePrivateFunctions({"SLEventPostToPid", "GetProcessForPID"});
  EXPECT_FALSE(SkyLight::resolve(posting, clock, log));
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"Private input functions are missing: GetProcessForPID, SLEventPostToPid. "
                                     "Using public events."});
  EXPECT_EQ(posting.lookups(), std::vector<std::string>(SkyLight::symbols.begin(), SkyLight::symbols.end()));
  const auto entry = log.entries().front();
  EXPECT_EQ(entry.level, platform::SystemLog::Level::error);
  EXPECT_EQ(entry.subsystem, "com.velm.desktop");
  EXPECT_EQ(entry.category, "input");
}

TEST_F(SkyLightTest, APlatformWithoutPrivateFunctionsResolvesOnceToNone) {
  sim::SimEventPosting plain;  // as on Linux: none of the functions exists
  SkyLightBinding shared(plain, clock, log);
  EXPECT_FALSE(shared.shared());
  EXPECT_FALSE(shared.shared());
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"Private input functions are missing: SLPSPostEventRecordTo, GetProcessForPID, "
                                     "SLEventPostToPid, SLEventSetIntegerValueField, CGEventSetWindowLocation. "
                                     "Using public events."});
}

TEST_F(SkyLightTest, ClickOnTheFrontmostApplicationPostsFiveEventsBothWaysWithoutRecords) {
  clock.advance(std::chrono::nanoseconds(123'456'789));  // from a whole second of uptime
  EXPECT_TRUE(click(pid, 2, maskCommand));
  EXPECT_TRUE(posting.records().empty());
  const std::vector<Event> events = privatePosts();
  ASSERT_EQ(events.size(), 5u);
  ASSERT_EQ(publicPosts.size(), 5u);
  struct Row {
    uint32_t type;
    Point location;
    int64_t state, number;
    EventFlags flags;
    Point windowLocation;
  };
  const Point none{-1, -1};
  const Point local{50, 70};
  const Row rows[] = {
      {platform::kCGEventMouseMoved, point, 0, 2, 0, local},
      {platform::kCGEventLeftMouseDown, none, 1, 1, 0, none},
      {platform::kCGEventLeftMouseUp, none, 1, 2, 0, none},
      {platform::kCGEventLeftMouseDown, point, 2, 3, maskCommand, local},
      {platform::kCGEventLeftMouseUp, point, 2, 3, maskCommand, local},
  };
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const Event& event = events[i];
    EXPECT_EQ(event, publicPosts[i].first) << "each event goes out through both postings";
    EXPECT_EQ(publicPosts[i].second, pid);
    EXPECT_EQ(event.type, rows[i].type);
    EXPECT_EQ(event.source, platform::EventSourceState::hidSystem);
    EXPECT_EQ(event.location, rows[i].location);
    EXPECT_EQ(event.flags, rows[i].flags);
    EXPECT_EQ(event.windowLocation, rows[i].windowLocation);
    const std::map<uint32_t, int64_t> fields{{0, rows[i].number}, {1, rows[i].state}, {3, 0},     {7, 3},
                                             {40, pid},           {51, window},        {58, 123'456'789},
                                             {91, window},        {92, window}};
    EXPECT_EQ(event.fields, fields);
  }
  EXPECT_EQ(trace.steps, (std::vector<std::string>{"sleep 0.015", "sleep 0.001", "sleep 0.100", "sleep 0.001"}));
}

TEST_F(SkyLightTest, ClickOnABackgroundApplicationActivatesAroundTheEvents) {
  EXPECT_TRUE(click(502));
  const auto records = posting.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].bytes, SkyLight::activation(window, true));
  EXPECT_EQ(records[1].bytes, SkyLight::activation(window, false));
  EXPECT_EQ(records[0].pid, pid);
  EXPECT_EQ(trace.steps, (std::vector<std::string>{"sleep 0.010", "sleep 0.015", "sleep 0.001", "sleep 0.100",
                                                   "sleep 0.001", "sleep 0.100"}));
  EXPECT_EQ(privatePosts().size(), 5u);
  EXPECT_TRUE(click(std::nullopt)) << "no frontmost application also activates";
  EXPECT_EQ(posting.records().size(), 4u);
}

TEST_F(SkyLightTest, RefusedActivationPostsNoMouseEvent) {
  posting.queueRecordStatuses({-1});
  EXPECT_FALSE(click(502));
  EXPECT_TRUE(posting.posted().empty());
  EXPECT_TRUE(publicPosts.empty());
  EXPECT_EQ(posting.records().size(), 1u) << "nothing to deactivate";
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"Window Server refused the activation record (-1). Using public events."});
}

TEST_F(SkyLightTest, UnbuildableEventsRefuseThePathBeforeAnythingIsPosted) {
  posting.setSourceAvailable(platform::EventSourceState::hidSystem, false);
  EXPECT_FALSE(click(502));
  posting.setSourceAvailable(platform::EventSourceState::hidSystem, true);
  posting.setEventsAvailable(4);
  EXPECT_FALSE(click(502));
  EXPECT_TRUE(posting.posted().empty());
  EXPECT_TRUE(posting.records().empty());
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(SkyLightTest, FailuresMidClickReleaseAPendingPressOnlyIntoTheSameProcess) {
  struct Case {
    const char* name;
    std::optional<int> check, dispatch;
    bool processChanged;
    size_t privateEvents;  // events posted privately, the release included
    std::string code;
  };
  // Dispatches: 0 activation, 1..5 the events.
  const Case cases[] = {
      {"check before the fourth event", 1, std::nullopt, false, 3, "window_occluded"},
      {"fifth event refused", std::nullopt, 5, false, 5, "binding_unavailable"},
      {"fifth refused, process changed", std::nullopt, 5, true, 4, "binding_unavailable"},
      {"second event refused", std::nullopt, 2, false, 1, "binding_unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    posting.clear();
    publicPosts.clear();
    checks = dispatches = 0;
    failingCheck = c.check;
    failingDispatch = c.dispatch;
    processChanged = c.processChanged;
    EXPECT_EQ(failureCode([&] { (void)click(502); }), c.code);
    const std::vector<Event> events = privatePosts();
    EXPECT_EQ(events.size(), c.privateEvents);
    EXPECT_EQ(publicPosts.size(), c.privateEvents);
    if (c.privateEvents == 5) {
      EXPECT_EQ(events[4].type, platform::kCGEventLeftMouseUp);
      EXPECT_EQ(events[4].location, point) << "the fifth event itself is the release";
    }
    // The deactivation follows every accepted activation.
    const auto records = posting.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].bytes, SkyLight::activation(window, false));
  }
}

TEST_F(SkyLightTest, MakeKeyWaitsForTheFocusNoLongerThanTheDeadline) {
  const double start = platform::seconds(clock.now());
  const auto now = [this] { return platform::seconds(clock.now()); };
  int asked = 0;
  EXPECT_TRUE(binding().makeKey(pid, window, [&] { return ++asked, false; }, start + 0.1, now, dispatch(), sleep()));
  // 0.1 s of waiting in slices of 0.01 s, then the final 0.01 s.
  EXPECT_GE(platform::seconds(clock.now()) - start, 0.11 - 1e-9);
  EXPECT_LE(platform::seconds(clock.now()) - start, 0.12 + 1e-9);
  const auto records = posting.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].bytes, SkyLight::activation(window, true));
  EXPECT_EQ(records[1].bytes, SkyLight::keyWindow(window)[0]);
  EXPECT_EQ(records[2].bytes, SkyLight::keyWindow(window)[1]);
  EXPECT_EQ(records[3].bytes, SkyLight::activation(window, false));

  // Focus that arrives at once ends the wait at once; without a deadline 0.3 s is the limit.
  posting.clear();
  trace.steps.clear();
  EXPECT_TRUE(binding().makeKey(pid, window, [] { return true; }, 1e300, now, dispatch(), sleep()));
  EXPECT_EQ(trace.steps, std::vector<std::string>{"sleep 0.010"});
  const double before = now();
  EXPECT_TRUE(binding().makeKey(pid, window, [] { return false; }, 1e300, now, dispatch(), sleep()));
  EXPECT_GE(now() - before, 0.31 - 1e-9);
  EXPECT_LE(now() - before, 0.32 + 1e-9);
}

TEST_F(SkyLightTest, MakeKeyRefusalsAndFailures) {
  const auto now = [this] { return platform::seconds(clock.now()); };
  const auto never = [] { return false; };

  posting.queueRecordStatuses({-25});
  EXPECT_FALSE(binding().makeKey(pid, window, never, 1e300, now, dispatch(), sleep()));
  EXPECT_EQ(posting.records().size(), 1u) << "a refused activation is not undone";

  posting.clear();
  posting.queueRecordStatuses({0, 0, -1});
  EXPECT_FALSE(binding().makeKey(pid, window, never, 1e300, now, dispatch(), sleep()));
  const auto records = posting.records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[3].bytes, SkyLight::activation(window, false));

  posting.clear();
  posting.queueRecordStatuses({0, -1, 0});
  EXPECT_FALSE(binding().makeKey(pid, window, never, 1e300, now, dispatch(), sleep()));
  EXPECT_EQ(posting.records().size(), 3u) << "the second key-window record is not sent after a refusal";

  posting.clear();
  failingDispatch = 1;
  dispatches = 0;
  EXPECT_EQ(failureCode([&] { (void)binding().makeKey(pid, window, never, 1e300, now, dispatch(), sleep()); }),
            "binding_unavailable");
  ASSERT_EQ(posting.records().size(), 2u);
  EXPECT_EQ(posting.records()[1].bytes, SkyLight::activation(window, false));

  posting.queueRecordStatuses({0, 0, 0, 7});
  failingDispatch.reset();
  posting.clear();
  EXPECT_TRUE(binding().makeKey(pid, window, [] { return true; }, 1e300, now, dispatch(), sleep()));
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"Window Server refused the activation record. Using the main window attribute.",
                                      "Window Server refused the key-window record. Using the main window attribute.",
                                      "Window Server refused the key-window record. Using the main window attribute.",
                                      "Window Server refused the deactivation record."}));
}

TEST(SkyLightLeftClickTest, OnlyAPlainLeftPairIsAPrivateClick) {
  const auto event = [](uint32_t type, int64_t state, EventFlags flags) {
    Event built;
    built.type = type;
    built.setField(platform::kCGMouseEventClickState, state);
    built.flags = flags;
    return built;
  };
  using Result = std::optional<std::pair<int64_t, EventFlags>>;
  EXPECT_EQ(SkyLight::leftClick({event(1, 2, maskCommand), event(2, 2, maskCommand)}), (Result{{2, maskCommand}}));
  EXPECT_EQ(SkyLight::leftClick({event(3, 1, 0), event(4, 1, 0)}), Result{});
  EXPECT_EQ(SkyLight::leftClick({event(1, 1, 0)}), Result{});
  EXPECT_EQ(SkyLight::leftClick({event(2, 1, 0), event(1, 1, 0)}), Result{});
  EXPECT_EQ(SkyLight::leftClick({}), Result{});
}

}  // namespace
}  // namespace velm::input
