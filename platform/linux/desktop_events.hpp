// The desktop's life events on Linux, read on a thread of their own:
//   - the MIT-SCREEN-SAVER extension's notify event when the saver turns on: the screen is
//     locked (lockers start with the saver, and a saver's screen is not usable either);
//   - the displays' power state, polled every second where the server has DPMS: the
//     displays going from on to standby, suspend or off is "screens did sleep";
//   - the X connection breaking (the display server or the session ended): the session
//     resigned the console;
//   - logind, where the system bus answers: PrepareForSleep(true) is "will sleep", the
//     session's Lock signal or LockedHint turning true "screen locked", its Active turning
//     false "session resigned" (another session took the seat), and PrepareForShutdown(true)
//     a quit request whose reason is a shutdown (logind does not tell a restart apart).
// The thread runs a GLib main loop of its own over the watcher's own X connection and
// system-bus connection; nothing else uses either.
#pragma once

#include <functional>
#include <memory>

#include "platform/application.hpp"

namespace velm::platform {

class DesktopEventWatcher {
 public:
  struct Sinks {
    // Called on the watcher's thread.
    std::function<void(DesktopEvent)> event;
    std::function<void(QuitRequest)> quit;
  };

  // Starts the thread and returns once it watches whatever it could reach (nothing when
  // neither the display nor the system bus answers). Throws std::system_error when no
  // thread can be started.
  explicit DesktopEventWatcher(Sinks sinks);
  // Stops watching and joins the thread; no sink runs after it returns. Not from a sink.
  ~DesktopEventWatcher();
  DesktopEventWatcher(const DesktopEventWatcher&) = delete;
  DesktopEventWatcher& operator=(const DesktopEventWatcher&) = delete;

  // Whether the X connection is watched (the display opened at the start).
  [[nodiscard]] bool watchesDisplay() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velm::platform
