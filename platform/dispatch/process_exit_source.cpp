// Process exit sources: one watcher thread per source polls the process's pidfd (readable
// once the process has exited) beside an eventfd that cancel() writes to end the thread.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/dispatch/runtime_internal.hpp"

namespace velm::platform {
namespace {

// glibc's pidfd_open lacks C linkage in C++; pidfds are close-on-exec.
int openPidfd(int32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }

void wake(int fd) {
  const uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

class ProcessExitSourceImpl final : public ProcessExitSource {
 public:
  ProcessExitSourceImpl(std::shared_ptr<detail::HandlerCell> cell, int stop)
      : cell_(std::move(cell)), stop_(stop) {}
  ~ProcessExitSourceImpl() override { cancel(); }

  void cancel() override {
    cell_->cancel();
    if (stop_ >= 0) {
      wake(stop_);
      ::close(stop_);
      stop_ = -1;
    }
  }

 private:
  const std::shared_ptr<detail::HandlerCell> cell_;
  int stop_;
};

// The watcher thread's body; it owns both descriptors and closes them when it ends.
void watch(int pidfd, int stop, const std::shared_ptr<detail::HandlerCell>& cell) {
  for (;;) {
    pollfd watched[2] = {{pidfd, POLLIN, 0}, {stop, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0) break;
    if (watched[0].revents != 0) {
      cell->fire();
      break;
    }
  }
  ::close(pidfd);
  ::close(stop);
}

}  // namespace

std::shared_ptr<ProcessExitSource> ProcessExitSource::make(int32_t pid, Queue& queue,
                                                           Work handler) {
  auto cell = std::make_shared<detail::HandlerCell>(queue, std::move(handler));
  const int pidfd = pid > 0 ? openPidfd(pid) : -1;
  if (pidfd < 0) {
    if (pid > 0 && errno != ESRCH) {
      throw std::system_error(errno, std::generic_category(), "pidfd_open");
    }
    cell->fire();
    return std::make_shared<ProcessExitSourceImpl>(std::move(cell), -1);
  }
  const int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0) {
    const int error = errno;
    ::close(pidfd);
    throw std::system_error(error, std::generic_category(), "eventfd");
  }
  // The thread keeps its own copy of `stop` open until it ends, so cancel() may write to
  // it at any time before.
  const int watched = ::fcntl(stop, F_DUPFD_CLOEXEC, 0);
  if (watched < 0) {
    const int error = errno;
    ::close(pidfd);
    ::close(stop);
    throw std::system_error(error, std::generic_category(), "fcntl");
  }
  try {
    detail::spawnThread("velm.process-exit", 0,
                        [pidfd, watched, cell] { watch(pidfd, watched, cell); });
  } catch (...) {
    ::close(pidfd);
    ::close(watched);
    ::close(stop);
    throw;
  }
  return std::make_shared<ProcessExitSourceImpl>(std::move(cell), stop);
}

}  // namespace velm::platform
