#include "computer-use/desktop/termination_policy.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "computer-use/common/failure.hpp"
#include "computer-use/common/process_identity.hpp"
#include "computer-use/desktop/screen_recording_probe.hpp"

namespace velm::link {
namespace {

constexpr size_t auditTokenSize = 32;
constexpr size_t auditTokenPidOffset = 20;

bool screenRecordingGranted() {
  const std::optional<PermissionGrants> grants = ScreenRecordingProbe::read();
  return grants && grants->screenRecording;
}

}  // namespace

const std::set<std::string>& TerminationPolicy::systemSettingsPaths() {
  static const std::set<std::string> paths = [] {
    std::set<std::string> resolved;
    for (const char* path :
         {"/System/Library/ExtensionKit/Extensions/SecurityPrivacyExtension.appex/Contents/MacOS/"
          "SecurityPrivacyExtension",
          "/System/Applications/System Settings.app/Contents/MacOS/System Settings"}) {
      if (std::optional<std::string> canonical = canonicalPath(path)) {
        resolved.insert(std::move(*canonical));
      }
    }
    return resolved;
  }();
  return paths;
}

std::string TerminationPolicy::quitReason(const std::optional<platform::QuitRequest>& request) {
  if (request && request->reason &&
      std::ranges::find(systemQuitReasons, *request->reason) != systemQuitReasons.end()) {
    return "console_unavailable";
  }
  return "local_stop";
}

std::optional<int32_t> TerminationPolicy::senderPID(const platform::QuitRequest& request) {
  if (request.senderToken && request.senderToken->size() == auditTokenSize) {
    int32_t pid = 0;
    std::memcpy(&pid, request.senderToken->data() + auditTokenPidOffset, sizeof pid);
    if (pid > 0) return pid;
  }
  if (request.senderPid && *request.senderPid > 0) return request.senderPid;
  return std::nullopt;
}

bool TerminationPolicy::isSystemSettingsQuit(const std::optional<platform::QuitRequest>& request,
                                             const QuitSender& sender) {
  if (!request) return false;
  const std::optional<int32_t> pid =
      sender.senderPID ? sender.senderPID(*request) : senderPID(*request);
  if (!pid) return false;

  const platform::ProcessInformation& processes = *sender.processes;
  try {
    // The pid alone could name another process by the time its path is read: pin it
    // first and make sure it is still the same process after the path was judged.
    const ProcessIdentity identity = ProcessIdentity::read(*pid, processes);
    const std::optional<std::string> path = sender.executablePath
                                                ? sender.executablePath(*pid)
                                                : WindowServerRows::executablePath(*pid, processes);
    if (!path) return false;
    const std::optional<std::string> canonical = canonicalPath(*path);
    if (!canonical) return false;
    const std::set<std::string>& settings =
        sender.settingsPaths ? *sender.settingsPaths : systemSettingsPaths();
    if (!settings.contains(*canonical)) return false;
    identity.verify(processes);
  } catch (const Failure&) {
    return false;
  }
  return true;
}

platform::TerminateReply TerminationPolicy::reply(const std::optional<platform::QuitRequest>& request,
                                                  bool terminateNow, const QuitSender& sender,
                                                  QuitEffects effects) {
  if (request && isSystemSettingsQuit(request, sender)) {
    std::function<bool()> check = effects.checkScreenRecording
                                      ? std::move(effects.checkScreenRecording)
                                      : std::function<bool()>(screenRecordingGranted);
    platform::Work work = [check = std::move(check), terminateNow,
                           replyTerminate = std::move(effects.replyTerminate),
                           onQuit = std::move(effects.onQuit)] {
      if (check()) {
        replyTerminate(false);
        return;
      }
      onQuit("local_stop");
      if (terminateNow) replyTerminate(true);
    };
    if (effects.schedule) {
      effects.schedule(std::move(work));
    } else {
      platform::Queue::global(platform::QualityOfService::userInitiated).async(std::move(work));
    }
    return platform::TerminateReply::later;
  }

  effects.onQuit(quitReason(request));
  return terminateNow ? platform::TerminateReply::now : platform::TerminateReply::later;
}

}  // namespace velm::link
