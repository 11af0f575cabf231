#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.hpp"

extern char** environ;

namespace velm::platform {
namespace {

// Stop signals must be blocked in every thread of the process before the first thread
// starts, and this test program has run other tests (and started threads) by now. So each
// of these tests runs in a fresh copy of the program, where its first line comes first.
class StopSignals : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TimePoint safetyDeadline() { return UptimeClock::now() + std::chrono::seconds(20); }

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::_Exit(1);
}

int deliveriesThroughASource() {
  blockStopSignals();
  auto queue = Queue::serial("test.signals");
  Semaphore delivered;
  std::atomic<bool> onQueue{false};
  std::atomic<int> runs{0};
  auto source = SignalSource::make(SIGUSR1, *queue, [&] {
    onQueue = queue->isCurrent();
    ++runs;
    delivered.signal();
  });
  kill(getpid(), SIGUSR1);
  if (!delivered.wait(safetyDeadline())) fail("SIGUSR1 was not delivered");
  if (!onQueue) fail("the handler did not run on its queue");
  kill(getpid(), SIGUSR1);
  if (!delivered.wait(safetyDeadline())) fail("a second SIGUSR1 was not delivered");
  source->cancel();
  // Once cancelled, a signal stays pending and reaches no handler (nor kills the process).
  kill(getpid(), SIGUSR1);
  usleep(20000);
  queue->sync([] {});
  if (runs != 2) fail("a handler ran after cancel()");
  // A signal that arrived before anyone watched it waits, pending, for the first source.
  kill(getpid(), SIGTERM);
  Semaphore terminated;
  auto late = SignalSource::make(SIGTERM, Queue::global(QualityOfService::utility),
                                 [&] { terminated.signal(); });
  if (!terminated.wait(safetyDeadline())) fail("the pending SIGTERM was not delivered");
  return 0;
}

TEST_F(StopSignals, SignalSentToTheProcessReachesTheSourceHandlerUntilCancelled) {
  EXPECT_EXIT(std::_Exit(deliveriesThroughASource()), ::testing::ExitedWithCode(0), "");
}

// Spawns a shell that sends itself SIGTERM; returns the signal it died of, or 0.
int signalTheChildDiedOf(const posix_spawnattr_t* attributes) {
  char shell[] = "/bin/sh";
  char dashC[] = "-c";
  char script[] = "kill -TERM $$; exit 3";
  char* argv[] = {shell, dashC, script, nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, shell, nullptr, attributes, argv, environ) != 0) fail("posix_spawn");
  int status = 0;
  if (waitpid(child, &status, 0) != child) fail("waitpid");
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

int childrenStartWithStopSignalsUnblocked() {
  blockStopSignals();
  // Without help the child inherits the blocked mask and SIGTERM cannot end it.
  if (signalTheChildDiedOf(nullptr) != 0) fail("the blocked mask was not inherited");

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t mask;
  sigset_t defaults;
  childSignalMask(&mask);
  stopSignalSet(&defaults);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int spawned = signalTheChildDiedOf(&attributes);
  posix_spawnattr_destroy(&attributes);
  if (spawned != SIGTERM) fail("a spawned child still had SIGTERM blocked");

  const pid_t child = fork();
  if (child < 0) fail("fork");
  if (child == 0) {
    unblockStopSignalsInChild();
    execl("/bin/sh", "sh", "-c", "kill -TERM $$; exit 3", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) fail("waitpid");
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM) fail("a forked child kept SIGTERM blocked");
  // The parent itself keeps them blocked.
  sigset_t current;
  pthread_sigmask(SIG_BLOCK, nullptr, &current);
  if (sigismember(&current, SIGTERM) != 1) fail("the parent's mask changed");
  return 0;
}

TEST_F(StopSignals, ChildrenStartWithStopSignalsUnblocked) {
  EXPECT_EXIT(std::_Exit(childrenStartWithStopSignalsUnblocked()), ::testing::ExitedWithCode(0),
              "");
}

}  // namespace
}  // namespace velm::platform
