#include "computer-use/link/session_permissions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/manual_clock.hpp"
#include "platform/json.hpp"
#include "platform/thread_annotations.hpp"
#include "tests/support/failure_code.hpp"

namespace velm::link {
namespace {

using namespace std::chrono_literals;
using platform::Json;
using platform::MutexLock;

using Names = std::vector<std::string>;

using tests::failureCode;

Json authorized(int64_t revision) { return {{"status", "authorized"}, {"revision", revision}}; }
Json needs(int64_t revision, const Names& missing) {
  return {{"status", "needs_system_permission"}, {"revision", revision}, {"missing", missing}};
}

Request accessRequest(const std::string& id, const std::string& method = "access_status",
                      std::optional<int64_t> afterRevision = std::nullopt) {
  Request request;
  request.v = 1;
  request.id = id;
  request.method = method;
  if (afterRevision) {
    request.params.emplace();
    request.params->afterRevision = afterRevision;
  }
  return request;
}

// What the agent's own checks and a fresh process report, as a test sets them.
class FakeChecks {
 public:
  void setMissing(Names missing) {
    MutexLock lock(mutex_);
    missing_ = std::move(missing);
  }
  void setFresh(std::optional<PermissionGrants> fresh) {
    MutexLock lock(mutex_);
    fresh_ = fresh;
  }
  int missingReads() {
    MutexLock lock(mutex_);
    return missingReads_;
  }
  // Runs on every read of what is missing, outside the lock.
  std::function<void()> onMissingRead;

  PermissionChecks checks() {
    return PermissionChecks{[this] {
                              Names missing;
                              {
                                MutexLock lock(mutex_);
                                ++missingReads_;
                                missing = missing_;
                              }
                              if (onMissingRead) onMissingRead();
                              return missing;
                            },
                            [this] {
                              MutexLock lock(mutex_);
                              return fresh_;
                            }};
  }

 private:
  platform::Mutex mutex_;
  Names missing_ GUARDED_BY(mutex_);
  std::optional<PermissionGrants> fresh_ GUARDED_BY(mutex_);
  int missingReads_ GUARDED_BY(mutex_) = 0;
};

// Frames a long poll or a reply sent, as the JSON bodies the host reads.
class SentFrames {
 public:
  SessionPermissions::Send send() {
    return [this](std::string frame) {
      MutexLock lock(mutex_);
      bodies_.push_back(platform::parseJson(std::string_view(frame).substr(8)));
    };
  }
  std::vector<Json> bodies() {
    MutexLock lock(mutex_);
    return bodies_;
  }

 private:
  platform::Mutex mutex_;
  std::vector<Json> bodies_ GUARDED_BY(mutex_);
};

Json replyTo(const std::string& id, const Json& result) {
  return {{"v", 1}, {"id", id}, {"ok", true}, {"result", result}};
}

class SessionPermissionsTest : public testing::Test {
 public:
  ~SessionPermissionsTest() override {
    if (permissions) permissions->close();
  }

  std::shared_ptr<SessionPermissions> make() {
    permissions = SessionPermissions::make(
        fake.checks(),
        [this] {
          if (stopReason) throw Failure(*stopReason);
          if (brokenLive) throw std::runtime_error("broken");
        },
        [this] { ++cleared; },
        [this](const std::string& code) {
          MutexLock lock(endedMutex);
          ended.push_back(code);
        },
        SessionPermissions::Timing{&clock, &clock});
    return permissions;
  }
  std::shared_ptr<SessionPermissions> started(Names missing) {
    fake.setMissing(std::move(missing));
    make();
    (void)permissions->start();
    return permissions;
  }
  Json status() { return permissions->start(); }
  // monitor(), and wait until it has run on the queue.
  void monitor() {
    permissions->monitor();
    (void)status();
  }
  Names endedCodes() {
    MutexLock lock(endedMutex);
    return ended;
  }
  // A loss the process's own check sees.
  void lose(Names missing) {
    fake.setMissing(std::move(missing));
    EXPECT_FALSE(permissions->checkLocalAccess());
  }

  platform::ManualClock clock;
  FakeChecks fake;
  SentFrames sent;
  std::optional<std::string> stopReason;
  bool brokenLive = false;
  std::atomic<int> cleared{0};
  platform::Mutex endedMutex;
  Names ended GUARDED_BY(endedMutex);
  std::shared_ptr<SessionPermissions> permissions;
};

struct StartCase {
  Names missing;
  Json access;
  std::string actCode;
};

class SessionPermissionsStartTest : public SessionPermissionsTest,
                                    public testing::WithParamInterface<StartCase> {};

TEST_P(SessionPermissionsStartTest, FirstReadIsNotALoss) {
  const StartCase& c = GetParam();
  started(c.missing);
  EXPECT_EQ(status(), c.access);
  EXPECT_EQ(failureCode([&] { (void)permissions->execution("act"); }), c.actCode);
  EXPECT_EQ(failureCode([&] { (void)permissions->execution("get"); }), c.actCode);
  EXPECT_EQ(cleared, 0);
  // Later hellos read the recorded state, not the checks.
  fake.setMissing({});
  EXPECT_EQ(status(), c.access);
}

INSTANTIATE_TEST_SUITE_P(
    Missing, SessionPermissionsStartTest,
    testing::Values(
        StartCase{{}, authorized(1), ""},
        StartCase{{"screen_recording"}, needs(1, {"screen_recording"}), "needs_system_permission"},
        StartCase{{"accessibility", "screen_recording"},
                  needs(1, {"accessibility", "screen_recording"}), "needs_system_permission"}));

TEST_F(SessionPermissionsTest, StartPassesTheLiveFailureOn) {
  make();
  stopReason = "local_stop";
  EXPECT_EQ(failureCode([&] { (void)permissions->start(); }), "local_stop");
}

TEST_F(SessionPermissionsTest, ReportedLossInvalidatesRunningWorkAndClearsBindingsOnce) {
  started({});
  const SessionPermissions::Execution running = permissions->execution("act");
  EXPECT_EQ(running.whileCurrent([] { return 7; }), 7);
  permissions->respond(accessRequest("poll", "access_status", 1), sent.send(), 1);
  EXPECT_TRUE(sent.bodies().empty());

  // The agent's own checks still see nothing: the reported permission is what is missing.
  const Failure reported("accessibility_permission_required", std::nullopt, 2);
  EXPECT_EQ(permissions->windowFailure(reported, running), reported);

  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(status(), needs(2, {"accessibility"}));
  EXPECT_EQ(sent.bodies(), std::vector<Json>{replyTo("poll", needs(2, {"accessibility"}))});
  EXPECT_EQ(failureCode([&] { (void)permissions->execution("act"); }),
            "accessibility_permission_required");
  EXPECT_EQ(failureCode([&] { (void)permissions->execution("windows"); }),
            "needs_system_permission");
  bool ran = false;
  EXPECT_EQ(failureCode([&] { running.whileCurrent([&] { ran = true; }); }),
            "accessibility_permission_required");
  EXPECT_FALSE(ran);

  // A second report of the same loss is mapped, not recorded again.
  const Failure again = permissions->windowFailure(
      Failure("screen_recording_permission_required", std::nullopt, 4), running);
  EXPECT_EQ(again, Failure("accessibility_permission_required", std::nullopt, 4));
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(status(), needs(2, {"accessibility"}));

  // The permission comes back at the first recheck: old tokens stay refused, new ones run.
  clock.advance(1s);
  EXPECT_EQ(status(), authorized(3));
  EXPECT_EQ(failureCode([&] { running.whileCurrent([&] { ran = true; }); }),
            "binding_unavailable");
  EXPECT_FALSE(ran);
  EXPECT_EQ(permissions->windowFailure(reported, running),
            Failure("binding_unavailable", std::nullopt, 2));
  EXPECT_EQ(status(), authorized(3));
  EXPECT_EQ(permissions->execution("act").whileCurrent([] { return std::string("fresh"); }),
            "fresh");
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(SessionPermissionsTest, WindowFailureHandlingErrorsKeepTheCompletedSteps) {
  started({});
  const Failure reported("screen_recording_permission_required", std::nullopt, 3);
  const Failure other("window_unavailable", std::nullopt, 1);
  stopReason = "session_stopped";
  EXPECT_EQ(permissions->windowFailure(other, std::nullopt), other);
  EXPECT_EQ(permissions->windowFailure(reported, std::nullopt),
            Failure("session_stopped", std::nullopt, 3));
  stopReason.reset();
  brokenLive = true;
  EXPECT_EQ(permissions->windowFailure(reported, std::nullopt),
            Failure("internal_error", std::nullopt, 3));
  EXPECT_EQ(cleared, 0);
}

TEST_F(SessionPermissionsTest, StoppedPermissionsHandOutNoTokens) {
  started({});
  const SessionPermissions::Execution earlier = permissions->execution();
  permissions->stop();
  EXPECT_EQ(failureCode([&] { (void)permissions->execution(); }), "cancelled");
  EXPECT_EQ(earlier.whileCurrent([] { return 1; }), 1) << "a stop does not refuse running work";
}

// --- The long poll ----------------------------------------------------------------------

class AfterRevisionRangeTest : public SessionPermissionsTest,
                               public testing::WithParamInterface<int64_t> {};

TEST_P(AfterRevisionRangeTest, OutsideOneToTheRevisionIsInvalid) {
  started({});
  lose({"screen_recording"});  // revision 2
  EXPECT_EQ(failureCode([&] {
              permissions->respond(accessRequest("a", "access_status", GetParam()), sent.send(), 1);
            }),
            "invalid_request");
  EXPECT_TRUE(sent.bodies().empty());
}

INSTANTIATE_TEST_SUITE_P(Revisions, AfterRevisionRangeTest, testing::Values(0, -1, 3, 100));

TEST_F(SessionPermissionsTest, OlderRevisionOrNoneIsAnsweredAtOnce) {
  started({});
  lose({"screen_recording"});
  permissions->respond(accessRequest("old", "access_status", 1), sent.send(), 1);
  permissions->respond(accessRequest("plain"), sent.send(), 1);
  const Json result = needs(2, {"screen_recording"});
  EXPECT_EQ(sent.bodies(), (std::vector<Json>{replyTo("old", result), replyTo("plain", result)}));
}

TEST_F(SessionPermissionsTest, CurrentRevisionWaitsForTheNextChange) {
  started({"screen_recording"});
  monitor();
  permissions->respond(accessRequest("one", "access_status", 1), sent.send(), 1);
  permissions->respond(accessRequest("two", "access_status", 1), sent.send(), 2);
  EXPECT_TRUE(sent.bodies().empty());
  fake.setMissing({});
  clock.advance(1s);  // the recheck sees the grant
  EXPECT_EQ(sent.bodies(), (std::vector<Json>{replyTo("one", authorized(2)),
                                              replyTo("two", authorized(2))}));
}

TEST_F(SessionPermissionsTest, SecondParkFromOneLinkAnswersTheFirstUnchanged) {
  started({});
  permissions->respond(accessRequest("first", "access_status", 1), sent.send(), 1);
  permissions->respond(accessRequest("second", "access_status", 1), sent.send(), 1);
  EXPECT_EQ(sent.bodies(), std::vector<Json>{replyTo("first", authorized(1))});
  lose({"accessibility"});
  EXPECT_EQ(sent.bodies(), (std::vector<Json>{replyTo("first", authorized(1)),
                                              replyTo("second", needs(2, {"accessibility"}))}));
}

TEST_F(SessionPermissionsTest, DroppedAndClosedPollsAreNeverAnswered) {
  started({});
  permissions->respond(accessRequest("dropped", "access_status", 1), sent.send(), 1);
  permissions->respond(accessRequest("kept", "access_status", 1), sent.send(), 2);
  permissions->dropWatch(1);
  lose({"accessibility"});
  EXPECT_EQ(sent.bodies(), std::vector<Json>{replyTo("kept", needs(2, {"accessibility"}))});

  permissions->respond(accessRequest("closed", "access_status", 2), sent.send(), 2);
  permissions->close();
  fake.setMissing({});
  clock.advance(10s);
  EXPECT_EQ(sent.bodies().size(), 1u);
  EXPECT_EQ(failureCode([&] { (void)permissions->execution(); }), "needs_system_permission");
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

// --- The recheck timer ------------------------------------------------------------------

TEST_F(SessionPermissionsTest, RechecksAfterOneSecondThenEveryTwo) {
  started({"accessibility"});
  monitor();
  const int reads = fake.missingReads();
  clock.advance(999ms);
  EXPECT_EQ(fake.missingReads(), reads);
  clock.advance(1ms);
  EXPECT_EQ(fake.missingReads(), reads + 1);
  clock.advance(1999ms);
  EXPECT_EQ(fake.missingReads(), reads + 1);
  clock.advance(1ms);
  EXPECT_EQ(fake.missingReads(), reads + 2);
  monitor();  // no second timer
  EXPECT_EQ(clock.pendingTimers(), 1u);
  clock.advance(2s);
  EXPECT_EQ(fake.missingReads(), reads + 3);
}

TEST_F(SessionPermissionsTest, MissingFromTheStartExpiresThreeHundredSecondsAfterTheFirstRead) {
  started({"accessibility"});
  monitor();
  clock.advance(299s);
  EXPECT_TRUE(endedCodes().empty());
  clock.advance(2s);
  EXPECT_EQ(endedCodes(), Names{"permissions_expired"});
  EXPECT_EQ(clock.pendingTimers(), 0u);
  clock.advance(10s);
  EXPECT_EQ(endedCodes(), Names{"permissions_expired"});
}

TEST_F(SessionPermissionsTest, LossExpiresThreeHundredSecondsAfterItWasSeen) {
  started({});
  clock.advance(100s);
  lose({"screen_recording"});
  clock.advance(299s);
  EXPECT_TRUE(endedCodes().empty());
  clock.advance(2s);
  EXPECT_EQ(endedCodes(), Names{"permissions_expired"});
}

TEST_F(SessionPermissionsTest, FailingLiveCheckEndsTheRunFromTheTimer) {
  started({"accessibility"});
  monitor();
  stopReason = "local_stop";
  clock.advance(1s);
  EXPECT_EQ(endedCodes(), Names{"local_stop"});
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

// --- "recheck_access" -------------------------------------------------------------------

struct RecheckCase {
  const char* name;
  Names atStart;
  // Applied before the recheck under test.
  std::function<void(SessionPermissionsTest&)> before;
  Names ownView;
  std::optional<PermissionGrants> fresh;
  std::string failure;  // empty when the recheck is answered
  Json after;
  Names ended;
};

void PrintTo(const RecheckCase& c, std::ostream* os) { *os << c.name; }

class RecheckTest : public SessionPermissionsTest,
                    public testing::WithParamInterface<RecheckCase> {};

TEST_P(RecheckTest, DecidesFromOwnViewAndFreshProbe) {
  const RecheckCase& c = GetParam();
  started(c.atStart);
  if (c.before) c.before(*this);
  fake.setMissing(c.ownView);
  fake.setFresh(c.fresh);
  EXPECT_EQ(failureCode([&] {
              permissions->respond(accessRequest("r", "recheck_access"), sent.send(), 1);
            }),
            c.failure);
  EXPECT_EQ(status(), c.after);
  if (c.failure.empty()) {
    EXPECT_EQ(sent.bodies().back(), replyTo("r", c.after));
  } else {
    EXPECT_TRUE(sent.bodies().empty());
  }
  EXPECT_EQ(endedCodes(), c.ended);
}

const PermissionGrants bothGranted{true, true};
const PermissionGrants onlyAccessibility{true, false};
const PermissionGrants onlyScreen{false, true};

// A loss that only the fresh probe saw: screen recording, at revision 2.
void freshOnlyLoss(SessionPermissionsTest& test) {
  test.fake.setMissing({});
  test.fake.setFresh(onlyAccessibility);
  test.permissions->respond(accessRequest("seen", "recheck_access"), [](std::string) {}, 9);
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, RecheckTest,
    testing::Values(
        RecheckCase{"GrantVisibleOnlyToFreshProcess", {"screen_recording"}, {},
                    {"screen_recording"}, bothGranted, "restart_required",
                    needs(1, {"screen_recording"}), {"restart_required"}},
        RecheckCase{"AccessibilityBackScreenGrantedFresh", {"accessibility", "screen_recording"},
                    {}, {"screen_recording"}, bothGranted, "restart_required",
                    needs(1, {"accessibility", "screen_recording"}), {"restart_required"}},
        RecheckCase{"FreshProcessLacksScreenToo", {"screen_recording"}, {}, {"screen_recording"},
                    onlyAccessibility, "", needs(1, {"screen_recording"}), {}},
        RecheckCase{"FreshProbeSilent", {"screen_recording"}, {}, {"screen_recording"},
                    std::nullopt, "", needs(1, {"screen_recording"}), {}},
        RecheckCase{"OwnViewShrinks", {"accessibility", "screen_recording"}, {},
                    {"accessibility"}, bothGranted, "", needs(2, {"accessibility"}), {}},
        RecheckCase{"EverythingBack", {"accessibility"}, {}, {}, std::nullopt, "", authorized(2),
                    {}},
        RecheckCase{"PastTheDeadline", {"accessibility"},
                    [](SessionPermissionsTest& test) { test.clock.advance(300s); },
                    {}, std::nullopt, "permissions_expired", needs(1, {"accessibility"}),
                    {"permissions_expired"}},
        RecheckCase{"FreshProbeFindsALoss", {}, {}, {}, onlyAccessibility, "",
                    needs(2, {"screen_recording"}), {}},
        RecheckCase{"FreshOnlyLossKeptWhileProbeSilent", {}, freshOnlyLoss, {}, std::nullopt, "",
                    needs(2, {"screen_recording"}), {}},
        RecheckCase{"FreshOnlyLossRecoversWhenProbeAgrees", {}, freshOnlyLoss, {}, bothGranted,
                    "", authorized(3), {}},
        RecheckCase{"FreshOnlyLossTurnsToAccessibility", {}, freshOnlyLoss, {}, onlyScreen, "",
                    needs(3, {"accessibility"}), {}},
        // Once the fresh probe has agreed, the agent's own view alone decides.
        RecheckCase{"FreshAgreementIsNotAskedAgain", {},
                    [](SessionPermissionsTest& test) {
                      freshOnlyLoss(test);
                      test.fake.setMissing({"accessibility"});
                      test.fake.setFresh(bothGranted);
                      test.permissions->respond(accessRequest("mixed", "recheck_access"),
                                                [](std::string) {}, 9);
                    },
                    {}, std::nullopt, "", authorized(4), {}}),
    [](const testing::TestParamInfo<RecheckCase>& info) { return std::string(info.param.name); });

TEST_F(SessionPermissionsTest, LossFoundByTheFreshProbeClearsBindingsAndStartsTheTimer) {
  started({});
  fake.setFresh(onlyAccessibility);
  permissions->respond(accessRequest("r", "recheck_access"), sent.send(), 1);
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(clock.pendingTimers(), 1u);
  EXPECT_EQ(failureCode([&] { (void)permissions->execution("act"); }),
            "screen_recording_permission_required");
}

// --- The socket lock --------------------------------------------------------------------

TEST_F(SessionPermissionsTest, LossWaitsForTheBodyInProgress) {
  started({});
  const SessionPermissions::Execution token = permissions->execution("act");
  platform::Semaphore inBody;
  platform::Semaphore release;
  platform::Semaphore lossProbed;
  std::atomic<int> clearedInBody{-1};

  std::thread work([&] {
    const int value = token.whileCurrent([&] {
      inBody.signal();
      (void)lossProbed.wait();
      // The loss is read; it must not be stored before this body ends.
      std::this_thread::sleep_for(20ms);
      clearedInBody = cleared.load();
      (void)release.wait();
      return 5;
    });
    EXPECT_EQ(value, 5);
  });
  (void)inBody.wait();
  fake.onMissingRead = [&] { lossProbed.signal(); };
  fake.setMissing({"screen_recording"});
  std::thread watchdog([&] { EXPECT_FALSE(permissions->checkLocalAccess()); });
  while (clearedInBody < 0) std::this_thread::yield();
  EXPECT_EQ(clearedInBody, 0);
  release.signal();
  work.join();
  watchdog.join();
  fake.onMissingRead = nullptr;
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(status(), needs(2, {"screen_recording"}));
  EXPECT_EQ(failureCode([&] { token.whileCurrent([] {}); }),
            "screen_recording_permission_required");
}

#ifndef NDEBUG
TEST_F(SessionPermissionsTest, ReenteringTheSocketLockIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  started({});
  const SessionPermissions::Execution token = permissions->execution();
  EXPECT_DEATH(token.whileCurrent([&] { token.whileCurrent([] {}); }), "not re-entrant");
  EXPECT_DEATH(token.whileCurrent([&] { (void)permissions->execution(); }),
               "inside whileCurrent");
}
#endif

}  // namespace
}  // namespace velm::link
