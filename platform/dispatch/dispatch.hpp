// The concurrency runtime: the uptime clock, serial and global queues, the main queue and
// its run loop, timers, signal sources, groups, semaphores, threads with a set stack size
// and UUID text. Code that waits or schedules takes a Clock and a TimerScheduler, so tests
// substitute the manual ones (manual_clock.hpp) and test a 5 s deadline in microseconds.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velm::platform {

// The monotonic system uptime (CLOCK_MONOTONIC), never wall-clock time.
using Duration = std::chrono::nanoseconds;
struct UptimeClock {
  using duration = Duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<UptimeClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};
using TimePoint = UptimeClock::time_point;

// A time point later than every real one.
constexpr TimePoint distantFuture() { return TimePoint::max(); }
// Uptime in seconds as a floating-point number, the unit of the window and input code.
double seconds(TimePoint point);
TimePoint fromSeconds(double uptime);

// The time source and sleeper that timed code is given.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  // Blocks the calling thread until `duration` has passed on this clock.
  virtual void sleepFor(Duration duration) = 0;
};
Clock& systemClock();

using Work = std::function<void()>;

enum class QualityOfService { userInteractive, userInitiated, utility, background };

// A dispatch queue: serial (one item at a time, in order) or one of the concurrent global
// queues. Items run on threads of the runtime; a serial queue never runs two at once.
class Queue {
 public:
  virtual ~Queue() = default;
  // A new serial queue. The queue lives while a reference or a queued item holds it.
  static std::shared_ptr<Queue> serial(std::string label);
  // The concurrent global queue of that quality of service; it grows a thread for every
  // item that would otherwise wait, so an item may block for the life of the process.
  static Queue& global(QualityOfService qos);
  // The main queue: its items run on the thread that runs runMain().
  static Queue& main();

  virtual const std::string& label() const = 0;
  virtual void async(Work work) = 0;
  // Runs `work` on the queue and waits for it. Calling it from the same serial queue
  // deadlocks, as it does with any serial queue; debug builds assert instead.
  virtual void sync(Work work) = 0;
  // True when the calling thread is running an item of this queue.
  virtual bool isCurrent() const = 0;
};

// Runs the main queue's items on the calling thread until stopMain(). Call it once, from
// the process's main thread (tests may call it from a thread of their own).
void runMain();
// Makes runMain() return after the item it is running; safe from any thread.
void stopMain();

// A one-shot or repeating timer. After cancel() returns, no handler runs (a handler that
// is already running on another thread is waited for, unless cancel() is called from that
// handler itself). cancel() is idempotent.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void cancel() = 0;
};

class TimerScheduler {
 public:
  virtual ~TimerScheduler() = default;
  // Starts a timer whose handler runs on `queue` at `first` and, with an interval, every
  // `interval` after the previous deadline. `leeway` lets the system fire that much late.
  // Destroying the returned Timer cancels it. The queue is kept alive while the timer is.
  // A non-positive interval counts as one millisecond.
  [[nodiscard]] virtual std::shared_ptr<Timer> schedule(Queue& queue, TimePoint first,
                                                        std::optional<Duration> interval,
                                                        Duration leeway, Work handler) = 0;
  virtual TimePoint now() const = 0;
};
TimerScheduler& systemTimers();

// Blocks SIGUSR1, SIGTERM and SIGINT in the calling thread, which every later thread
// inherits. main() calls it before any thread starts; children get them unblocked.
void blockStopSignals();
// The signal mask a child process should start with (stop signals unblocked): call it in
// a forked child before exec; it is async-signal-safe.
void unblockStopSignalsInChild();
// SIGUSR1, SIGTERM and SIGINT, for posix_spawnattr_setsigdefault().
void stopSignalSet(sigset_t* set);
// The calling thread's mask without the stop signals, for posix_spawnattr_setsigmask()
// with POSIX_SPAWN_SETSIGMASK.
void childSignalMask(sigset_t* mask);

// Delivers a blocked signal to a handler on a queue, read through signalfd. The signal must
// be blocked in every thread and sent to the process (kill), not to one thread (raise).
// Several deliveries before the handler runs run it once. Destroying the source cancels it.
class SignalSource {
 public:
  virtual ~SignalSource() = default;
  [[nodiscard]] static std::shared_ptr<SignalSource> make(int signal, Queue& queue, Work handler);
  // After cancel() returns, the handler does not run again.
  virtual void cancel() = 0;
};

// Delivers the exit of one process to a handler on a queue, once, watched through a pidfd
// (the process is held by the descriptor, so a reused pid is never mistaken for it). A
// process that is already gone when the source is made fires at once. Destroying the
// source cancels it; after cancel() returns, the handler does not run (cancel() from the
// handler itself returns at once). Throws std::system_error when no watch can be set up.
class ProcessExitSource {
 public:
  virtual ~ProcessExitSource() = default;
  [[nodiscard]] static std::shared_ptr<ProcessExitSource> make(int32_t pid, Queue& queue,
                                                               Work handler);
  virtual void cancel() = 0;
};

// Counts outstanding work; wait() returns when the count is zero.
class Group {
 public:
  Group();
  ~Group();
  void enter();
  void leave();
  // True when the count reached zero before the deadline (on the system clock).
  [[nodiscard]] bool wait(TimePoint deadline = distantFuture());
  // Runs `work` on `queue` once the count is zero.
  void notify(Queue& queue, Work work);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class Semaphore {
 public:
  explicit Semaphore(long count = 0);
  ~Semaphore();
  void signal();
  // True when the semaphore was taken before the deadline (on the system clock).
  [[nodiscard]] bool wait(TimePoint deadline = distantFuture());

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Starts a detached thread with the given stack size that runs `work`, with the stop signals
// blocked. Throws std::system_error when no thread can be started.
void startThread(std::string name, size_t stackSize, Work work);

// A random (version 4) UUID in upper-case text, "8-4-4-4-12".
std::string uuidString();

}  // namespace velm::platform
