// The cancel rules shared by system timers, manual-clock timers and signal sources.
#include "platform/dispatch/runtime_internal.hpp"

namespace velm::platform::detail {
namespace {

// The cell whose handler the calling thread is running, so cancel() from inside the
// handler does not wait for itself.
thread_local const HandlerCell* runningCell = nullptr;

}  // namespace

HandlerCell::HandlerCell(Queue& queue, Work handler)
    : queue_(retainQueue(queue)), handler_(std::make_shared<Work>(std::move(handler))) {}

void HandlerCell::fire() {
  {
    MutexLock lock(mutex_);
    if (cancelled_ || pending_) return;
    if (running_ > 0) {
      again_ = true;
      return;
    }
    pending_ = true;
  }
  post();
}

void HandlerCell::post() {
  queue_->async([self = shared_from_this()] { self->run(); });
}

void HandlerCell::run() {
  std::shared_ptr<Work> handler;
  {
    MutexLock lock(mutex_);
    pending_ = false;
    if (cancelled_) return;
    handler = handler_;
    ++running_;
  }
  const HandlerCell* const outer = runningCell;
  runningCell = this;
  (*handler)();
  runningCell = outer;
  bool repost = false;
  {
    MutexLock lock(mutex_);
    --running_;
    if (again_ && !cancelled_) {
      again_ = false;
      pending_ = true;
      repost = true;
    }
    idle_.notify_all();
  }
  if (repost) post();
}

bool HandlerCell::fireThen(Work done) {
  {
    MutexLock lock(mutex_);
    if (cancelled_) return false;
  }
  queue_->async([self = shared_from_this(), done = std::move(done)] {
    std::shared_ptr<Work> handler;
    {
      MutexLock lock(self->mutex_);
      if (!self->cancelled_) {
        handler = self->handler_;
        ++self->running_;
      }
    }
    if (handler) {
      const HandlerCell* const outer = runningCell;
      runningCell = self.get();
      (*handler)();
      runningCell = outer;
      MutexLock lock(self->mutex_);
      --self->running_;
      self->idle_.notify_all();
    }
    done();
  });
  return true;
}

void HandlerCell::cancel() {
  std::shared_ptr<Work> released;
  {
    MutexLock lock(mutex_);
    cancelled_ = true;
    again_ = false;
    // What the handler holds (often its owner) is let go now, not when the last posted
    // run drains; a run in progress keeps its own reference until it returns.
    released = std::move(handler_);
    const int own = runningCell == this ? 1 : 0;
    while (running_ > own) idle_.wait(mutex_);
  }
}

bool HandlerCell::cancelled() const {
  MutexLock lock(mutex_);
  return cancelled_;
}

}  // namespace velm::platform::detail
