// The login manager (systemd-logind, org.freedesktop.login1 on the system bus): whether the
// user's graphical session is the active one on its seat and whether it is locked, and its
// sleep, shutdown, lock and switch-away signals. Where no system bus or no login manager
// answers (containers, a bare Xvfb), every reader says "unknown" and nothing is watched.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velm::platform::logind {

struct Session {
  bool active = false;  // the session is in the foreground of its seat
  bool locked = false;  // LockedHint: a screen locker holds it
  uint32_t user = 0;
};

// This process's session (GetSessionByPID), else the user's graphical session (the user's
// Display); absent when neither can be read. One read, each call at most a few short bus
// calls (200 ms each at most). Any thread.
[[nodiscard]] std::optional<Session> currentSession();

enum class Signal {
  prepareForSleep,     // PrepareForSleep(true)
  prepareForShutdown,  // PrepareForShutdown(true)
  sessionLocked,       // the session's Lock signal, or LockedHint turning true
  sessionInactive,     // the session's Active turning false (another session took the seat)
};

// Subscriptions to the signals above; they end when this is destroyed. Signals arrive in
// the GLib main context that was the thread's default when watch() ran, from that
// context's thread.
class Watch {
 public:
  virtual ~Watch() = default;
};

// Null when the system bus cannot be reached. Session signals are watched only when the
// session can be found.
[[nodiscard]] std::unique_ptr<Watch> watch(std::function<void(Signal)> sink);

}  // namespace velm::platform::logind
