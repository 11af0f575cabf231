#include "computer-use/common/admission.hpp"

#include <utility>

#include "computer-use/common/failure.hpp"

namespace velm::link {

using platform::Json;
using platform::MutexLock;

namespace {

bool isLocalStop(const std::optional<std::string>& reason) {
  return reason == "local_stop" || reason == "console_unavailable" || reason == "screen_covered";
}

}  // namespace

void Admission::begin() {
  MutexLock hold(lock_);
  if (reason_) throw Failure(*reason_);
  ++active_;
}

void Admission::check() const {
  std::optional<std::string> reason = stopReason();
  if (reason) throw Failure(*reason);
}

void Admission::finish(std::optional<bool> hasBinding) {
  MutexLock hold(lock_);
  if (active_ > 0) --active_;
  if (hasBinding) hasBinding_ = *hasBinding;
}

void Admission::updateBindings(bool hasBinding) {
  MutexLock hold(lock_);
  hasBinding_ = hasBinding;
}

void Admission::checkAccessWhileInUse(const std::function<void()>& check) {
  if (!needsAccessCheck()) return;
  try {
    check();
  } catch (const Failure& failure) {
    if (failure.code != "security_prompt_active") throw;
  }
}

void Admission::whenStopped(std::function<void()> callback) {
  bool stopped = false;
  {
    MutexLock hold(lock_);
    onStop_ = callback;
    stopped = reason_.has_value();
  }
  if (stopped && callback) callback();
}

Json Admission::stop(const std::string& reason) { return seal(reason, false); }

void Admission::terminate(const std::string& reason) { (void)seal(reason, true); }

Json Admission::seal(const std::string& reason, bool exiting) {
  std::function<void()> callback;
  Json status;
  {
    MutexLock hold(lock_);
    if (!reason_) {
      reason_ = reason;
      callback = onStop_;
    }
    exiting_ = exiting_ || exiting;
    status = statusLocked();
  }
  if (callback) callback();
  return status;
}

Json Admission::statusLocked() const {
  if (!reason_) return Json{{"stop", "running"}};
  bool busy = active_ > 0 || hasBinding_;
  return Json{{"stop", busy ? "cancel_requested" : "stop_confirmed"}, {"reason", *reason_}};
}

Json Admission::status() const {
  MutexLock hold(lock_);
  return statusLocked();
}

std::optional<std::string> Admission::stopReason() const {
  MutexLock hold(lock_);
  return reason_;
}

bool Admission::locallyStopped() const {
  MutexLock hold(lock_);
  return isLocalStop(reason_);
}

bool Admission::idle() const {
  MutexLock hold(lock_);
  return active_ == 0 && !hasBinding_;
}

bool Admission::needsAccessCheck() const {
  MutexLock hold(lock_);
  return !reason_ && (active_ > 0 || hasBinding_);
}

bool Admission::terminating() const {
  MutexLock hold(lock_);
  return exiting_;
}

}  // namespace velm::link
