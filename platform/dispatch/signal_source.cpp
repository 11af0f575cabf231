// Signal sources over signalfd. The watched signals stay blocked in every thread (a
// signal set to "ignore" is discarded before any watcher could see it), so they wait as
// pending until the runtime's signal thread reads them and posts the handlers.
#include <pthread.h>
#include <signal.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>
#include <vector>

#include "platform/dispatch/runtime_internal.hpp"

namespace velm::platform {
namespace {

class SignalCenter {
 public:
  void add(int signal, const std::shared_ptr<detail::HandlerCell>& cell) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    std::vector<std::shared_ptr<detail::HandlerCell>>& cells = cells_[signal];
    cells.push_back(cell);
    if (cells.size() > 1) return;
    try {
      updateMask();
    } catch (...) {
      cells_.erase(signal);
      throw;
    }
  }

  void remove(int signal, const detail::HandlerCell* cell) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    const auto found = cells_.find(signal);
    if (found == cells_.end()) return;
    std::erase_if(found->second, [cell](const auto& each) { return each.get() == cell; });
    if (found->second.empty()) {
      cells_.erase(found);
      updateMask();
    }
  }

 private:
  // Only the signal thread touches the signalfd: changing its mask while another thread
  // reads it would race. Others publish the wanted set and wake the thread instead.
  void updateMask() REQUIRES(mutex_) {
    sigemptyset(&mask_);
    for (const auto& [signal, cells] : cells_) sigaddset(&mask_, signal);
    if (wake_ < 0) {
      const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      if (wake < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
      wake_ = wake;
      detail::spawnThread("velm.signals", 0, [this, wake] { run(wake); });
    }
    const uint64_t one = 1;
    while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  void run(int wake) EXCLUDES(mutex_) {
    sigset_t mask;
    sigemptyset(&mask);
    const int fd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) return;
    signalfd_siginfo infos[8];
    for (;;) {
      pollfd watched[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
      if (poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (watched[1].revents & POLLIN) {
        uint64_t count = 0;
        while (read(wake, &count, sizeof count) < 0 && errno == EINTR) {
        }
        {
          MutexLock lock(mutex_);
          mask = mask_;
        }
        // A newly watched signal that is already pending becomes readable at once.
        if (signalfd(fd, &mask, SFD_CLOEXEC | SFD_NONBLOCK) < 0) return;
      }
      if (!(watched[0].revents & POLLIN)) continue;
      const ssize_t got = read(fd, infos, sizeof infos);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return;
      }
      const size_t count = static_cast<size_t>(got) / sizeof infos[0];
      for (size_t i = 0; i < count; ++i) {
        std::vector<std::shared_ptr<detail::HandlerCell>> cells;
        {
          MutexLock lock(mutex_);
          const auto found = cells_.find(static_cast<int>(infos[i].ssi_signo));
          if (found != cells_.end()) cells = found->second;
        }
        for (const auto& cell : cells) cell->fire();
      }
    }
  }

  Mutex mutex_;
  std::map<int, std::vector<std::shared_ptr<detail::HandlerCell>>> cells_ GUARDED_BY(mutex_);
  sigset_t mask_ GUARDED_BY(mutex_) = {};
  int wake_ GUARDED_BY(mutex_) = -1;
};

SignalCenter& center() {
  static SignalCenter* const center = new SignalCenter;
  return *center;
}

class SignalSourceImpl final : public SignalSource {
 public:
  SignalSourceImpl(int signal, std::shared_ptr<detail::HandlerCell> cell)
      : signal_(signal), cell_(std::move(cell)) {}
  ~SignalSourceImpl() override { cancel(); }
  void cancel() override {
    center().remove(signal_, cell_.get());
    cell_->cancel();
  }

 private:
  const int signal_;
  const std::shared_ptr<detail::HandlerCell> cell_;
};

}  // namespace

void stopSignalSet(sigset_t* set) {
  sigemptyset(set);
  sigaddset(set, SIGUSR1);
  sigaddset(set, SIGTERM);
  sigaddset(set, SIGINT);
}

void blockStopSignals() {
  sigset_t stop;
  stopSignalSet(&stop);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
}

void unblockStopSignalsInChild() {
  // Only async-signal-safe calls: this runs between fork() and exec().
  sigset_t stop;
  stopSignalSet(&stop);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
}

void childSignalMask(sigset_t* mask) {
  pthread_sigmask(SIG_BLOCK, nullptr, mask);
  sigdelset(mask, SIGUSR1);
  sigdelset(mask, SIGTERM);
  sigdelset(mask, SIGINT);
}

std::shared_ptr<SignalSource> SignalSource::make(int signal, Queue& queue, Work handler) {
  auto cell = std::make_shared<detail::HandlerCell>(queue, std::move(handler));
  center().add(signal, cell);
  return std::make_shared<SignalSourceImpl>(signal, std::move(cell));
}

}  // namespace velm::platform
