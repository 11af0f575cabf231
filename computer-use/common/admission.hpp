// The stop record of the process and of each host link: how many window requests are in
// flight, whether any binding exists, the first stop reason, the exiting mark and one stop
// callback. It never acts on its own; every stop comes from outside and the admission only
// records it, answers status queries and calls the callback.
//
// Every operation may be called from any thread. The lock is held only while fields are
// read or written and the status object is built; the stop callback and the access check
// always run after it is released, so they may call back into the same admission.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/json.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::link {

class Admission {
 public:
  Admission() = default;
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  // Admits one window request. Fails with a Failure whose code is the stop reason (and
  // counts nothing) once stopped.
  void begin();
  // Fails with a Failure whose code is the stop reason once stopped.
  void check() const;
  // Ends one admitted request: the count drops by one but never below 0. With a value,
  // the binding flag takes it; without, the flag is left alone.
  void finish(std::optional<bool> hasBinding = std::nullopt);
  void updateBindings(bool hasBinding);

  // Runs `check` (outside the lock) only while running with a request in flight or a
  // binding. A Failure "security_prompt_active" is swallowed; every other error passes
  // on unchanged.
  void checkAccessWhileInUse(const std::function<void()>& check);

  // Stores the stop callback, replacing any earlier one. When already stopped, calls it
  // at once on the caller's thread. The callback stays stored after it has run.
  void whenStopped(std::function<void()> callback);

  // Records `reason` unless a reason is already recorded (the first one wins) and returns
  // the status object as it stands just after. The callback runs, on the caller's thread,
  // only for the stop that recorded the reason.
  platform::Json stop(const std::string& reason);
  // As stop(), and also marks the admission exiting, even when the reason was recorded
  // earlier.
  void terminate(const std::string& reason = "session_stopped");

  // {"stop": "running"}, or {"stop": "cancel_requested" | "stop_confirmed", "reason": r}:
  // "cancel_requested" while a request is in flight or a binding exists.
  [[nodiscard]] platform::Json status() const;
  [[nodiscard]] std::optional<std::string> stopReason() const;
  // True when the recorded reason is "local_stop", "console_unavailable" or
  // "screen_covered": such links get a final "session_stopped" frame.
  [[nodiscard]] bool locallyStopped() const;
  // No request in flight and no binding.
  [[nodiscard]] bool idle() const;
  // Running, with a request in flight or a binding.
  [[nodiscard]] bool needsAccessCheck() const;
  // The exiting mark.
  [[nodiscard]] bool terminating() const;

 private:
  platform::Json seal(const std::string& reason, bool exiting);
  platform::Json statusLocked() const REQUIRES(lock_);

  mutable platform::Mutex lock_;
  int64_t active_ GUARDED_BY(lock_) = 0;
  bool hasBinding_ GUARDED_BY(lock_) = false;
  std::optional<std::string> reason_ GUARDED_BY(lock_);
  bool exiting_ GUARDED_BY(lock_) = false;
  std::function<void()> onStop_ GUARDED_BY(lock_);
};

}  // namespace velm::link
