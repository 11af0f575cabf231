#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/manual_clock.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Records which handler ran and what the clock read meanwhile, from any thread.
class Firings {
 public:
  explicit Firings(const ManualClock& clock) : clock_(clock) {}
  Work record(std::string name) {
    return [this, name] {
      MutexLock lock(mutex_);
      names_.push_back(name);
      times_.push_back(clock_.now());
    };
  }
  std::vector<std::string> names() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return names_;
  }
  std::vector<TimePoint> times() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return times_;
  }

 private:
  const ManualClock& clock_;
  mutable Mutex mutex_;
  std::vector<std::string> names_ GUARDED_BY(mutex_);
  std::vector<TimePoint> times_ GUARDED_BY(mutex_);
};

class ManualClockTest : public ::testing::Test {
 protected:
  ManualClock clock_;
  const TimePoint start_ = clock_.now();
  Firings firings_{clock_};
  std::shared_ptr<Queue> queue_ = Queue::serial("test.manual");
};

TEST_F(ManualClockTest, RepeatingTimerFiresEveryIntervalFromThePreviousDeadline) {
  auto timer = clock_.schedule(*queue_, start_ + milliseconds(500), milliseconds(1000),
                               Duration::zero(), firings_.record("tick"));
  // One advance that crosses three deadlines runs all three before it returns.
  clock_.advance(milliseconds(3200));
  EXPECT_EQ(firings_.times(), (std::vector<TimePoint>{start_ + milliseconds(500),
                                                       start_ + milliseconds(1500),
                                                       start_ + milliseconds(2500)}));
  EXPECT_EQ(clock_.now(), start_ + milliseconds(3200));
  clock_.advance(milliseconds(300));
  EXPECT_EQ(firings_.times().back(), start_ + milliseconds(3500));
  EXPECT_EQ(clock_.pendingTimers(), 1u);
}

TEST_F(ManualClockTest, FiveSecondDeadlineFiresAtFiveSecondsWithoutWaiting) {
  auto timeout = clock_.schedule(*queue_, start_ + seconds(5), std::nullopt, Duration::zero(),
                                 firings_.record("timeout"));
  clock_.advance(milliseconds(4999));
  EXPECT_TRUE(firings_.names().empty());
  clock_.advance(milliseconds(1));
  EXPECT_EQ(firings_.times(), std::vector<TimePoint>{start_ + seconds(5)});
  EXPECT_EQ(clock_.pendingTimers(), 0u);
}

TEST_F(ManualClockTest, SleepingInSlicesRunsThroughAndFiresWhatFellDue) {
  auto timeout = clock_.schedule(*queue_, start_ + seconds(5), std::nullopt, Duration::zero(),
                                 firings_.record("timeout"));
  int slices = 0;
  while (clock_.now() < start_ + seconds(5)) {
    clock_.sleepFor(milliseconds(50));
    ++slices;
  }
  EXPECT_EQ(slices, 100);
  EXPECT_EQ(firings_.names(), std::vector<std::string>{"timeout"});
}

TEST_F(ManualClockTest, HandlersRunInDeadlineOrderAcrossQueues) {
  auto other = Queue::serial("test.manual.other");
  std::vector<std::shared_ptr<Timer>> timers;
  timers.push_back(clock_.schedule(*queue_, start_ + seconds(3), std::nullopt, Duration::zero(),
                                   firings_.record("three")));
  timers.push_back(clock_.schedule(*other, start_ + seconds(1), std::nullopt, Duration::zero(),
                                   firings_.record("one")));
  timers.push_back(clock_.schedule(Queue::global(QualityOfService::utility),
                                   start_ + milliseconds(2500), std::nullopt, Duration::zero(),
                                   firings_.record("two and a half")));
  timers.push_back(clock_.schedule(*other, start_ + seconds(1), seconds(1), Duration::zero(),
                                   firings_.record("every second")));
  clock_.advanceTo(start_ + seconds(3));
  EXPECT_EQ(firings_.names(),
            (std::vector<std::string>{"one", "every second", "every second", "two and a half",
                                      "three", "every second"}));
}

TEST_F(ManualClockTest, CancelledOrDestroyedTimersDoNotFire) {
  auto cancelled = clock_.schedule(*queue_, start_ + seconds(1), std::nullopt, Duration::zero(),
                                   firings_.record("cancelled"));
  auto dropped = clock_.schedule(*queue_, start_ + seconds(1), seconds(1), Duration::zero(),
                                 firings_.record("dropped"));
  auto kept = clock_.schedule(*queue_, start_ + seconds(2), std::nullopt, Duration::zero(),
                              firings_.record("kept"));
  cancelled->cancel();
  cancelled->cancel();
  dropped.reset();
  EXPECT_EQ(clock_.pendingTimers(), 1u);
  clock_.advance(seconds(5));
  EXPECT_EQ(firings_.names(), std::vector<std::string>{"kept"});
}

TEST_F(ManualClockTest, RepeatingTimerCancelledFromItsHandlerStopsWithinOneAdvance) {
  int runs = 0;
  std::shared_ptr<Timer> timer;
  timer = clock_.schedule(*queue_, start_ + seconds(1), seconds(1), Duration::zero(), [&] {
    if (++runs == 3) timer->cancel();
  });
  clock_.advance(seconds(10));
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(clock_.pendingTimers(), 0u);
}

TEST_F(ManualClockTest, DeadlineThatAlreadyPassedFiresAtTheNextAdvance) {
  auto late = clock_.schedule(*queue_, start_ - seconds(1), std::nullopt, Duration::zero(),
                              firings_.record("late"));
  clock_.advance(Duration::zero());
  EXPECT_EQ(firings_.times(), std::vector<TimePoint>{start_});
}

TEST_F(ManualClockTest, SleepingOnTheTimersOwnQueueDoesNotDeadlock) {
  // The handler cannot run while the queue is busy sleeping; it runs right after.
  auto timer = clock_.schedule(*queue_, start_ + milliseconds(100), std::nullopt,
                               Duration::zero(), firings_.record("after the sleep"));
  bool firedDuringSleep = true;
  queue_->sync([&] {
    clock_.sleepFor(milliseconds(200));
    firedDuringSleep = !firings_.names().empty();
  });
  queue_->sync([] {});
  EXPECT_FALSE(firedDuringSleep);
  EXPECT_EQ(firings_.names(), std::vector<std::string>{"after the sleep"});
}

TEST_F(ManualClockTest, NowIsSafeToReadFromOtherThreadsAndNeverGoesBack) {
  std::atomic<bool> stop{false};
  std::atomic<bool> wentBack{false};
  std::thread reader([&] {
    TimePoint last = clock_.now();
    while (!stop) {
      const TimePoint now = clock_.now();
      if (now < last) wentBack = true;
      last = now;
    }
  });
  auto timer = clock_.schedule(Queue::global(QualityOfService::utility), start_, milliseconds(7),
                               Duration::zero(), [] {});
  for (int i = 0; i < 200; ++i) clock_.advance(milliseconds(3));
  stop = true;
  reader.join();
  EXPECT_FALSE(wentBack);
  EXPECT_EQ(clock_.now(), start_ + milliseconds(600));
}

}  // namespace
}  // namespace velm::platform
