// The simulated desktop: the window server, displays, running applications and code
// signatures of one in-memory scene, with the scene's processes in a FakeProcessInformation.
// Tests build one, change what they need and pass desktop() (and processes) down.
//
// Default scene (user 1000, on the console, logged in, display awake, Notes frontmost):
//
//   display 1, screen 0: 0,0 1440x900 (toolkit frame 0,0 1440x900)
//   +------------------------------------------------------------------------+
//   | menu bar  #1  Window Server (pid 90)  layer 24   0,0 1440x24           |
//   |   +-- #11 Notes (pid 501) layer 0 -------+                             |
//   |   |   100,100 800x600  "Shopping"        |--+                          |
//   |   |                                      |  |  #21 Mail (pid 502)      |
//   |   +--------------------------------------+  |  layer 0, behind Notes   |
//   |       |   300,200 800x500  "Inbox"          |                          |
//   |       +-------------------------------------+                          |
//   |            [ #5 Dock (pid 300) layer 20   320,840 800x60 ]             |
//   +------------------------------------------------------------------------+
//
//   Window list, front to back: #1 menu bar, #11 Notes, #21 Mail, #5 Dock.
//   Processes: 90 /System/Library/PrivateFrameworks/SkyLight.framework/Resources/WindowServer,
//              300 /System/Library/CoreServices/Dock.app/Contents/MacOS/Dock,
//              501 /Applications/Notes.app/Contents/MacOS/Notes,
//              502 /Applications/Mail.app/Contents/MacOS/Mail.
//   Applications (executables as above): 300 com.apple.dock "Dock" (accessory),
//                 501 com.apple.Notes "Notes" (regular, active), 502 com.apple.mail "Mail" (regular).
//   Levels: Dock 20, screen saver 1000, cursor 2147483630, shielding 2147483628.
//   No code signature verifies until a test adds one.
//   System software: executables under /System/, /usr/libexec/, /usr/bin/, /usr/sbin/,
//   /bin/ and /sbin/; security agents: coreautha (two paths) and SecurityAgent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop.hpp"
#include "platform/thread_annotations.hpp"
#include "tests/sim/fake_process_information.hpp"

namespace velm::sim {

// One window of a scene, turned into a window-server row by row().
struct SimWindow {
  uint32_t number = 0;
  int32_t pid = 0;
  std::string owner;
  int32_t layer = 0;
  platform::Rect bounds;
  std::optional<std::string> title = std::nullopt;
  int sharingState = 1;
  bool onScreen = true;

  [[nodiscard]] platform::WindowListRow row() const;
};

class SimDesktop final : public platform::WindowServer,
                         public platform::Displays,
                         public platform::RunningApplications,
                         public platform::CodeSignatures {
 public:
  static constexpr uint32_t user = 1000;

  SimDesktop();

  // The services, all of them this object.
  [[nodiscard]] platform::Desktop desktop() { return {*this, *this, *this, *this}; }
  // The scene's process table.
  FakeProcessInformation processes;

  // Scene set-up; any thread.
  void setWindows(platform::WindowList rows) EXCLUDES(mutex_);
  void setWindows(const std::vector<SimWindow>& windows) EXCLUDES(mutex_);
  void addFront(platform::WindowListRow row) EXCLUDES(mutex_);
  [[nodiscard]] platform::WindowList windows() const EXCLUDES(mutex_);
  void setWindowListReadable(bool readable) EXCLUDES(mutex_);
  void setLevel(platform::WindowLevelKey key, int32_t level) EXCLUDES(mutex_);
  void setSession(std::optional<platform::RowDictionary> session) EXCLUDES(mutex_);
  // The default scene's session: user, on the console, login done.
  [[nodiscard]] static platform::RowDictionary loggedInSession(uint32_t uid = user);
  void setMainDisplayAsleep(bool asleep) EXCLUDES(mutex_);
  void setFrontmost(std::optional<platform::FrontmostApplication> frontmost) EXCLUDES(mutex_);
  void setScreens(std::vector<platform::Screen> screens) EXCLUDES(mutex_);
  // Makes windowNumberAt answer `number` whatever the scene holds (absent: from the scene).
  void setWindowNumberAt(std::optional<int64_t> number) EXCLUDES(mutex_);
  // Adds or replaces the application of its pid.
  void addApplication(platform::RunningApplication application) EXCLUDES(mutex_);
  void removeApplication(int32_t pid) EXCLUDES(mutex_);
  // `pid`'s code satisfies `requirement` and carries `information`.
  void setSignature(int32_t pid, std::string requirement, platform::RowDictionary information)
      EXCLUDES(mutex_);
  // A process of the scene, owned by `user`, in `processes`.
  void addProcess(int32_t pid, std::string executable, uint64_t generation = 1000)
      EXCLUDES(mutex_);

  // What callers asked for.
  [[nodiscard]] std::pair<uint32_t, uint32_t> lastWindowListRequest() const EXCLUDES(mutex_);
  [[nodiscard]] std::optional<platform::Point> lastWindowNumberPoint() const EXCLUDES(mutex_);
  [[nodiscard]] int signatureChecks() const EXCLUDES(mutex_);

  // WindowServer: the list honours the on-screen-only, including-window and
  // exclude-desktop-elements options (desktop elements lie at or below the desktop icon
  // level).
  std::optional<platform::WindowList> windowList(uint32_t options, uint32_t window) const override;
  int32_t windowLevel(platform::WindowLevelKey key) const override;
  int32_t shieldingWindowLevel() const override;
  std::optional<platform::RowDictionary> currentSession() const override;
  bool mainDisplayAsleep() const override;
  std::optional<platform::FrontmostApplication> frontmostApplication() const override;
  bool isSecurityAgent(int32_t pid, std::string_view executablePath) const override;
  bool isSystemProcess(int32_t pid, std::string_view executablePath) const override;

  // Displays: the topmost on-screen row whose bounds hold the point (flipped back against
  // the first screen), 0 when none does.
  std::optional<uint32_t> activeDisplayCount() const override;
  std::optional<std::vector<platform::DisplayID>> activeDisplayList(
      uint32_t capacity) const override;
  platform::Rect displayBounds(platform::DisplayID display) const override;
  std::vector<platform::Screen> screens() const override;
  int64_t windowNumberAt(platform::Point point, int64_t belowWindow) const override;

  std::optional<platform::RunningApplication> application(int32_t pid) const override;
  // The scene's applications by pid, terminated ones included (as the system lists an
  // application for a moment after it quit).
  std::vector<platform::RunningApplication> runningApplications() const override;

  std::optional<platform::RowDictionary> validSigningInformation(
      int32_t pid, std::string_view requirement) const override;

 private:
  struct Signature {
    std::string requirement;
    platform::RowDictionary information;
  };

  // What the list's options ask of a row, read once when the rows are set.
  struct RowFacts {
    bool onScreen = false;
    std::optional<uint32_t> number;
    std::optional<int32_t> layer;
  };
  void setRows(platform::WindowList rows) REQUIRES(mutex_);

  mutable platform::Mutex mutex_;
  platform::WindowList rows_ GUARDED_BY(mutex_);
  std::vector<RowFacts> facts_ GUARDED_BY(mutex_);  // one per row of rows_
  bool listReadable_ GUARDED_BY(mutex_) = true;
  std::map<platform::WindowLevelKey, int32_t> levels_ GUARDED_BY(mutex_);
  int32_t shieldingLevel_ GUARDED_BY(mutex_) = 2147483628;
  std::optional<platform::RowDictionary> session_ GUARDED_BY(mutex_);
  bool asleep_ GUARDED_BY(mutex_) = false;
  std::optional<platform::FrontmostApplication> frontmost_ GUARDED_BY(mutex_);
  std::map<platform::DisplayID, platform::Rect> displays_ GUARDED_BY(mutex_);
  std::vector<platform::Screen> screens_ GUARDED_BY(mutex_);
  std::optional<int64_t> forcedWindowNumber_ GUARDED_BY(mutex_);
  std::map<int32_t, platform::RunningApplication> applications_ GUARDED_BY(mutex_);
  std::map<int32_t, Signature> signatures_ GUARDED_BY(mutex_);
  mutable std::pair<uint32_t, uint32_t> lastList_ GUARDED_BY(mutex_) = {0, 0};
  mutable std::optional<platform::Point> lastPoint_ GUARDED_BY(mutex_);
  mutable int signatureChecks_ GUARDED_BY(mutex_) = 0;
};

}  // namespace velm::sim
