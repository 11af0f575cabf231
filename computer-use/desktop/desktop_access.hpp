// The desktop-usability gate: may the agent read and operate other applications now, as a
// person at the console could? It fails with "accessibility_permission_required",
// "console_unavailable", "screen_covered" (with the covering window), "security_prompt_active"
// or "screen_recording_permission_required", and never prompts, waits or changes anything.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "computer-use/common/failure.hpp"
#include "computer-use/desktop/window_server_rows.hpp"
#include "platform/desktop.hpp"
#include "platform/geometry.hpp"
#include "platform/process_information.hpp"
#include "platform/thread_annotations.hpp"
#include "platform/window_server.hpp"

namespace velm::link {

// Shared by reference: the hub creates one for its watchdog and hands it to the window
// worker and the input pre-flight, so check() runs on the watchdog's global queue and on
// the worker queue at once. Its only state is the Screen Recording latch.
class DesktopAccess {
 public:
  // What check() reads. The references must outlive the access object.
  struct Environment {
    platform::Desktop desktop;
    const platform::ProcessInformation& processes;
    // A trusted accessibility client that may post events (the permission checks).
    std::function<bool()> accessibilityGranted;
    // The Screen Recording preflight: granted now, without prompting.
    std::function<bool()> screenCapturePreflight;
  };

  // consoleFailure's judges after the rows; called synchronously and not kept.
  struct ConsoleJudgement {
    bool sessionAvailable = false;
    std::function<bool(int32_t pid)> isWindowServer;
    ExecutablePath executablePath;
    std::function<bool(const platform::WindowListRow& row)> trustedOverlay;
  };

  explicit DesktopAccess(Environment environment);

  // The gate, in order: "accessibility_permission_required" (nothing else is read); the
  // console failure of `rows` (the on-screen list read now when absent) with every default
  // judge; "screen_recording_permission_required" when Screen Recording, once seen granted
  // by this object, is not granted now. A grant sets the latch. Throws Failure. Any thread.
  void check(const std::optional<platform::WindowList>& rows = std::nullopt) EXCLUDES(lock_);

  // The caller's own Screen Recording preflight: `granted` sets the latch; otherwise fails
  // with "screen_recording_permission_required" when `required` or the latch is set.
  void recording(bool granted, bool required) EXCLUDES(lock_);

  // "accessibility_permission_required" unless `trusted` (then `console` is not called);
  // else the failure `console` returns, if any. Throws Failure.
  static void require(bool trusted, const std::function<std::optional<Failure>()>& console);

  // The console session is the agent user's, on the console, past login, its main display
  // awake and its frontmost application not the login window. With no frontmost
  // application it counts as available only when `requireFrontmost` is false.
  [[nodiscard]] static bool consoleSessionAvailable(bool requireFrontmost,
                                                    const platform::WindowServer& server,
                                                    uint32_t userID);

  // The judgement of the session and the window stack: "console_unavailable" (also for
  // every row that cannot be judged), "screen_covered" with the front-most covering window,
  // or "security_prompt_active"; nothing when the desktop is usable. Never throws a Failure.
  // Any thread (the desktop session runs it on the main thread).
  [[nodiscard]] static std::optional<Failure> consoleFailure(
      const std::optional<platform::WindowList>& rows, const ConsoleJudgement& judgement,
      const platform::WindowServer& server, const platform::RunningApplications& applications);
  // The same with every default judge: the session with requireFrontmost true, the window
  // server's canonical path, the process table's paths and the trusted remote overlay.
  [[nodiscard]] static std::optional<Failure> consoleFailure(
      const std::optional<platform::WindowList>& rows, const platform::Desktop& desktop,
      const platform::ProcessInformation& processes);
  // The default judges, the session read now; they refer to `processes`, which must
  // outlive the judgement.
  [[nodiscard]] static ConsoleJudgement defaultJudgement(
      const platform::Desktop& desktop, const platform::ProcessInformation& processes);

  // The number of the topmost window of any process at a global window-server point, or
  // absent when there are no screens or the toolkit's number is not a window number.
  [[nodiscard]] static std::optional<uint32_t> windowHit(platform::Point point,
                                                         const platform::Displays& displays);

 private:
  Environment environment_;
  platform::Mutex lock_;
  bool screenGranted_ GUARDED_BY(lock_) = false;
};

}  // namespace velm::link
