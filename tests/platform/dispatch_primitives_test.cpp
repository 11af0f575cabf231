#include <pthread.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.hpp"

namespace velm::platform {
namespace {

using std::chrono::milliseconds;

TimePoint soon() { return UptimeClock::now() + milliseconds(20); }
TimePoint safetyDeadline() { return UptimeClock::now() + std::chrono::seconds(20); }

TEST(Group, WaitTimesOutWhileWorkIsOutstandingAndSucceedsOnceItLeft) {
  Group group;
  EXPECT_TRUE(group.wait(UptimeClock::now()));
  group.enter();
  group.enter();
  EXPECT_FALSE(group.wait(UptimeClock::now()));
  EXPECT_FALSE(group.wait(soon()));
  group.leave();
  EXPECT_FALSE(group.wait(UptimeClock::now()));
  Queue::global(QualityOfService::utility).async([&] { group.leave(); });
  EXPECT_TRUE(group.wait(safetyDeadline()));
}

TEST(Group, NotifyRunsOnItsQueueOnceTheCountIsZero) {
  auto queue = Queue::serial("test.group");
  Group group;
  Semaphore notified;
  std::atomic<bool> early{true};
  std::atomic<bool> onQueue{false};
  std::atomic<bool> left{false};
  group.enter();
  group.notify(*queue, [&] {
    early = !left;
    onQueue = queue->isCurrent();
    notified.signal();
  });
  queue->sync([] {});
  EXPECT_FALSE(notified.wait(UptimeClock::now()));
  left = true;
  group.leave();
  ASSERT_TRUE(notified.wait(safetyDeadline()));
  EXPECT_FALSE(early);
  EXPECT_TRUE(onQueue);
  // With nothing outstanding, a notification is posted at once.
  group.notify(*queue, [&] { notified.signal(); });
  EXPECT_TRUE(notified.wait(safetyDeadline()));
}

TEST(Semaphore, WaitTakesWhatWasSignalledAndTimesOutOtherwise) {
  Semaphore semaphore(1);
  EXPECT_TRUE(semaphore.wait(UptimeClock::now()));
  EXPECT_FALSE(semaphore.wait(UptimeClock::now()));
  const TimePoint deadline = soon();
  EXPECT_FALSE(semaphore.wait(deadline));
  EXPECT_GE(UptimeClock::now(), deadline);
  semaphore.signal();
  semaphore.signal();
  EXPECT_TRUE(semaphore.wait());
  EXPECT_TRUE(semaphore.wait(UptimeClock::now()));
  Queue::global(QualityOfService::utility).async([&] { semaphore.signal(); });
  EXPECT_TRUE(semaphore.wait(safetyDeadline()));
}

TEST(StartThread, RunsWorkOnAThreadWithAtLeastTheRequestedStack) {
  // Above the default 8 MiB, so only the requested size can satisfy it (glibc may hand out
  // a cached stack somewhat larger than asked for).
  constexpr size_t kStack = 16 * 1024 * 1024 + 123;
  Semaphore done;
  std::atomic<size_t> stack{0};
  std::atomic<bool> detached{false};
  startThread("velm.test.stack", kStack, [&] {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      size_t size = 0;
      int state = 0;
      pthread_attr_getstacksize(&attributes, &size);
      pthread_attr_getdetachstate(&attributes, &state);
      stack = size;
      detached = state == PTHREAD_CREATE_DETACHED;
      pthread_attr_destroy(&attributes);
    }
    done.signal();
  });
  ASSERT_TRUE(done.wait(safetyDeadline()));
  EXPECT_GE(stack.load(), kStack);
  EXPECT_TRUE(detached);
}

TEST(UuidString, IsRandomVersionFourInUpperCase) {
  const std::regex format("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::string uuid = uuidString();
    EXPECT_TRUE(std::regex_match(uuid, format)) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(UptimeClock, SecondsAndBackSaturateInsteadOfOverflowing) {
  struct Case {
    double uptime;
    TimePoint expected;
  };
  const Case cases[] = {
      {0.0, TimePoint()},
      {1.5, TimePoint(milliseconds(1500))},
      {-2.25, TimePoint(-milliseconds(2250))},
      {1e300, TimePoint::max()},
      {std::numeric_limits<double>::infinity(), TimePoint::max()},
      {-std::numeric_limits<double>::infinity(), TimePoint::min()},
      {std::nan(""), TimePoint::min()},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(fromSeconds(each.uptime), each.expected) << each.uptime;
  }
  EXPECT_DOUBLE_EQ(seconds(TimePoint(milliseconds(2500))), 2.5);
  const TimePoint now = UptimeClock::now();
  EXPECT_LE(std::abs(seconds(fromSeconds(seconds(now))) - seconds(now)), 1e-6);
}

TEST(SystemClock, SleepForWaitsAtLeastTheDuration) {
  const TimePoint before = systemClock().now();
  systemClock().sleepFor(milliseconds(2));
  EXPECT_GE(systemClock().now() - before, milliseconds(2));
}

}  // namespace
}  // namespace velm::platform
