// Groups, semaphores, threads with a set stack size and random UUIDs.
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/dispatch/runtime_internal.hpp"

namespace velm::platform {

struct Group::State {
  Mutex mutex;
  std::condition_variable_any empty;
  long count GUARDED_BY(mutex) = 0;
  std::vector<std::pair<std::shared_ptr<Queue>, Work>> notifications GUARDED_BY(mutex);
};

Group::Group() : state_(std::make_shared<State>()) {}
Group::~Group() = default;

void Group::enter() {
  MutexLock lock(state_->mutex);
  ++state_->count;
}

void Group::leave() {
  std::vector<std::pair<std::shared_ptr<Queue>, Work>> ready;
  {
    MutexLock lock(state_->mutex);
    if (state_->count == 0) {
      // Work that left more often than it entered has lost track of itself.
      std::fputs("velm: Group::leave() without a matching enter()\n", stderr);
      std::abort();
    }
    if (--state_->count > 0) return;
    ready.swap(state_->notifications);
    state_->empty.notify_all();
  }
  for (auto& [queue, work] : ready) queue->async(std::move(work));
}

bool Group::wait(TimePoint deadline) {
  MutexLock lock(state_->mutex);
  while (state_->count > 0) {
    if (!detail::waitUntil(state_->empty, state_->mutex, deadline)) return state_->count == 0;
  }
  return true;
}

void Group::notify(Queue& queue, Work work) {
  {
    MutexLock lock(state_->mutex);
    if (state_->count > 0) {
      state_->notifications.emplace_back(detail::retainQueue(queue), std::move(work));
      return;
    }
  }
  queue.async(std::move(work));
}

struct Semaphore::State {
  Mutex mutex;
  std::condition_variable_any signalled;
  long count GUARDED_BY(mutex) = 0;
};

Semaphore::Semaphore(long count) : state_(std::make_unique<State>()) {
  MutexLock lock(state_->mutex);
  state_->count = count;
}
Semaphore::~Semaphore() = default;

void Semaphore::signal() {
  MutexLock lock(state_->mutex);
  ++state_->count;
  state_->signalled.notify_one();
}

bool Semaphore::wait(TimePoint deadline) {
  MutexLock lock(state_->mutex);
  while (state_->count <= 0) {
    if (!detail::waitUntil(state_->signalled, state_->mutex, deadline) && state_->count <= 0) {
      return false;
    }
  }
  --state_->count;
  return true;
}

namespace detail {
namespace {

struct ThreadStart {
  std::string name;
  Work work;
};

void runThread(ThreadStart& start) noexcept {
  // The kernel keeps 15 characters of a thread name.
  pthread_setname_np(pthread_self(), start.name.substr(0, 15).c_str());
  start.work();
}

void* threadMain(void* argument) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
  runThread(*start);
  return nullptr;
}

}  // namespace

void spawnThread(const std::string& name, size_t stackSize, Work work) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (stackSize > 0) {
    const long page = sysconf(_SC_PAGESIZE);
    const size_t pageSize = page > 0 ? static_cast<size_t>(page) : 4096;
    const long minimum = PTHREAD_STACK_MIN;
    const size_t least = minimum > 0 ? static_cast<size_t>(minimum) : 16384;
    size_t size = stackSize < least ? least : stackSize;
    if (size % pageSize != 0) size += pageSize - size % pageSize;
    pthread_attr_setstacksize(&attributes, size);
  }
  // The new thread starts with the stop signals blocked, whatever its creator's mask is.
  sigset_t stop;
  sigset_t previous;
  stopSignalSet(&stop);
  pthread_sigmask(SIG_BLOCK, &stop, &previous);
  auto* start = new ThreadStart{name, std::move(work)};
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, threadMain, start);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    delete start;
    throw std::system_error(error, std::generic_category(), "pthread_create " + name);
  }
}

}  // namespace detail

void startThread(std::string name, size_t stackSize, Work work) {
  detail::spawnThread(name, stackSize, std::move(work));
}

std::string uuidString() {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<size_t>(got);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < sizeof bytes; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace velm::platform
