// The application delegate of serve mode. It turns the desktop's life events into stop
// reasons of the process admission: a resigned console session, the system or its screens
// going to sleep and a locked screen stop the session with "console_unavailable"; a quit
// request goes through the quit policy (TerminationPolicy). It never lets the application
// terminate the process itself: the process exits only through finish(), once the hub has
// wound down. It also judges the console for each hello (consoleFailure()).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "computer-use/common/admission.hpp"
#include "computer-use/common/failure.hpp"
#include "computer-use/desktop/session_delegate.hpp"
#include "computer-use/desktop/termination_policy.hpp"
#include "platform/application.hpp"
#include "platform/desktop.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/process_information.hpp"

namespace velm::link {

class DesktopSession final : public SessionDelegate {
 public:
  // How the session acts and what else it reads. The pointed-to objects must outlive it.
  struct Services {
    // Receives the late answer to a quit request; none: the answer is dropped.
    platform::Application* application = nullptr;
    // The process table that consoleFailure() judges the windows' owners by.
    const platform::ProcessInformation* processes = &platform::systemProcessInformation();
    // How the quit policy tells System Settings apart (the defaults of QuitSender).
    QuitSender sender;
    // The quit policy's Screen Recording check and background queue; empty: the
    // defaults of QuitEffects (a fresh probe, the global user-initiated queue).
    std::function<bool()> checkScreenRecording;
    std::function<void(platform::Work)> schedule;
    // Runs work on the main queue; empty: platform::Queue::main().async.
    std::function<void(platform::Work)> onMain;
    // Ends the process; empty: flushes the standard streams, then _exit, so no static
    // destructor races a thread that is still running.
    std::function<void(int status)> exit;
  };

  // `desktop` is what consoleFailure() judges; its services must outlive the session.
  DesktopSession(std::shared_ptr<Admission> admission, platform::Desktop desktop,
                 Services services);
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  // Any thread. Each event terminates the admission with "console_unavailable" (the first
  // reason wins); ignored once finish() has begun.
  void desktopEvent(platform::DesktopEvent event) override;

  // Main thread. Runs TerminationPolicy::reply with terminateNow false and an onQuit that
  // terminates the admission; a late answer goes to the application on the main queue.
  // Always TerminateReply::later: the process ends through finish() only.
  platform::TerminateReply applicationShouldTerminate(
      const std::optional<platform::QuitRequest>& request) override;

  // Main thread, synchronously for each hello: the console judgement of
  // DesktopAccess::consoleFailure over the on-screen window list with every default judge,
  // unchanged ("console_unavailable", "screen_covered" with its occluder,
  // "security_prompt_active"), or nothing when the console is usable.
  [[nodiscard]] std::optional<Failure> consoleFailure() const;

  // Main queue, once the hub has returned. Stops observing the desktop's events, then
  // exits the process with `status`; returns only when an injected exit does.
  void finish(int32_t status) override;

 private:
  const std::shared_ptr<Admission> admission_;
  const platform::Desktop desktop_;
  const Services services_;
  std::atomic<bool> observing_{true};
};

}  // namespace velm::link
