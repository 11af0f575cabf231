#include "computer-use/desktop/desktop_access.hpp"

#include <set>
#include <string>
#include <utility>

#include "computer-use/desktop/small_shield_windows.hpp"
#include "computer-use/desktop/trusted_remote_overlay.hpp"
#include "computer-use/windows/windows_on_screen.hpp"

namespace velm::link {
namespace {

using platform::WindowLevelKey;

Failure consoleUnavailable() { return Failure("console_unavailable"); }

}  // namespace

DesktopAccess::DesktopAccess(Environment environment) : environment_(std::move(environment)) {}

void DesktopAccess::check(const std::optional<platform::WindowList>& rows) {
  if (!environment_.accessibilityGranted()) throw Failure("accessibility_permission_required");
  const platform::Desktop& desktop = environment_.desktop;
  std::optional<Failure> console =
      rows ? consoleFailure(rows, desktop, environment_.processes)
           : consoleFailure(windows::onScreen(desktop.windowServer), desktop, environment_.processes);
  if (console) throw std::move(*console);

  // The preflight may take a while; it is asked before the latch's lock is taken.
  const bool granted = environment_.screenCapturePreflight();
  platform::MutexLock guard(lock_);
  if (granted) {
    screenGranted_ = true;
  } else if (screenGranted_) {
    throw Failure("screen_recording_permission_required");
  }
}

void DesktopAccess::recording(bool granted, bool required) {
  platform::MutexLock guard(lock_);
  if (granted) {
    screenGranted_ = true;
  } else if (required || screenGranted_) {
    throw Failure("screen_recording_permission_required");
  }
}

void DesktopAccess::require(bool trusted, const std::function<std::optional<Failure>()>& console) {
  if (!trusted) throw Failure("accessibility_permission_required");
  if (std::optional<Failure> failure = console()) throw std::move(*failure);
}

bool DesktopAccess::consoleSessionAvailable(bool requireFrontmost,
                                            const platform::WindowServer& server,
                                            uint32_t userID) {
  const std::optional<platform::RowDictionary> session = server.currentSession();
  if (!session) return false;
  const std::optional<uint32_t> sessionUser =
      platform::uint32Field(*session, platform::kCGSSessionUserIDKey);
  if (!sessionUser || *sessionUser != userID) return false;
  if (platform::booleanField(*session, platform::kCGSSessionOnConsoleKey) != true) return false;
  if (platform::booleanField(*session, platform::kCGSessionLoginDoneKey) != true) return false;
  if (server.mainDisplayAsleep()) return false;
  const std::optional<platform::FrontmostApplication> frontmost = server.frontmostApplication();
  if (!frontmost) return !requireFrontmost;
  if (!frontmost->bundleIdentifier) return true;
  return *frontmost->bundleIdentifier != "com.apple.loginwindow";
}

std::optional<Failure> DesktopAccess::consoleFailure(
    const std::optional<platform::WindowList>& rows, const ConsoleJudgement& judgement,
    const platform::WindowServer& server, const platform::RunningApplications& applications) {
  if (!judgement.sessionAvailable || !rows || rows->empty()) return consoleUnavailable();

  const int32_t screenSaverLevel = server.windowLevel(WindowLevelKey::kCGScreenSaverWindowLevelKey);
  const std::set<int32_t> smallShields =
      SmallShieldWindows::owners(*rows, server, judgement.executablePath);
  std::optional<Failure> covering;
  std::optional<Failure> prompt;

  for (const platform::WindowListRow& row : *rows) {
    const std::optional<int32_t> layer = platform::int32Field(row, platform::kCGWindowLayer);
    if (!layer) return consoleUnavailable();
    if (*layer < screenSaverLevel) continue;

    const std::optional<int32_t> pid = platform::int32Field(row, platform::kCGWindowOwnerPID);
    if (!pid || *pid < 1) return consoleUnavailable();

    // The window server's own cursor window sits above everything and covers nothing.
    if (*layer == server.windowLevel(WindowLevelKey::kCGCursorWindowLevelKey)) {
      const std::string* owner = platform::stringField(row, platform::kCGWindowOwnerName);
      if (owner != nullptr && *owner == "Window Server" && judgement.isWindowServer(*pid)) continue;
    }

    if (*layer < server.shieldingWindowLevel()) {
      const std::optional<std::string> path = judgement.executablePath(*pid);
      if (!path || !path->starts_with('/')) return consoleUnavailable();
      if (*layer == screenSaverLevel && server.isSecurityAgent(*pid, *path)) {
        prompt = Failure("security_prompt_active");
        continue;
      }
      if (server.isSystemProcess(*pid, *path)) return consoleUnavailable();
      continue;
    }

    if (smallShields.contains(*pid) || judgement.trustedOverlay(row)) continue;
    const std::optional<std::string> path = judgement.executablePath(*pid);
    if (!path || !path->starts_with('/') || server.isSystemProcess(*pid, *path)) {
      return consoleUnavailable();
    }
    const std::optional<platform::Rect> bounds = WindowServerRows::bounds(row);
    if (!bounds) return consoleUnavailable();
    std::optional<WindowOccluder> occluder = windowOccluder(row, *bounds, applications);
    if (!occluder) return consoleUnavailable();
    if (!covering) covering = Failure("screen_covered", std::move(*occluder));
  }

  if (covering) return covering;
  return prompt;
}

DesktopAccess::ConsoleJudgement DesktopAccess::defaultJudgement(
    const platform::Desktop& desktop, const platform::ProcessInformation& processes) {
  ExecutablePath executablePath = [&processes](int32_t pid) {
    return WindowServerRows::executablePath(pid, processes);
  };
  ConsoleJudgement judgement;
  judgement.sessionAvailable =
      consoleSessionAvailable(true, desktop.windowServer, processes.realUserID());
  judgement.isWindowServer = [executablePath](int32_t pid) {
    return WindowServerRows::isWindowServer(pid, executablePath);
  };
  judgement.executablePath = executablePath;
  judgement.trustedOverlay = [desktop, &processes](const platform::WindowListRow& row) {
    return TrustedRemoteOverlay::matches(row, desktop, processes);
  };
  return judgement;
}

std::optional<Failure> DesktopAccess::consoleFailure(
    const std::optional<platform::WindowList>& rows, const platform::Desktop& desktop,
    const platform::ProcessInformation& processes) {
  return consoleFailure(rows, defaultJudgement(desktop, processes), desktop.windowServer,
                        desktop.applications);
}

std::optional<uint32_t> DesktopAccess::windowHit(platform::Point point,
                                                 const platform::Displays& displays) {
  const std::vector<platform::Screen> screens = displays.screens();
  if (screens.empty()) return std::nullopt;
  // The toolkit counts y upwards from the bottom of the first screen.
  const platform::Point flipped{point.x, screens.front().frame.maxY() - point.y};
  const int64_t number = displays.windowNumberAt(flipped, 0);
  if (!std::in_range<uint32_t>(number)) return std::nullopt;
  return static_cast<uint32_t>(number);
}

}  // namespace velm::link
