// Clang's thread-safety annotations and a mutex that carries them (libstdc++'s does not).
// Checked by the clang build with -Wthread-safety; empty elsewhere.
#pragma once

#include <mutex>

#if defined(__clang__)
#define VELM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELM_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) VELM_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY VELM_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) VELM_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) VELM_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) VELM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) VELM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) VELM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VELM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS VELM_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace velm::platform {

class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  // For std::condition_variable_any and friends.
  std::mutex& native() { return mutex_; }

 private:
  std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace velm::platform
