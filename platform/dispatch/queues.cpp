// Serial queues, the global queues and the main queue. Serial queues and the global queues
// share one thread pool that grows a thread whenever a task would otherwise wait, because
// items are allowed to block for the life of the process; idle threads beyond a few retire.
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <system_error>

#include "platform/dispatch/runtime_internal.hpp"

namespace velm::platform {
namespace {

thread_local const Queue* currentQueue = nullptr;

// Marks the calling thread as running an item of `queue` for the scope's lifetime.
class RunningItemOf {
 public:
  explicit RunningItemOf(const Queue* queue) : previous_(currentQueue) { currentQueue = queue; }
  ~RunningItemOf() { currentQueue = previous_; }
  RunningItemOf(const RunningItemOf&) = delete;
  RunningItemOf& operator=(const RunningItemOf&) = delete;

 private:
  const Queue* previous_;
};

class Pool {
 public:
  void submit(Work task) EXCLUDES(mutex_) {
    bool grow = false;
    {
      MutexLock lock(mutex_);
      tasks_.push_back(std::move(task));
      // Every waiting task needs a waiting thread, or it could wait behind items that block.
      if (tasks_.size() > idle_) {
        grow = true;
        ++threads_;
      }
    }
    // Outside the lock, so the woken thread does not at once wait for it.
    wake_.notify_one();
    if (grow) startWorker();
  }

 private:
  static constexpr size_t kIdleThreadsKept = 4;
  static constexpr Duration kIdleRetirement = std::chrono::seconds(10);

  void startWorker() EXCLUDES(mutex_) {
    try {
      detail::spawnThread("velm.pool", 0, [this] { work(); });
    } catch (const std::system_error& error) {
      MutexLock lock(mutex_);
      --threads_;
      // With another thread alive the task still runs, later; with none it never would.
      if (threads_ == 0) {
        std::fprintf(stderr, "velm: cannot start a queue thread: %s\n", error.what());
        std::abort();
      }
    }
  }

  void work() EXCLUDES(mutex_) {
    for (;;) {
      Work task;
      {
        MutexLock lock(mutex_);
        while (tasks_.empty()) {
          ++idle_;
          const bool woken =
              detail::waitUntil(wake_, mutex_, UptimeClock::now() + kIdleRetirement);
          --idle_;
          if (!woken && tasks_.empty() && idle_ >= kIdleThreadsKept) {
            --threads_;
            return;
          }
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  Mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Work> tasks_ GUARDED_BY(mutex_);
  size_t idle_ GUARDED_BY(mutex_) = 0;
  size_t threads_ GUARDED_BY(mutex_) = 0;
};

Pool& pool() {
  static Pool* const pool = new Pool;
  return *pool;
}

// Posts `work` to `queue` and waits for it, passing on what it throws.
void postAndWait(Queue& queue, Work work) {
  struct Completion {
    Mutex mutex;
    std::condition_variable_any finished;
    bool done GUARDED_BY(mutex) = false;
    std::exception_ptr error GUARDED_BY(mutex);
  };
  auto completion = std::make_shared<Completion>();
  queue.async([completion, work = std::move(work)] {
    std::exception_ptr error;
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    MutexLock lock(completion->mutex);
    completion->done = true;
    completion->error = error;
    completion->finished.notify_all();
  });
  std::exception_ptr error;
  {
    MutexLock lock(completion->mutex);
    while (!completion->done) completion->finished.wait(completion->mutex);
    error = completion->error;
  }
  if (error) std::rethrow_exception(error);
}

class GlobalQueue final : public Queue {
 public:
  explicit GlobalQueue(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  void async(Work work) override {
    pool().submit([this, work = std::move(work)] {
      RunningItemOf running(this);
      work();
    });
  }
  void sync(Work work) override { postAndWait(*this, std::move(work)); }
  bool isCurrent() const override { return currentQueue == this; }

 private:
  const std::string label_;
};

}  // namespace

namespace detail {

class SerialQueue final : public Queue, public std::enable_shared_from_this<SerialQueue> {
 public:
  explicit SerialQueue(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }

  void async(Work work) override EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      items_.push_back(std::move(work));
      if (draining_) return;
      draining_ = true;
    }
    // The drain holds the queue, so queued items keep it alive.
    pool().submit([self = shared_from_this()] { self->drain(); });
  }

  void sync(Work work) override {
    assert(!isCurrent() && "sync() onto the serial queue that is running it deadlocks");
    postAndWait(*this, std::move(work));
  }

  bool isCurrent() const override { return currentQueue == this; }

 private:
  void drain() EXCLUDES(mutex_) {
    RunningItemOf running(this);
    for (;;) {
      Work item;
      {
        MutexLock lock(mutex_);
        if (items_.empty()) {
          draining_ = false;
          return;
        }
        item = std::move(items_.front());
        items_.pop_front();
      }
      item();
    }
  }

  const std::string label_;
  Mutex mutex_;
  std::deque<Work> items_ GUARDED_BY(mutex_);
  bool draining_ GUARDED_BY(mutex_) = false;
};

std::shared_ptr<Queue> retainQueue(Queue& queue) {
  if (auto* serial = dynamic_cast<SerialQueue*>(&queue)) return serial->shared_from_this();
  return std::shared_ptr<Queue>(std::shared_ptr<Queue>(), &queue);
}

bool waitUntil(std::condition_variable_any& condition, Mutex& mutex, TimePoint deadline) {
  if (deadline == distantFuture()) {
    condition.wait(mutex);
    return true;
  }
  // libstdc++'s steady_clock is CLOCK_MONOTONIC too, so the count carries over as it is.
  const std::chrono::steady_clock::time_point until(deadline.time_since_epoch());
  return condition.wait_until(mutex, until) == std::cv_status::no_timeout;
}

}  // namespace detail

namespace {

class MainQueue final : public Queue {
 public:
  const std::string& label() const override { return label_; }
  void async(Work work) override EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    items_.push_back(std::move(work));
    wake_.notify_one();
  }
  void sync(Work work) override {
    assert(!isCurrent() && "sync() onto the main queue from the main queue deadlocks");
    postAndWait(*this, std::move(work));
  }
  bool isCurrent() const override { return currentQueue == this; }

  void run() EXCLUDES(mutex_) {
    for (;;) {
      Work item;
      {
        MutexLock lock(mutex_);
        while (items_.empty() && !stopRequested_) wake_.wait(mutex_);
        if (stopRequested_) {
          stopRequested_ = false;
          return;
        }
        item = std::move(items_.front());
        items_.pop_front();
      }
      RunningItemOf running(this);
      item();
    }
  }

  void stop() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    stopRequested_ = true;
    wake_.notify_all();
  }

 private:
  const std::string label_ = "velm.main";
  Mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<Work> items_ GUARDED_BY(mutex_);
  bool stopRequested_ GUARDED_BY(mutex_) = false;
};

MainQueue& mainQueue() {
  static MainQueue* const queue = new MainQueue;
  return *queue;
}

}  // namespace

std::shared_ptr<Queue> Queue::serial(std::string label) {
  return std::make_shared<detail::SerialQueue>(std::move(label));
}

Queue& Queue::global(QualityOfService qos) {
  static GlobalQueue* const queues[] = {
      new GlobalQueue("velm.global.user-interactive"),
      new GlobalQueue("velm.global.user-initiated"),
      new GlobalQueue("velm.global.utility"),
      new GlobalQueue("velm.global.background"),
  };
  switch (qos) {
    case QualityOfService::userInteractive: return *queues[0];
    case QualityOfService::userInitiated: return *queues[1];
    case QualityOfService::utility: return *queues[2];
    case QualityOfService::background: return *queues[3];
  }
  return *queues[2];
}

Queue& Queue::main() { return mainQueue(); }

void runMain() { mainQueue().run(); }

void stopMain() { mainQueue().stop(); }

}  // namespace velm::platform
