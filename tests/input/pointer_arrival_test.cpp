#include "computer-use/input/pointer_arrival.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "computer-use/common/failure.hpp"
#include "tests/support/failure_code.hpp"

namespace velm::input {
namespace {

using tests::failureCode;

// A clock that moves only when the wait sleeps.
struct Timeline {
  double now = 100;
  std::vector<double> sleeps;
  int liveCalls = 0;
  Uptime clock() {
    return [this] { return now; };
  }
  SleepSeconds sleep() {
    return [this](double seconds) {
      sleeps.push_back(seconds);
      now += seconds;
    };
  }
};

TEST(PointerArrivalTest, AnArrivalAlreadyDueReturnsAtOnce) {
  for (const double arrival : {99.0, 100.0}) {
    Timeline time;
    waitForPointerArrival(arrival, [&] { ++time.liveCalls; }, time.clock(), time.sleep());
    EXPECT_TRUE(time.sleeps.empty());
    EXPECT_EQ(time.liveCalls, 0);
  }
}

TEST(PointerArrivalTest, WaitsInSlicesUntilTheArrivalButNoLongerThanHalfASecond) {
  Timeline time;
  waitForPointerArrival(100.04, [&] { ++time.liveCalls; }, time.clock(), time.sleep());
  ASSERT_EQ(time.sleeps.size(), 3u);
  EXPECT_DOUBLE_EQ(time.sleeps[0], 0.016);
  EXPECT_DOUBLE_EQ(time.sleeps[1], 0.016);
  EXPECT_NEAR(time.sleeps[2], 0.008, 1e-9);
  EXPECT_EQ(time.liveCalls, 2) << "not after the slice that reached the arrival";

  Timeline far;
  waitForPointerArrival(102, [&] { ++far.liveCalls; }, far.clock(), far.sleep());
  EXPECT_NEAR(far.now, 100.5, 1e-9);
  for (const double slept : far.sleeps) EXPECT_LE(slept, 0.016);
}

TEST(PointerArrivalTest, ALiveFailureEndsTheWaitAfterOneSlice) {
  Timeline time;
  EXPECT_EQ(failureCode([&] {
              waitForPointerArrival(
                  101, [] { throw link::Failure("action_outcome_unknown"); }, time.clock(), time.sleep());
            }),
            "action_outcome_unknown");
  EXPECT_EQ(time.sleeps, std::vector<double>{0.016});
}

class PlannedPointer final : public PointerOverlayControlling {
 public:
  double arrival = 0;
  double until = 0;
  double approach(platform::Point, const std::string&, uint32_t, int32_t, const platform::Rect&,
                  double limit) override {
    until = limit;
    return arrival;
  }
  void show(const WindowInput::PointerFeedback&, const std::string&, uint32_t, int32_t,
            const platform::Rect&) override {}
  void hide(const std::string&) override {}
  void hideAll() override {}
};

TEST(PointerArrivalTest, ApproachAndWaitWaitsForThePlannedArrival) {
  Timeline time;
  PlannedPointer pointer;
  pointer.arrival = 100.1;
  approachAndWait(pointer, {5, 5}, "b1", 11, 501, {0, 0, 10, 10}, std::numeric_limits<double>::infinity(),
                  [] {}, time.clock(), time.sleep());
  EXPECT_NEAR(time.now, 100.1, 1e-9);
  EXPECT_EQ(pointer.until, std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace velm::input
