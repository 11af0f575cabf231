#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::platform {
namespace {

constexpr Duration kSafetyNet = std::chrono::seconds(20);

TimePoint safetyDeadline() { return UptimeClock::now() + kSafetyNet; }

// Records the order items ran in, from any thread.
class Log {
 public:
  void add(int value) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    values_.push_back(value);
  }
  std::vector<int> values() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return values_;
  }

 private:
  mutable Mutex mutex_;
  std::vector<int> values_ GUARDED_BY(mutex_);
};

TEST(SerialQueue, RunsItemsInOrderOneAtATime) {
  auto queue = Queue::serial("test.order");
  Log log;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  constexpr int kItems = 200;
  for (int i = 0; i < kItems; ++i) {
    queue->async([&, i] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      log.add(i);
      inside.fetch_sub(1);
    });
  }
  queue->sync([] {});
  std::vector<int> expected(kItems);
  for (int i = 0; i < kItems; ++i) expected[static_cast<size_t>(i)] = i;
  EXPECT_EQ(log.values(), expected);
  EXPECT_FALSE(overlapped);
}

TEST(SerialQueue, QueuedItemsKeepTheQueueAlive) {
  Semaphore ran;
  std::weak_ptr<Queue> watched;
  std::atomic<bool> wasCurrent{false};
  {
    auto queue = Queue::serial("test.alive");
    watched = queue;
    Queue* raw = queue.get();
    queue->async([&ran, &wasCurrent, raw] {
      wasCurrent = raw->isCurrent();
      ran.signal();
    });
  }
  ASSERT_TRUE(ran.wait(safetyDeadline()));
  EXPECT_TRUE(wasCurrent);
  // The queue goes once its drain finishes; wait for that rather than for a set time.
  while (!watched.expired()) std::this_thread::yield();
}

TEST(SerialQueue, SyncRunsOnTheQueueAndPassesOnWhatItThrows) {
  auto queue = Queue::serial("test.sync");
  EXPECT_FALSE(queue->isCurrent());
  bool onQueue = false;
  queue->sync([&] { onQueue = queue->isCurrent(); });
  EXPECT_TRUE(onQueue);
  EXPECT_THROW(queue->sync([] { throw std::runtime_error("from the queue"); }),
               std::runtime_error);
  // The queue still works after an item threw into sync().
  int value = 0;
  queue->sync([&] { value = 7; });
  EXPECT_EQ(value, 7);
}

TEST(SerialQueue, SyncFromAnItemOntoAnotherQueueRunsThereAndReturns) {
  auto outer = Queue::serial("test.outer");
  auto inner = Queue::serial("test.inner");
  std::atomic<bool> innerCurrent{false};
  std::atomic<bool> outerCurrentInside{true};
  std::atomic<bool> outerCurrentAfter{false};
  Semaphore done;
  outer->async([&] {
    inner->sync([&] {
      innerCurrent = inner->isCurrent();
      outerCurrentInside = outer->isCurrent();
    });
    outerCurrentAfter = outer->isCurrent();
    done.signal();
  });
  ASSERT_TRUE(done.wait(safetyDeadline()));
  EXPECT_TRUE(innerCurrent);
  EXPECT_FALSE(outerCurrentInside);
  EXPECT_TRUE(outerCurrentAfter);
}

TEST(GlobalQueue, DoesNotStarveWhenEveryItemBlocks) {
  // More blocked items than any fixed pool would hold: all must be running at once.
  constexpr int kBlockers = 64;
  Queue& global = Queue::global(QualityOfService::userInitiated);
  Group started;
  Group finished;
  Semaphore release;
  for (int i = 0; i < kBlockers; ++i) {
    started.enter();
    finished.enter();
    global.async([&] {
      started.leave();
      (void)release.wait();
      finished.leave();
    });
  }
  const bool allRunning = started.wait(safetyDeadline());
  for (int i = 0; i < kBlockers; ++i) release.signal();
  EXPECT_TRUE(allRunning);
  EXPECT_TRUE(finished.wait(safetyDeadline()));
}

TEST(GlobalQueue, SyncRunsOnTheGlobalQueue) {
  Queue& global = Queue::global(QualityOfService::utility);
  bool current = false;
  global.sync([&] { current = global.isCurrent(); });
  EXPECT_TRUE(current);
  EXPECT_FALSE(global.isCurrent());
  EXPECT_FALSE(Queue::global(QualityOfService::background).isCurrent());
}

TEST(MainQueue, RunMainRunsItemsInOrderOnItsThreadUntilStopMain) {
  Log log;
  std::atomic<bool> onRunner{true};
  Queue::main().async([&] { log.add(1); });
  Queue::main().async([&] { log.add(2); });
  std::thread runner([] { runMain(); });
  const std::thread::id expectedRunner = runner.get_id();
  bool current = false;
  Queue::main().sync([&] {
    current = Queue::main().isCurrent();
    if (std::this_thread::get_id() != expectedRunner) onRunner = false;
    log.add(3);
  });
  EXPECT_TRUE(current);
  EXPECT_FALSE(Queue::main().isCurrent());
  stopMain();
  runner.join();
  EXPECT_TRUE(onRunner);
  EXPECT_EQ(log.values(), (std::vector<int>{1, 2, 3}));
}

TEST(MainQueue, StopMainFromAnItemEndsRunMainAfterThatItem) {
  Log log;
  Queue::main().async([&] {
    log.add(1);
    stopMain();
    log.add(2);
  });
  runMain();
  EXPECT_EQ(log.values(), (std::vector<int>{1, 2}));
  // An item posted after the stop waits for the next runMain().
  Queue::main().async([&] {
    log.add(3);
    stopMain();
  });
  runMain();
  EXPECT_EQ(log.values(), (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace velm::platform
