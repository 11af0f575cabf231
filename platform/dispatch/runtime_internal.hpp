// Pieces shared by the runtime's own sources (timers, signal sources, the manual clock);
// not for use outside platform/dispatch.
#pragma once

#include <condition_variable>
#include <memory>

#include "platform/dispatch/dispatch.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::platform::detail {

// Starts a detached thread with the stop signals blocked from its first instruction.
// Throws std::system_error when the thread cannot be created.
void spawnThread(const std::string& name, size_t stackSize, Work work);

// A reference that keeps `queue` alive while a source may still post to it: serial queues
// are retained, the global and main queues live for the whole process anyway.
std::shared_ptr<Queue> retainQueue(Queue& queue);

// std::condition_variable_any deadline for an uptime point (both run on CLOCK_MONOTONIC).
bool waitUntil(std::condition_variable_any& condition, Mutex& mutex, TimePoint deadline)
    REQUIRES(mutex);

// The handler of a timer or signal source and the rules around it: it runs on its queue,
// never after cancel() has returned, and cancel() waits for a run in flight on another
// thread but not for the run that called it.
class HandlerCell : public std::enable_shared_from_this<HandlerCell> {
 public:
  HandlerCell(Queue& queue, Work handler);

  // Posts one run. Firings that arrive while a run waits to start merge into it; one that
  // arrives while the handler runs makes it run once more afterwards.
  void fire() EXCLUDES(mutex_);
  // Posts one run without merging and calls `done` after it ran or was skipped because the
  // cell was cancelled in between. Returns false (and calls nothing) when already cancelled.
  bool fireThen(Work done) EXCLUDES(mutex_);
  void cancel() EXCLUDES(mutex_);
  bool cancelled() const EXCLUDES(mutex_);
  Queue& queue() const { return *queue_; }

 private:
  void run() EXCLUDES(mutex_);
  void post() EXCLUDES(mutex_);

  const std::shared_ptr<Queue> queue_;
  mutable Mutex mutex_;
  std::condition_variable_any idle_;
  std::shared_ptr<Work> handler_ GUARDED_BY(mutex_);
  bool cancelled_ GUARDED_BY(mutex_) = false;
  bool pending_ GUARDED_BY(mutex_) = false;
  bool again_ GUARDED_BY(mutex_) = false;
  int running_ GUARDED_BY(mutex_) = 0;
};

}  // namespace velm::platform::detail
