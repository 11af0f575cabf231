#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.hpp"

namespace velm::platform {
namespace {

constexpr Duration kSafetyNet = std::chrono::seconds(20);
constexpr Duration kMillisecond = std::chrono::milliseconds(1);

TimePoint safetyDeadline() { return UptimeClock::now() + kSafetyNet; }

TEST(SystemTimers, OneShotRunsOnceOnItsQueueAfterItsDeadline) {
  auto queue = Queue::serial("test.timer.once");
  Semaphore fired;
  std::atomic<int> runs{0};
  std::atomic<bool> onQueue{false};
  std::atomic<bool> notEarly{false};
  const TimePoint deadline = systemTimers().now() + 2 * kMillisecond;
  auto timer = systemTimers().schedule(*queue, deadline, std::nullopt, Duration::zero(), [&] {
    onQueue = queue->isCurrent();
    notEarly = UptimeClock::now() >= deadline;
    ++runs;
    fired.signal();
  });
  ASSERT_TRUE(fired.wait(safetyDeadline()));
  EXPECT_TRUE(onQueue);
  EXPECT_TRUE(notEarly);
  // Nothing more is on its way: a second firing would be posted before this flush.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  queue->sync([] {});
  EXPECT_EQ(runs, 1);
}

// Cancels a busy 1 ms repeating timer while its handler is likely running and checks that
// no handler starts or is still running once cancel() has returned.
void expectNoHandlerAfterCancel(Queue& queue, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    std::atomic<bool> cancelReturned{false};
    std::atomic<bool> ranAfterCancel{false};
    std::atomic<int> runs{0};
    auto timer = systemTimers().schedule(queue, systemTimers().now(), kMillisecond,
                                         Duration::zero(), [&] {
                                           if (cancelReturned) ranAfterCancel = true;
                                           ++runs;
                                           std::this_thread::sleep_for(
                                               std::chrono::microseconds(300));
                                           if (cancelReturned) ranAfterCancel = true;
                                         });
    while (runs < 2) std::this_thread::yield();
    // A second canceller on another thread contends with the first; both must wait.
    std::thread other([&] { timer->cancel(); });
    timer->cancel();
    cancelReturned = true;
    other.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    EXPECT_FALSE(ranAfterCancel) << "round " << round;
  }
}

TEST(SystemTimers, NoHandlerRunsAfterCancelReturnsOnASerialQueue) {
  auto queue = Queue::serial("test.timer.cancel");
  expectNoHandlerAfterCancel(*queue, 20);
}

TEST(SystemTimers, NoHandlerRunsAfterCancelReturnsOnAGlobalQueue) {
  expectNoHandlerAfterCancel(Queue::global(QualityOfService::userInitiated), 20);
}

TEST(SystemTimers, CancelFromItsOwnHandlerDoesNotWaitForItself) {
  auto queue = Queue::serial("test.timer.self");
  Semaphore cancelled;
  std::atomic<int> runs{0};
  std::shared_ptr<Timer> timer;
  Semaphore scheduled;
  queue->async([&] { (void)scheduled.wait(); });
  timer = systemTimers().schedule(*queue, systemTimers().now(), kMillisecond, Duration::zero(),
                                  [&] {
                                    ++runs;
                                    timer->cancel();
                                    cancelled.signal();
                                  });
  scheduled.signal();
  ASSERT_TRUE(cancelled.wait(safetyDeadline()));
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  queue->sync([] {});
  EXPECT_EQ(runs, 1);
}

TEST(SystemTimers, CancelFromAnotherItemOfTheTimersQueueReturns) {
  auto queue = Queue::serial("test.timer.queue");
  std::atomic<int> runs{0};
  auto timer = systemTimers().schedule(*queue, systemTimers().now(), kMillisecond,
                                       Duration::zero(), [&] { ++runs; });
  while (runs < 1) std::this_thread::yield();
  queue->sync([&] { timer->cancel(); });
  const int seen = runs;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  queue->sync([] {});
  EXPECT_EQ(runs, seen);
}

TEST(SystemTimers, DestroyingTheTimerStopsIt) {
  auto queue = Queue::serial("test.timer.drop");
  std::atomic<int> runs{0};
  auto timer = systemTimers().schedule(*queue, systemTimers().now(), kMillisecond,
                                       Duration::zero(), [&] { ++runs; });
  while (runs < 2) std::this_thread::yield();
  timer.reset();
  queue->sync([] {});
  const int seen = runs;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  queue->sync([] {});
  EXPECT_EQ(runs, seen);
}

TEST(SystemTimers, CancelLetsGoOfWhatTheHandlerHolds) {
  auto queue = Queue::serial("test.timer.release");
  auto owner = std::make_shared<int>(1);
  std::weak_ptr<int> watched = owner;
  auto timer = systemTimers().schedule(*queue, systemTimers().now() + std::chrono::hours(1),
                                       std::nullopt, Duration::zero(), [owner] {});
  owner.reset();
  EXPECT_FALSE(watched.expired());
  timer->cancel();
  EXPECT_TRUE(watched.expired());
}

TEST(SystemTimers, HandlerCanSyncOntoAnotherQueue) {
  auto timerQueue = Queue::serial("test.timer.from");
  auto other = Queue::serial("test.timer.to");
  Semaphore done;
  std::atomic<bool> ranOnOther{false};
  auto timer = systemTimers().schedule(*timerQueue, systemTimers().now(), std::nullopt,
                                       Duration::zero(), [&] {
                                         other->sync([&] { ranOnOther = other->isCurrent(); });
                                         done.signal();
                                       });
  ASSERT_TRUE(done.wait(safetyDeadline()));
  EXPECT_TRUE(ranOnOther);
}

}  // namespace
}  // namespace velm::platform
