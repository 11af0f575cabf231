// The permission status of one serve run: whether the agent holds Accessibility (with event
// posting) and Screen Recording, the "access" result the host reads (with a long poll on its
// revision), the recheck timer while something is missing with its 300 s recovery deadline,
// and the Execution tokens that keep window work from running across a loss.
//
// The hub creates one, at the first hello that asks for access, and shares it by all links.
// State changes run on the serial queue "velm.computer-use.permissions"; callers on the serve
// thread, the worker queue and the watchdog wait for it. The socket lock guards `closed`,
// the execution generation and the missing list, and is held for the whole body of
// Execution::whileCurrent(), so a loss or a recovery waits for the window work in progress.
// The socket lock is not re-entrant: a body run by whileCurrent() must not call
// whileCurrent() of the same permissions again, nor any operation that waits on the queue
// (debug builds assert).
//
// The callbacks `live`, `clearBindings`, `end` and the parked long polls run on the queue.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "computer-use/link/connection.hpp"
#include "computer-use/common/failure.hpp"
#include "computer-use/desktop/permission_checks.hpp"
#include "computer-use/link/request.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/json.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::link {

// A plain mutex that knows which thread holds it, so that taking it twice on one thread is
// caught (an assertion in debug builds) instead of deadlocking.
class CAPABILITY("mutex") HolderCheckedMutex {
 public:
  void lock() ACQUIRE() {
    assert(!heldByCurrentThread() && "the socket lock is not re-entrant");
    mutex_.lock();
    holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  }
  void unlock() RELEASE() {
    holder_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
  }
  // Only the holding thread ever stores its own id, so relaxed order answers this exactly.
  [[nodiscard]] bool heldByCurrentThread() const {
    return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> holder_{};
};

class SCOPED_CAPABILITY HolderCheckedLock {
 public:
  explicit HolderCheckedLock(HolderCheckedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) {
    mutex_.lock();
  }
  ~HolderCheckedLock() RELEASE() { mutex_.unlock(); }
  HolderCheckedLock(const HolderCheckedLock&) = delete;
  HolderCheckedLock& operator=(const HolderCheckedLock&) = delete;

 private:
  HolderCheckedMutex& mutex_;
};

// The clock of the recovery deadline and the scheduler of the recheck timer; both must
// outlive the permissions that use them.
struct SessionPermissionsTiming {
  const platform::Clock* clock = &platform::systemClock();
  platform::TimerScheduler* timers = &platform::systemTimers();
};

class SessionPermissions : public std::enable_shared_from_this<SessionPermissions> {
 public:
  static constexpr platform::Duration recoveryWindow = std::chrono::seconds(300);
  static constexpr platform::Duration firstRecheck = std::chrono::seconds(1);
  static constexpr platform::Duration recheckInterval = std::chrono::seconds(2);

  // The permission generation a window request runs under. Travels with the request from
  // the hub to the window worker.
  struct Execution {
    uint64_t generation = 0;
    std::shared_ptr<SessionPermissions> permissions;

    // Runs `body` on the caller's thread under the issuing permissions' socket lock and
    // returns its value, or fails without running it: with the permission-specific code
    // while something is missing, with "binding_unavailable" when a loss was recorded after
    // this token was handed out. The body's own failure passes on; the lock is released in
    // every case. `closed` is not consulted.
    template <typename Body>
    decltype(auto) whileCurrent(Body&& body) const {
      const Current current(*permissions, generation);
      return std::forward<Body>(body)();
    }
  };

  // Liveness of the whole process (the hub passes the process admission's check()).
  using Live = std::function<void()>;
  // Releases every window binding of every link.
  using ClearBindings = std::function<void()>;
  // Ends the serve run with a code.
  using End = std::function<void(const std::string& code)>;
  // Queues one frame on a link (Connection::send).
  using Send = std::function<void(std::string frame)>;

  using Timing = SessionPermissionsTiming;

  // Creates the queue and the socket lock; every other field at its start value. Missing
  // callbacks do nothing.
  [[nodiscard]] static std::shared_ptr<SessionPermissions> make(PermissionChecks checks,
                                                                Live live = {},
                                                                ClearBindings clearBindings = {},
                                                                End end = {},
                                                                Timing timing = Timing());
  ~SessionPermissions();
  SessionPermissions(const SessionPermissions&) = delete;
  SessionPermissions& operator=(const SessionPermissions&) = delete;

  // On the queue. The first call reads what is missing (no loss: `revoked` stays clear and
  // the revision stays 1) and, when something is, starts the 300 s deadline; every call
  // returns the access result {"status": "authorized" | "needs_system_permission",
  // "revision", "missing" (only with "needs_system_permission")}. Fails with the `live`
  // failure.
  [[nodiscard]] platform::Json start();
  // Asynchronously on the queue: starts the recheck timer (first 1 s from now, then every
  // 2 s) when something is missing and no timer exists.
  void monitor();
  // On the queue. A token for a window request of `method`. Fails with the
  // permission-specific code for "act" after a loss while something is missing, with
  // "needs_system_permission" while something is missing, and with "cancelled" once
  // stopped or closed.
  [[nodiscard]] Execution execution(const std::string& method = "");
  // The failure to report for a failed window request (with its token, when it had one) or
  // a failed watchdog check (without). A permission failure is checked against the token
  // ("binding_unavailable" when it is stale, the current permission-specific code while
  // something is missing) and otherwise recorded as a loss of the permission it names.
  // Other failures return unchanged. Never fails: an error while handling becomes its
  // Failure (keeping the given completed steps) or "internal_error".
  [[nodiscard]] Failure windowFailure(const Failure& failure,
                                      const std::optional<Execution>& execution);
  // On the queue: records a loss the process's own checks now see; true when nothing is
  // missing. Fails with the `live` failure after recording a loss.
  [[nodiscard]] bool checkLocalAccess();
  // On the queue: answers "recheck_access" (rechecks what is missing, or looks for a loss
  // with the fresh probe as well) or "access_status" (with "afterRevision" equal to the
  // revision, parks the request until the revision changes, answering this link's earlier
  // parked poll with the current result first). The reply goes out through `connection`
  // now or later. Fails with "invalid_request" ("afterRevision" below 1 or above the
  // revision), "restart_required" or "permissions_expired" (after ending the run with it),
  // the `live` failure or the send failure.
  void respond(const Request& request, const std::shared_ptr<Connection>& connection,
               uint64_t watcher);
  void respond(const Request& request, Send send, uint64_t watcher);
  // Asynchronously on the queue: forgets the link's parked long poll without answering it.
  void dropWatch(uint64_t watcher);
  // Caller's thread, under the socket lock: no new token is handed out.
  void stop();
  // As stop(), then on the queue: cancels the recheck timer and drops every parked long
  // poll unanswered.
  void close();

 private:
  using Waiter = std::function<void(const platform::Json& result)>;

  // whileCurrent()'s hold on the socket lock: taken and checked on construction (released
  // again before a refusal is thrown), released on destruction.
  class Current {
   public:
    Current(SessionPermissions& permissions, uint64_t generation);
    ~Current();
    Current(const Current&) = delete;
    Current& operator=(const Current&) = delete;

   private:
    SessionPermissions& permissions_;
  };

  SessionPermissions(PermissionChecks checks, Live live, ClearBindings clearBindings, End end,
                     Timing timing);

  // Runs `work` on the queue and waits, passing its exception on; inline when already there.
  void onQueue(const std::function<void()>& work);

  // Queue only, below.
  [[nodiscard]] const std::vector<std::string>& queueMissing() const;
  void storeMissing(std::vector<std::string> list) EXCLUDES(socketLock_);
  [[nodiscard]] platform::Json accessResult() const;
  void checkAuthorized(bool fresh, const std::optional<std::string>& reported);
  void changed();
  void recover();
  void startTimer();
  void tick();
  void cancelTimer();
  void park(const Request& request, Send send, uint64_t watcher);

  const PermissionChecks checks_;
  const Live live_;
  const ClearBindings clearBindings_;
  const End end_;
  const Timing timing_;
  const std::shared_ptr<platform::Queue> queue_;

  mutable HolderCheckedMutex socketLock_;
  bool closed_ GUARDED_BY(socketLock_) = false;
  uint64_t executionGeneration_ GUARDED_BY(socketLock_) = 0;
  // Written only on the queue under the lock; read on the queue without it.
  std::vector<std::string> missing_ GUARDED_BY(socketLock_);

  // Queue only.
  bool revoked_ = false;
  bool verifyFreshRecovery_ = false;
  int64_t revision_ = 1;
  platform::TimePoint deadline_ = platform::distantFuture();
  std::shared_ptr<platform::Timer> timer_;
  bool started_ = false;
  std::map<uint64_t, Waiter> waiters_;
};

}  // namespace velm::link
