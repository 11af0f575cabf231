// A gate that opens once: every wait() returns from then on. Tests hold a thread at a
// chosen point with it.
#pragma once

#include <condition_variable>
#include <mutex>

namespace velm::tests {

class Gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    opened_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace velm::tests
