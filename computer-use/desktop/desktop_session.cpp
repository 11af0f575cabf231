#include "computer-use/desktop/desktop_session.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "computer-use/desktop/desktop_access.hpp"
#include "computer-use/windows/windows_on_screen.hpp"

namespace velm::link {
namespace {

void exitProcess(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

DesktopSession::DesktopSession(std::shared_ptr<Admission> admission, platform::Desktop desktop,
                               Services services)
    : admission_(std::move(admission)), desktop_(desktop), services_(std::move(services)) {}

void DesktopSession::desktopEvent(platform::DesktopEvent event) {
  if (!observing_.load()) return;
  switch (event) {
    case platform::DesktopEvent::sessionDidResignActive:
    case platform::DesktopEvent::willSleep:
    case platform::DesktopEvent::screensDidSleep:
    case platform::DesktopEvent::screenIsLocked:
      admission_->terminate("console_unavailable");
      return;
  }
}

platform::TerminateReply DesktopSession::applicationShouldTerminate(
    const std::optional<platform::QuitRequest>& request) {
  // The late answer and the stop may come from the policy's queue after this session is
  // gone (tests end it early), so they hold only what outlives it.
  platform::Application* application = services_.application;
  std::function<void(platform::Work)> onMain = services_.onMain;
  QuitEffects effects;
  effects.checkScreenRecording = services_.checkScreenRecording;
  effects.schedule = services_.schedule;
  effects.replyTerminate = [application, onMain](bool terminate) {
    if (application == nullptr) return;
    platform::Work answer = [application, terminate] {
      application->replyToApplicationShouldTerminate(terminate);
    };
    if (onMain) {
      onMain(std::move(answer));
    } else {
      platform::Queue::main().async(std::move(answer));
    }
  };
  effects.onQuit = [admission = admission_](const std::string& reason) {
    admission->terminate(reason);
  };
  (void)TerminationPolicy::reply(request, false, services_.sender, std::move(effects));
  return platform::TerminateReply::later;
}

std::optional<Failure> DesktopSession::consoleFailure() const {
  return DesktopAccess::consoleFailure(windows::onScreen(desktop_.windowServer), desktop_,
                                       *services_.processes);
}

void DesktopSession::finish(int32_t status) {
  observing_.store(false);
  if (services_.exit) {
    services_.exit(status);
  } else {
    exitProcess(status);
  }
}

}  // namespace velm::link
