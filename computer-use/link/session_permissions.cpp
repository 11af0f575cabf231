#include "computer-use/link/session_permissions.hpp"

#include <algorithm>
#include <exception>

#include "computer-use/link/wire.hpp"

namespace velm::link {
namespace {

using platform::Json;

bool contains(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

void ensureFirst(std::vector<std::string>& list, std::string_view name) {
  if (!contains(list, name)) list.insert(list.begin(), std::string(name));
}

void ensureLast(std::vector<std::string>& list, std::string_view name) {
  if (!contains(list, name)) list.emplace_back(name);
}

// The first missing name followed by "_permission_required".
std::string permissionCode(const std::vector<std::string>& missing) {
  return missing.front() + "_permission_required";
}

}  // namespace

std::shared_ptr<SessionPermissions> SessionPermissions::make(PermissionChecks checks, Live live,
                                                             ClearBindings clearBindings, End end,
                                                             Timing timing) {
  return std::shared_ptr<SessionPermissions>(new SessionPermissions(
      std::move(checks), std::move(live), std::move(clearBindings), std::move(end), timing));
}

SessionPermissions::SessionPermissions(PermissionChecks checks, Live live,
                                       ClearBindings clearBindings, End end, Timing timing)
    : checks_(std::move(checks)),
      live_(live ? std::move(live) : Live([] {})),
      clearBindings_(clearBindings ? std::move(clearBindings) : ClearBindings([] {})),
      end_(end ? std::move(end) : End([](const std::string&) {})),
      timing_(timing),
      queue_(platform::Queue::serial("velm.computer-use.permissions")) {}

SessionPermissions::~SessionPermissions() {
  if (timer_) timer_->cancel();
}

// --- The socket lock -------------------------------------------------------------------

SessionPermissions::Current::Current(SessionPermissions& permissions, uint64_t generation)
    NO_THREAD_SAFETY_ANALYSIS : permissions_(permissions) {
  permissions_.socketLock_.lock();
  std::optional<Failure> refusal;
  if (!permissions_.missing_.empty()) {
    refusal.emplace(permissionCode(permissions_.missing_));
  } else if (generation != permissions_.executionGeneration_) {
    refusal.emplace("binding_unavailable");
  }
  if (refusal) {
    permissions_.socketLock_.unlock();
    throw *refusal;
  }
}

SessionPermissions::Current::~Current() NO_THREAD_SAFETY_ANALYSIS {
  permissions_.socketLock_.unlock();
}

void SessionPermissions::stop() {
  HolderCheckedLock lock(socketLock_);
  closed_ = true;
}

void SessionPermissions::close() {
  {
    HolderCheckedLock lock(socketLock_);
    closed_ = true;
  }
  onQueue([this] {
    // The field keeps the cancelled timer, so nothing starts another one.
    if (timer_) timer_->cancel();
    waiters_.clear();
  });
}

const std::vector<std::string>& SessionPermissions::queueMissing() const NO_THREAD_SAFETY_ANALYSIS {
  assert(queue_->isCurrent());
  return missing_;
}

void SessionPermissions::storeMissing(std::vector<std::string> list) {
  HolderCheckedLock lock(socketLock_);
  if (missing_.empty() && !list.empty()) ++executionGeneration_;
  missing_ = std::move(list);
}

// --- The queue -------------------------------------------------------------------------

void SessionPermissions::onQueue(const std::function<void()>& work) {
  if (queue_->isCurrent()) {
    work();
    return;
  }
  // A body under whileCurrent() would wait here for a queue that waits for its lock.
  assert(!socketLock_.heldByCurrentThread() && "queue operation inside whileCurrent()");
  std::exception_ptr error;
  queue_->sync([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
  });
  if (error) std::rethrow_exception(error);
}

Json SessionPermissions::accessResult() const {
  const std::vector<std::string>& missing = queueMissing();
  if (missing.empty()) return Json{{"status", "authorized"}, {"revision", revision_}};
  return Json{{"status", "needs_system_permission"}, {"revision", revision_}, {"missing", missing}};
}

// --- Operations ------------------------------------------------------------------------

Json SessionPermissions::start() {
  Json result;
  onQueue([&] {
    live_();
    if (!started_) {
      started_ = true;
      std::vector<std::string> list = checks_.missing();
      const bool missing = !list.empty();
      storeMissing(std::move(list));
      if (missing) deadline_ = timing_.clock->now() + recoveryWindow;
    }
    result = accessResult();
  });
  return result;
}

void SessionPermissions::monitor() {
  queue_->async([self = shared_from_this()] { self->startTimer(); });
}

SessionPermissions::Execution SessionPermissions::execution(const std::string& method) {
  Execution token;
  onQueue([&] {
    const std::vector<std::string>& missing = queueMissing();
    if (method == "act" && revoked_ && !missing.empty()) throw Failure(permissionCode(missing));
    if (!missing.empty()) throw Failure("needs_system_permission");
    HolderCheckedLock lock(socketLock_);
    if (closed_) throw Failure("cancelled");
    token = Execution{executionGeneration_, shared_from_this()};
  });
  return token;
}

Failure SessionPermissions::windowFailure(const Failure& failure,
                                          const std::optional<Execution>& execution) {
  const std::optional<std::string> permission = missingPermission(failure);
  if (!permission) return failure;
  try {
    onQueue([&] {
      live_();
      if (execution && execution->permissions) {
        SessionPermissions& issuer = *execution->permissions;
        HolderCheckedLock lock(issuer.socketLock_);
        if (!issuer.missing_.empty()) throw Failure(permissionCode(issuer.missing_));
        if (execution->generation != issuer.executionGeneration_) {
          throw Failure("binding_unavailable");
        }
      }
      checkAuthorized(false, permission);
    });
  } catch (Failure& raised) {
    if (!raised.completedSteps) raised.completedSteps = failure.completedSteps;
    return std::move(raised);
  } catch (...) {
    return Failure("internal_error", std::nullopt, failure.completedSteps);
  }
  return failure;
}

bool SessionPermissions::checkLocalAccess() {
  bool authorized = false;
  onQueue([&] {
    checkAuthorized(false, std::nullopt);
    authorized = queueMissing().empty();
  });
  return authorized;
}

void SessionPermissions::respond(const Request& request,
                                 const std::shared_ptr<Connection>& connection,
                                 uint64_t watcher) {
  respond(request, [connection](std::string frame) { connection->send(std::move(frame)); },
          watcher);
}

void SessionPermissions::respond(const Request& request, Send send, uint64_t watcher) {
  onQueue([&] {
    live_();
    if (request.method == "recheck_access") {
      if (!queueMissing().empty()) {
        try {
          recover();
        } catch (const Failure& failure) {
          if (failure.code == "restart_required" || failure.code == "permissions_expired") {
            cancelTimer();
            end_(failure.code);
          }
          throw;
        }
      } else {
        checkAuthorized(true, std::nullopt);
      }
    } else if (request.params && request.params->afterRevision) {
      const int64_t after = *request.params->afterRevision;
      if (after < 1 || after > revision_) throw Failure("invalid_request");
      if (after == revision_) {
        park(request, std::move(send), watcher);
        return;
      }
    }
    send(Wire::reply(request.id, accessResult()));
  });
}

void SessionPermissions::park(const Request& request, Send send, uint64_t watcher) {
  if (auto earlier = waiters_.find(watcher); earlier != waiters_.end()) {
    // Taken out before it is answered, so one poll is never answered twice.
    const Waiter answer = std::move(earlier->second);
    waiters_.erase(earlier);
    answer(accessResult());
  }
  waiters_[watcher] = [id = request.id, send = std::move(send)](const Json& result) {
    send(Wire::reply(id, result));
  };
}

void SessionPermissions::dropWatch(uint64_t watcher) {
  queue_->async([self = shared_from_this(), watcher] { self->waiters_.erase(watcher); });
}

// --- Steps on the queue ----------------------------------------------------------------

void SessionPermissions::checkAuthorized(bool fresh, const std::optional<std::string>& reported) {
  if (!queueMissing().empty()) return;  // a loss is already being handled
  std::vector<std::string> list = checks_.missing();
  if (reported) {
    if (*reported == accessibilityPermission) {
      ensureFirst(list, *reported);
    } else {
      ensureLast(list, *reported);
    }
  }
  bool seenFresh = false;
  if (fresh && list.empty()) {
    if (const std::optional<PermissionGrants> grants = checks_.freshGrants()) {
      if (!grants->accessibility) list.emplace_back(accessibilityPermission);
      if (!grants->screenRecording) list.emplace_back(screenRecordingPermission);
      seenFresh = !list.empty();
    }
  }
  if (list.empty()) return;

  verifyFreshRecovery_ = seenFresh;
  storeMissing(std::move(list));
  revoked_ = true;
  deadline_ = timing_.clock->now() + recoveryWindow;
  clearBindings_();
  live_();
  startTimer();
  changed();
}

void SessionPermissions::changed() {
  ++revision_;
  std::map<uint64_t, Waiter> taken;
  taken.swap(waiters_);
  for (auto& [watcher, waiter] : taken) {
    try {
      waiter(accessResult());
    } catch (...) {
      // A link that cannot take its answer is the link's problem, not the others'.
    }
  }
  live_();
}

void SessionPermissions::recover() {
  const std::vector<std::string>& missing = queueMissing();
  if (missing.empty()) return;
  const auto expired = [this] { return !(timing_.clock->now() < deadline_); };
  if (expired()) throw Failure("permissions_expired");

  std::vector<std::string> list = checks_.missing();
  std::optional<PermissionGrants> probe;
  bool probed = false;
  bool judgeRestart = true;
  if (verifyFreshRecovery_) {
    probe = checks_.freshGrants();
    probed = true;
    judgeRestart = false;
    if (!probe) {
      list = missing;
    } else if (!probe->accessibility) {
      ensureFirst(list, accessibilityPermission);
      if (!probe->screenRecording) ensureLast(list, screenRecordingPermission);
    } else if (!probe->screenRecording) {
      ensureLast(list, screenRecordingPermission);
    } else {
      verifyFreshRecovery_ = false;
      judgeRestart = true;
    }
  }
  if (judgeRestart && contains(list, screenRecordingPermission) &&
      !contains(list, accessibilityPermission)) {
    if (!probed) probe = checks_.freshGrants();
    // The grant exists, but this process cannot see it until it is started again.
    if (probe && probe->accessibility && probe->screenRecording) {
      throw Failure("restart_required");
    }
  }
  // The fresh probe may have taken up to 2.5 s.
  if (expired()) throw Failure("permissions_expired");
  if (list == missing) return;

  const bool recovered = list.empty();
  storeMissing(std::move(list));
  if (recovered && timer_) {
    timer_->cancel();
    timer_.reset();
  }
  changed();
}

void SessionPermissions::startTimer() {
  if (timer_ || queueMissing().empty()) return;
  std::weak_ptr<SessionPermissions> weak = weak_from_this();
  timer_ = timing_.timers->schedule(*queue_, timing_.timers->now() + firstRecheck, recheckInterval,
                                    platform::Duration::zero(), [weak] {
                                      if (const auto self = weak.lock()) self->tick();
                                    });
}

void SessionPermissions::tick() {
  std::string code;
  try {
    live_();
    recover();
    return;
  } catch (const Failure& failure) {
    code = failure.code;
  } catch (...) {
    code = "cancelled";
  }
  cancelTimer();
  end_(code);
}

void SessionPermissions::cancelTimer() {
  // The field keeps the timer, so no second one is made.
  if (timer_) timer_->cancel();
}

}  // namespace velm::link
