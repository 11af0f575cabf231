// Serve mode: checks the inherited host descriptor, creates the process admission, turns
// the stop signals into stop reasons, takes the accessory policy with a desktop session as
// the application's delegate, runs the hub on the global user-initiated queue and keeps
// the main thread in the run loop until the process exits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "computer-use/common/admission.hpp"
#include "computer-use/desktop/session_delegate.hpp"
#include "platform/application.hpp"
#include "platform/dispatch/dispatch.hpp"

namespace velm::link {

// The host application's bundle identifier: the system log's subsystem and the object of
// the permission-setup notification.
inline constexpr std::string_view bundleIdentifier = "com.velm.desktop";
// The descriptor of the connected socket that the host hands to the agent.
inline constexpr int32_t hostDescriptor = 3;

// Succeeds when the application has, or after one request takes, the accessory policy;
// the Boolean that `set` returns is not trusted, `current` is asked again. Fails with
// "console_unavailable". Main thread.
void requireAccessoryPolicy(const std::function<platform::ActivationPolicy()>& current,
                            const std::function<bool(platform::ActivationPolicy)>& set);

// What serves the host link: built and run on the global user-initiated queue, run()
// blocks until serving has ended (every link closed, the hub shut down).
class LinkHub {
 public:
  virtual ~LinkHub() = default;
  virtual void run() = 0;
};

// What the hub is built from: the descriptor, the process admission and the desktop
// session (none without a desktop).
struct HubContext {
  int32_t link = -1;
  std::shared_ptr<Admission> admission;
  std::shared_ptr<SessionDelegate> desktop;
};

struct ServeServices {
  // The application object; used only when serving with a desktop.
  platform::Application* application = nullptr;
  // Builds the desktop session for the process admission. Without one, the console
  // counts as unavailable.
  std::function<std::shared_ptr<SessionDelegate>(std::shared_ptr<Admission>)> makeSession;
  // Builds the hub. Required once serving starts.
  std::function<std::unique_ptr<LinkHub>(HubContext)> makeHub;
  // Watches one stop signal; the default is a platform::SignalSource.
  std::function<std::shared_ptr<platform::SignalSource>(int signal, platform::Queue& queue,
                                                        platform::Work handler)>
      watchSignal = &platform::SignalSource::make;
  // Ends the process without a desktop session; the default flushes the standard streams
  // and calls _exit, so no static destructor races the threads still running.
  std::function<void(int status)> exit;
};

// Main thread. The stop signals (SIGUSR1 "local_stop", SIGTERM and SIGINT
// "session_stopped") must already be blocked in every thread (platform::blockStopSignals()
// before the first thread starts): they reach the admission only through the signal
// sources. Fails with "invalid_request" when `link` is closed or not a socket (before any
// signal is watched) and with "console_unavailable" when the accessory policy cannot be
// taken. Once serving has started it does not return: the process ends with status 0 on
// the main queue (through the session) or on the hub's queue (without one). It returns
// only when something else stops the main loop, which only tests do.
void serve(int32_t link, bool desktop, const ServeServices& services);

}  // namespace velm::link
