#include "computer-use/common/admission.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "computer-use/common/failure.hpp"
#include "tests/support/failure_code.hpp"

namespace velm::link {
namespace {

using platform::Json;

using tests::failureCode;

struct StateCase {
  const char* name;
  std::function<void(Admission&)> steps;
  Json status;
  std::optional<std::string> reason;
  bool locallyStopped;
  bool terminating;
  bool idle;
  bool needsAccessCheck;
  int callbacks;
};

class AdmissionStateTest : public testing::TestWithParam<StateCase> {};

TEST_P(AdmissionStateTest, ReportsTheRecordedState) {
  const StateCase& c = GetParam();
  Admission admission;
  int callbacks = 0;
  admission.whenStopped([&] { ++callbacks; });
  c.steps(admission);
  EXPECT_EQ(admission.status(), c.status);
  EXPECT_EQ(admission.stopReason(), c.reason);
  EXPECT_EQ(admission.locallyStopped(), c.locallyStopped);
  EXPECT_EQ(admission.terminating(), c.terminating);
  EXPECT_EQ(admission.idle(), c.idle);
  EXPECT_EQ(admission.needsAccessCheck(), c.needsAccessCheck);
  EXPECT_EQ(callbacks, c.callbacks);
}

const Json running = {{"stop", "running"}};
Json cancelRequested(const char* reason) { return {{"stop", "cancel_requested"}, {"reason", reason}}; }
Json stopConfirmed(const char* reason) { return {{"stop", "stop_confirmed"}, {"reason", reason}}; }

INSTANTIATE_TEST_SUITE_P(
    States, AdmissionStateTest,
    testing::Values(
        StateCase{"Fresh", [](Admission&) {}, running, std::nullopt, false, false, true, false, 0},
        StateCase{"RequestInFlight", [](Admission& a) { a.begin(); }, running, std::nullopt, false,
                  false, false, true, 0},
        StateCase{"BindingOnly", [](Admission& a) { a.updateBindings(true); }, running,
                  std::nullopt, false, false, false, true, 0},
        StateCase{"FinishWithoutBeginStaysAtZero",
                  [](Admission& a) {
                    a.finish();
                    a.finish();
                    a.begin();
                    a.stop("session_stopped");
                  },
                  cancelRequested("session_stopped"), "session_stopped", false, false, false,
                  false, 1},
        StateCase{"StoppedWithRequestInFlight",
                  [](Admission& a) {
                    a.begin();
                    a.stop("console_unavailable");
                  },
                  cancelRequested("console_unavailable"), "console_unavailable", true, false,
                  false, false, 1},
        StateCase{"ConfirmedOnceTheRequestFinishes",
                  [](Admission& a) {
                    a.begin();
                    a.stop("console_unavailable");
                    a.finish(std::nullopt);
                  },
                  stopConfirmed("console_unavailable"), "console_unavailable", true, false, true,
                  false, 1},
        StateCase{"FinishKeepsTheBindingItReports",
                  [](Admission& a) {
                    a.begin();
                    a.stop("screen_covered");
                    a.finish(true);
                  },
                  cancelRequested("screen_covered"), "screen_covered", true, false, false, false,
                  1},
        StateCase{"BindingSetAgainAfterConfirmation",
                  [](Admission& a) {
                    a.stop("local_stop");
                    a.updateBindings(true);
                  },
                  cancelRequested("local_stop"), "local_stop", true, false, false, false, 1},
        StateCase{"FirstReasonWinsAndTerminateStillMarksExiting",
                  [](Admission& a) {
                    a.stop("local_stop");
                    a.terminate("session_stopped");
                  },
                  stopConfirmed("local_stop"), "local_stop", true, true, true, false, 1},
        StateCase{"TerminateDefaultsToSessionStopped", [](Admission& a) { a.terminate(); },
                  stopConfirmed("session_stopped"), "session_stopped", false, true, true, false,
                  1},
        StateCase{"StopDoesNotMarkExiting", [](Admission& a) { a.stop("connection_closed"); },
                  stopConfirmed("connection_closed"), "connection_closed", false, false, true,
                  false, 1},
        StateCase{"PermissionsExpiredIsNotALocalStop",
                  [](Admission& a) { a.terminate("permissions_expired"); },
                  stopConfirmed("permissions_expired"), "permissions_expired", false, true, true,
                  false, 1}),
    [](const testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST(AdmissionTest, StopReturnsTheStatusJustAfterTheStop) {
  Admission admission;
  admission.begin();
  EXPECT_EQ(admission.stop("local_stop"), cancelRequested("local_stop"));
  admission.finish();
  EXPECT_EQ(admission.stop("session_stopped"), stopConfirmed("local_stop"));
}

TEST(AdmissionTest, BeginAndCheckFailWithTheReasonAndCountNothing) {
  Admission admission;
  EXPECT_EQ(failureCode([&] { admission.check(); }), "");
  admission.stop("console_unavailable");
  EXPECT_EQ(failureCode([&] { admission.begin(); }), "console_unavailable");
  EXPECT_EQ(failureCode([&] { admission.check(); }), "console_unavailable");
  // A refused begin counted nothing, so the stop is confirmed at once.
  EXPECT_EQ(admission.status(), stopConfirmed("console_unavailable"));
}

TEST(AdmissionTest, CallbackRegisteredAfterTheStopRunsAtOnceAndReplacesTheEarlierOne) {
  Admission admission;
  int first = 0;
  int second = 0;
  admission.whenStopped([&] { ++first; });
  admission.whenStopped([&] { ++second; });
  admission.stop("local_stop");
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  int late = 0;
  admission.whenStopped([&] { ++late; });
  EXPECT_EQ(late, 1);
  admission.terminate();
  EXPECT_EQ(late, 1);
}

TEST(AdmissionTest, CallbackAndCheckRunOutsideTheLock) {
  Admission admission;
  std::optional<std::string> seen;
  admission.whenStopped([&] { seen = admission.stopReason(); });
  admission.begin();
  // Would deadlock if the lock were still held while the check ran.
  admission.checkAccessWhileInUse([&] { EXPECT_TRUE(admission.needsAccessCheck()); });
  admission.stop("screen_covered");
  EXPECT_EQ(seen, "screen_covered");
}

TEST(AdmissionTest, AccessCheckRunsOnlyWhileInUseAndSwallowsOnlySecurityPrompts) {
  int runs = 0;
  auto failWith = [&](const char* code) {
    return [&runs, code] {
      ++runs;
      throw Failure(code);
    };
  };

  Admission idle;
  EXPECT_EQ(failureCode([&] { idle.checkAccessWhileInUse(failWith("screen_covered")); }), "");
  EXPECT_EQ(runs, 0);

  Admission busy;
  busy.begin();
  EXPECT_EQ(failureCode([&] { busy.checkAccessWhileInUse(failWith("security_prompt_active")); }),
            "");
  EXPECT_EQ(failureCode([&] { busy.checkAccessWhileInUse(failWith("screen_covered")); }),
            "screen_covered");
  EXPECT_EQ(runs, 2);
  EXPECT_THROW(busy.checkAccessWhileInUse([] { throw std::runtime_error("other"); }),
               std::runtime_error);

  Admission bound;
  bound.updateBindings(true);
  EXPECT_EQ(failureCode([&] { bound.checkAccessWhileInUse(failWith("console_unavailable")); }),
            "console_unavailable");

  Admission stopped;
  stopped.begin();
  stopped.stop("local_stop");
  runs = 0;
  EXPECT_EQ(failureCode([&] { stopped.checkAccessWhileInUse(failWith("screen_covered")); }), "");
  EXPECT_EQ(runs, 0);
}

TEST(AdmissionTest, ManyThreadsStoppingAtOnceRunTheCallbackExactlyOnce) {
  constexpr int threadCount = 16;
  for (int round = 0; round < 20; ++round) {
    Admission admission;
    std::atomic<int> callbacks{0};
    admission.whenStopped([&] { callbacks.fetch_add(1); });
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::vector<std::string> reasons(threadCount);
    for (int i = 0; i < threadCount; ++i) {
      threads.emplace_back([&, i] {
        while (!go.load()) std::this_thread::yield();
        bool began = true;
        try {
          admission.begin();
        } catch (const Failure&) {
          began = false;
        }
        std::string reason = "reason_" + std::to_string(i);
        if (i % 2 == 0) {
          reasons[i] = admission.stop(reason).value("reason", "");
        } else {
          admission.terminate(reason);
          reasons[i] = admission.stopReason().value_or("");
        }
        if (began) admission.finish();
      });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(callbacks.load(), 1);
    std::string winner = admission.stopReason().value_or("");
    EXPECT_THAT(reasons, testing::Each(winner));
    EXPECT_EQ(admission.status(), stopConfirmed(winner.c_str()));
    EXPECT_TRUE(admission.terminating());
  }
}

}  // namespace
}  // namespace velm::link
