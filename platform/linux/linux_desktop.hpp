// The desktop services on an X11 display (DISPLAY), with the login manager where one
// answers:
//   - window list: the X11 stack, front to back (platform/linux/x11_windows.hpp says which
//     window is a row and how levels are chosen); "on screen" means viewable and meeting a
//     monitor. Owner names and bundle identifiers follow the rules there.
//   - console session: the user's own X session (the display opened with this user's
//     credentials), on the console while its screen saver is off and, where logind answers,
//     while logind reports the session active and not locked; login is done once the
//     display is open.
//   - main display asleep: DPMS reports a power state other than on.
//   - frontmost application: the owner of _NET_ACTIVE_WINDOW; without one (no window
//     manager, or none active) the owner of the input focus; without that the owner of the
//     front-most viewable normal window that is not override-redirect (such a window never
//     takes the focus). Absent when none of them has a known process.
//   - displays: XRandR's active monitors, the primary first, identified by their name
//     atoms; the root window as the one display when RandR reports none. Global
//     coordinates are root coordinates. The toolkit's screens flip y against the bottom of
//     the primary monitor. The window at a point is the front-most viewable one that a
//     click there would reach: a window whose input shape leaves the point out is passed
//     over, as the virtual pointer's panels always are.
//   - running applications: live processes (/proc; an exited or zombie process is none)
//     while the display is open; the name and bundle identifier follow the rules in
//     x11_windows.hpp, and the bundle path is the executable's path (a Linux application
//     is its executable file, as for the program's own bundle path).
//   - code signatures: none can be verified on Linux, so none is ever valid.
//   - system software and security agents: the tables of platform/linux/system_software.hpp.
//     The windows of a security agent are listed at the screen-saver level.
// Without a display every service answers "no desktop": no list, no session, no screens,
// no applications, false, 0. All methods share one X connection under one lock (see
// platform/linux/x11_display.hpp); any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.hpp"

namespace velm::platform {

namespace logind {
struct Session;
}

class LinuxDesktop final : public WindowServer,
                           public Displays,
                           public RunningApplications,
                           public CodeSignatures {
 public:
  LinuxDesktop() = default;
  // Tests name more security agents (canonical executable paths) than the table holds.
  explicit LinuxDesktop(std::vector<std::string> moreSecurityAgents);

  [[nodiscard]] Desktop desktop() { return {*this, *this, *this, *this}; }

  std::optional<WindowList> windowList(uint32_t options, uint32_t window) const override;
  int32_t windowLevel(WindowLevelKey key) const override;
  int32_t shieldingWindowLevel() const override;
  std::optional<RowDictionary> currentSession() const override;
  bool mainDisplayAsleep() const override;
  std::optional<FrontmostApplication> frontmostApplication() const override;
  bool isSecurityAgent(int32_t pid, std::string_view executablePath) const override;
  bool isSystemProcess(int32_t pid, std::string_view executablePath) const override;

  std::optional<uint32_t> activeDisplayCount() const override;
  std::optional<std::vector<DisplayID>> activeDisplayList(uint32_t capacity) const override;
  Rect displayBounds(DisplayID display) const override;
  std::vector<Screen> screens() const override;
  int64_t windowNumberAt(Point point, int64_t belowWindow) const override;

  std::optional<RunningApplication> application(int32_t pid) const override;
  std::vector<RunningApplication> runningApplications() const override;

  std::optional<RowDictionary> validSigningInformation(int32_t pid,
                                                       std::string_view requirement) const override;

 private:
  // The application of `pid` without asking whether it is frontmost.
  std::optional<RunningApplication> record(int32_t pid) const;

  const std::vector<std::string> moreSecurityAgents_{};
};

// The console session's dictionary for user `uid`: on the console unless the screen saver
// is on or logind (when it answered) reports the session inactive or locked; the user is
// logind's when it answered.
[[nodiscard]] RowDictionary consoleSessionDictionary(uint32_t uid, bool screenSaverActive,
                                                     const std::optional<logind::Session>& session);

}  // namespace velm::platform
