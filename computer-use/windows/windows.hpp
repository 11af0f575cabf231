// The window worker of serve mode: the one object that answers "windows", "bind",
// "unbind", "readWindows", "get" and "act". It owns the application bindings, the window
// bindings and the element references of read trees.
//
// One class over several sources, by concern:
//   windows.cpp          construction, the hub's interface, per-request state, live()
//   windows_routing.cpp  response(): validation, routing, deadlines, failure mapping
//   windows_listing.cpp  the window list, matches and re-identification
//   windows_binding.cpp  application bindings and their exit watch
//   windows_window_bindings.cpp  selecting a window, its capture stream, re-identification
//   windows_capture.cpp  screenshots and settle samples
//   windows_reading.cpp  tree reads, the initial trees of "readWindows", binding reads
//   windows_input.cpp    input steps with their pre-flight, and the viewport of page scrolls
//   windows_act.cpp      element actions through accessibility
//   windows_batch.cpp    the steps of "act", the settle wait and the read after them
//
// Threads: every member runs on the hub's serial worker queue "velm.computer-use.window"
// (the exit watches of bound processes deliver there too), so the class has no lock. Held
// by shared_ptr: the exit watches hold it weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "computer-use/common/failure.hpp"
#include "computer-use/common/process_identity.hpp"
#include "computer-use/desktop/desktop_access.hpp"
#include "computer-use/link/request.hpp"
#include "computer-use/link/session_permissions.hpp"
#include "computer-use/link/window_worker.hpp"
#include "computer-use/link/wire.hpp"
#include "computer-use/link/wire_frame.hpp"
#include "computer-use/link/wire_image.hpp"
#include "computer-use/input/inert_pointer.hpp"
#include "computer-use/input/page_scroll.hpp"
#include "computer-use/input/sky_light.hpp"
#include "computer-use/input/window_input.hpp"
#include "computer-use/input/pointer_overlay_controlling.hpp"
#include "computer-use/windows/app_session.hpp"
#include "computer-use/windows/capture_call.hpp"
#include "computer-use/windows/capture_waits.hpp"
#include "computer-use/windows/window_bindings.hpp"
#include "computer-use/windows/window_context.hpp"
#include "computer-use/windows/element_numbers.hpp"
#include "computer-use/windows/window_elements.hpp"
#include "computer-use/windows/window_match.hpp"
#include "platform/accessibility.hpp"
#include "platform/desktop.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/event_posting.hpp"
#include "platform/keyboard_layout.hpp"
#include "platform/system_log.hpp"
#include "platform/window_focus.hpp"
#include "platform/json.hpp"
#include "platform/images.hpp"
#include "platform/process_information.hpp"
#include "platform/screen_capture.hpp"

namespace velm::input {
struct ActionStep;
}  // namespace velm::input

namespace velm::windows {

// Watches a process for its exit, delivering `handler` on `queue` (ProcessExitSource::make
// unless a test watches otherwise).
using ExitWatch = std::function<std::shared_ptr<platform::ProcessExitSource>(
    int32_t pid, platform::Queue& queue, platform::Work handler)>;

// What the worker reads and drives, chosen once (the Linux desktop or the simulated one).
// The references must outlive the worker.
struct WindowsServices {
  platform::Desktop desktop;
  const platform::Accessibility& accessibility;
  const platform::ProcessInformation& processes = platform::systemProcessInformation();
  // The uptime clock of deadlines and waits.
  const platform::Clock& clock = platform::systemClock();
  // Screen Recording granted now, without prompting.
  std::function<bool()> screenCapturePreflight;
  std::function<std::optional<std::string>(const std::string&)> canonicalPath = link::canonicalPath;
  ExitWatch watchExit = &platform::ProcessExitSource::make;
  // The agent's own process, never listed.
  int32_t ownPid = 0;
  // The capture service; without one nothing can be captured ("capture_failed").
  platform::ScreenCapture* screenCapture = nullptr;
  const platform::Images* images = &platform::systemImages();
  // The virtual pointer of every window binding.
  std::shared_ptr<input::PointerOverlayControlling> pointer =
      std::make_shared<input::InertPointer>();
  // The sleeps and semaphore slices of capture starts, capture calls and the window
  // bindings' retries.
  CaptureWaits waits{};
  // The queue capture streams issue their start on; absent: a queue of each stream's own.
  std::shared_ptr<platform::Queue> captureControlQueue{};
  // Where input steps post their events; without it every input step fails with
  // "action_rejected" before anything is posted.
  platform::EventPosting* eventPosting = nullptr;
  // Makes the keyboard layout in use; called on the main queue, the layout used there and
  // dropped. Absent: no layout (named keys only).
  std::function<std::unique_ptr<platform::KeyboardLayout>()> keyboardLayout{};
  // Gives a bound window the keyboard focus; absent: its "AXMain" is set instead.
  platform::WindowFocus* windowFocus = nullptr;
  // The queue of the key look-ups and the window hit tests; null: the main queue.
  platform::Queue* mainQueue = nullptr;
  // Where the input path logs.
  platform::SystemLog* log = &platform::systemLog();
};

class Windows final : public link::WindowWorker, public std::enable_shared_from_this<Windows> {
 public:
  using Match = WindowMatch;
  using Execution = link::SessionPermissions::Execution;
  using Services = WindowsServices;
  using Context = WindowContext;
  using Bindings = WindowBindings<Context>;
  using Binding = Bindings::Binding;

  // The result of a window read or an action batch, before "binding" and "windows" are
  // added, and its screenshot.
  struct Observation {
    platform::Json result = platform::Json::object();
    std::optional<link::Wire::Image> image;
  };
  // Receives each match of an instance listing.
  using Found = std::function<void(const Match&)>;

  // Kept in reserve by the settle wait of an action batch.
  static constexpr double appLookupSeconds = 2.0;
  // Application bindings one worker holds at most.
  static constexpr size_t applicationBindingLimit = 32;

  // `worker`: the hub's worker queue; `access`: the hub's desktop-access gate; `live`: the
  // session check (the process admission's); `accessibilityGranted`: whether the agent may
  // use accessibility (a trusted client that may post events). No side effect.
  [[nodiscard]] static std::shared_ptr<Windows> make(std::shared_ptr<platform::Queue> worker,
                                                     std::shared_ptr<link::DesktopAccess> access,
                                                     std::function<void()> live,
                                                     Services services,
                                                     std::function<bool()> accessibilityGranted);

  // WindowWorker.
  [[nodiscard]] int64_t bindingCount() const override;
  void stopAll() override;
  [[nodiscard]] link::Wire::Frame respond(const link::Request& request,
                                          const std::optional<Execution>& execution,
                                          const CallerCheck& caller) override;
  void release(const std::string& binding, const std::optional<std::string>& owner) override;

  // Runs `body` with the request's permission token and caller check in place: the caller
  // check and the token are checked first; both are cleared again however it ends.
  template <typename Body>
  decltype(auto) withExecution(const std::optional<Execution>& token, const CallerCheck& caller,
                               Body&& body) {
    execution = token;
    verifyCaller = caller;
    const Clear clear{*this};
    if (verifyCaller) verifyCaller();
    if (execution) execution->whileCurrent([] {});
    return std::forward<Body>(body)();
  }

  // Validates and routes one request and builds its reply frame. Sets the request deadline
  // and timeout code; the deadline is infinite again however it ends.
  [[nodiscard]] link::Wire::Frame response(const link::Request& request);

  // The per-step check of all window work: fails with `timeoutCode` once the request
  // deadline has passed, then with the session's stop reason, the caller's failure and the
  // permission token's failure.
  void live() const;

  // Seconds of system uptime on the worker's clock.
  [[nodiscard]] double uptime() const;
  // Blocks the worker for `seconds` (rounded up to the clock's tick, so a slice of a wait
  // always moves time) on the clock of its waits; nothing for none.
  void sleep(double seconds) const;

  // --- Window listing (windows_listing.cpp) ---

  // The "windows" result: {"windows": full entries, "appBindings": the owner's binding
  // names}.
  [[nodiscard]] platform::Json list(const std::optional<std::string>& application,
                                    const std::optional<std::string>& owner);
  // The listed windows of every application (`instance` absent: full entries) or of one
  // process (instance entries, each match handed to `found` first). Fails with
  // "accessibility_permission_required", "console_unavailable", the access gate's failures
  // and the failures of live().
  [[nodiscard]] std::vector<platform::Json> windowList(
      const std::optional<std::string>& application, const std::optional<std::string>& owner,
      const std::optional<link::ProcessIdentity>& instance, const Found& found);
  // The matches of one process among `rows`, in row order; none when anything about the
  // process cannot be read or trusted, or `deadline` passes.
  [[nodiscard]] std::vector<Match> matches(const std::vector<WindowRow>& rows, int32_t pid,
                                           double deadline);
  // The listable rows of an on-screen list (layer 0, on screen, a window number, another
  // process than `ownPid`, valid bounds), in list order.
  [[nodiscard]] static std::vector<WindowRow> standardRows(const platform::WindowList& list,
                                                           int32_t ownPid);
  // A match's full entry without "instanceId", "ownership" and "binding".
  [[nodiscard]] platform::Json metadata(const Match& match) const;
  [[nodiscard]] static platform::Json metadata(const WindowRow& row, const std::string& appName,
                                               const std::string& bundleId,
                                               const std::string& bundleName,
                                               const std::string& title, bool focused);
  // The regular, not terminated applications with exactly this bundle identifier.
  [[nodiscard]] std::vector<platform::RunningApplication> runningInstances(
      const std::string& bundleId) const;
  // The match re-identified now; "app_blocked" for a protected application; live().
  [[nodiscard]] Match checkedMatch(const Match& match);

  // --- Application bindings (windows_binding.cpp) ---

  // The "bind" result {"binding", "bundleId", "windows", "instanceId" when it applies}.
  [[nodiscard]] platform::Json bind(const std::string& bundleId,
                                    const std::optional<std::string>& instance,
                                    const std::optional<std::vector<uint32_t>>& windows,
                                    const std::optional<std::string>& owner);

  // --- Reading windows (windows_reading.cpp) ---

  // What the tree of a window binding's read may take of a frame's JSON; the initial trees
  // of one call share it.
  static constexpr int64_t treeBudget = int64_t{link::Wire::metadataLimit} - 73728;
  // The screenshot a read carries, taken after its tree; absent for none.
  using ImageRead = std::function<std::optional<link::Wire::Image>()>;

  // The tree of the match's window (or, with `element`, that number's subtree) as
  // {"window", "tree", "truncated"}, with the image `image` gives (none when empty). Keeps
  // the numbers `refs` still holds, draws new ones from `numbers`, and on success replaces
  // the table with this read's numbers for 15 s. Fails with the timeout code,
  // "element_unavailable", "window_unavailable", and the failures of live(), the
  // permission token, the image and checkedMatch; the table is then unchanged.
  [[nodiscard]] Observation readTree(const Match& match, ElementNumbers& numbers,
                                     WindowElements& refs, std::optional<int64_t> element,
                                     int64_t treeLimit, const ImageRead& image);
  // A row's part of a tree read: {"tree", "truncated"}, or {"readError": code} for a read
  // that failed with a window, capture or budget failure; any other failure passes on.
  [[nodiscard]] static platform::Json initialTree(const std::function<platform::Json()>& read);
  // One requested window's read for readWindows: re-identified, with the application's
  // selected binding capturing (at most one capture started per call), stored by window.
  [[nodiscard]] platform::Json readTrees(AppSession& session, const Match& listed,
                                         int64_t treeLimit);
  // The application's window rows, the requested ones with their initial trees, read
  // under a deadline of at most 10 s (and 0.5 s short of the request's). Fails with
  // "window_unavailable" (rows and matches disagree, or a required window is not
  // listed), the permission codes, and every failure initialTree does not fold.
  [[nodiscard]] std::vector<platform::Json> readWindows(
      AppSession& session, const std::optional<std::vector<uint32_t>>& requested,
      bool requireAll);
  // A window binding's tree (or one element's subtree) and optional screenshot, its
  // capture restarted first when it had stopped ("get").
  [[nodiscard]] Observation get(const std::string& binding, std::optional<int64_t> element,
                                bool screenshot);

  // The same read without the restart (after an "act" batch); "binding_unavailable" for a
  // binding that is not in the table.
  [[nodiscard]] Observation getCurrent(const std::string& binding,
                                       std::optional<int64_t> element, bool screenshot);
  // The common body of get and getCurrent, on the binding as validate hands it over.
  [[nodiscard]] Observation readObservation(const Binding& binding,
                                            std::optional<int64_t> element, bool screenshot);

  // --- Action batches (windows_batch.cpp) ---

  // Runs an "act" request's steps in a window binding (its capture restarted first when it
  // had stopped), waits for the window to settle and reads it: {"dispatched": true,
  // "completedSteps", "settled", "window", "tree", "truncated"} and the screenshot when
  // asked. A failure of step i carries completedSteps i; any failure after the steps, of
  // whatever kind, carries the number of steps, so a host never repeats steps that ran.
  [[nodiscard]] Observation batch(const std::string& binding,
                                  const std::vector<input::ActionStep>& steps,
                                  std::optional<int64_t> element, bool screenshot);

  // --- Input steps (windows_input.cpp) ---

  // An accessibility page action that an element refused, replaced by a posted scroll.
  using PageAction = std::pair<std::string, input::ScrollDirection>;
  // Posts one input operation into the window binding: revalidates it, finds the window a
  // pointer operation lands in and runs the operation with the pre-flight before every
  // group of events. {"binding", "dispatched": true} once every group went out. `element`
  // and `pageAction` belong to page scrolls (checked again right before posting). Fails
  // with "binding_unavailable", "console_unavailable", the pointer-target, pre-flight and
  // posting failures, "action_rejected" and "key_unavailable"; groups already posted stay.
  [[nodiscard]] platform::Json input(const std::string& binding,
                                     const input::WindowInput& operation,
                                     std::optional<int64_t> element,
                                     const std::optional<PageAction>& pageAction);
  // Where one page of a page scroll goes in the binding's window (window coordinates) and
  // the size of the viewport it scrolls. Fails with "element_unavailable",
  // "window_occluded", "console_unavailable" and the binding's failures.
  [[nodiscard]] input::PageScroll::Resolved scrollViewport(const std::string& binding,
                                                           const input::PageScroll::Target& target,
                                                           input::ScrollDirection direction);
  // Posts a group to `pid` publicly, under the request's permission generation:
  // "accessibility_permission_required" without accessibility.
  void post(const std::vector<platform::Event>& events, int32_t pid);

  // --- Element actions (windows_act.cpp) ---

  // Performs an element step ("click", "set_value" or a native action name) on a numbered
  // element of the binding's last read, gliding the pointer there for "click" and
  // "set_value". {"binding", "dispatched": true}, or the page-scroll fallback's result.
  // Fails with "element_unavailable", "action_unavailable", "invalid_value",
  // "action_outcome_unknown", "action_rejected" and the binding's failures.
  [[nodiscard]] platform::Json act(const std::string& binding, int64_t element,
                                   const std::string& action,
                                   const std::optional<link::Request::Value>& value, bool native);
  // Whether an element may be acted on in the matched window: it belongs to one of the
  // window's surfaces, and an element of the menu bar only while the window is its
  // application's focused window.
  [[nodiscard]] bool actionable(const platform::AXElement& element, const Match& match) const;

  // --- Window bindings (windows_window_bindings.cpp) ---

  // The window binding selected for `window` in the session: the selected one when it is
  // that window's (nothing else is checked), else a new one, made after the previously
  // selected binding is removed, whose stream delivered and whose window was found again.
  // Fails with "process_identity_changed", "accessibility_permission_required",
  // "console_unavailable", the access gate's failures, "screen_recording_permission_required",
  // "app_blocked", "window_unavailable", the timeout code, "window_already_bound", "busy",
  // "capture_failed" and "capture_limit"; the session then has no selected window.
  [[nodiscard]] std::string select(uint32_t window, AppSession& session);
  // The element table for the match's window: the selected binding's when it is that
  // window with that root, else the session's table for it, else a new one (not stored).
  // Drops the session's expired tables first.
  [[nodiscard]] std::shared_ptr<WindowElements> elementsForWindow(const Match& match,
                                                                  AppSession& session);
  // A new window binding of `match`; removed again unless the window is found again.
  [[nodiscard]] std::string start(const Match& match, const std::optional<std::string>& owner,
                                  std::shared_ptr<ElementNumbers> numbers,
                                  std::shared_ptr<WindowElements> elements);
  // The target row of `window` and the standard rows. "app_blocked" when the window's first
  // row is on screen and its process's bundle identifier (`bundleID`) is protected, even
  // when it is no standard row; "window_unavailable" when no standard row has the number.
  [[nodiscard]] static std::pair<WindowRow, std::vector<WindowRow>> bindingRows(
      const platform::WindowList& rows, uint32_t window,
      const std::function<std::optional<std::string>(int32_t)>& bundleID, int32_t ownPid);
  // bindingRows, and "window_unavailable" unless the target belongs to `expectedPID`.
  [[nodiscard]] std::pair<WindowRow, std::vector<WindowRow>> resolve(
      uint32_t window, int32_t expectedPID, const platform::WindowList& rows);
  // The filter of the one shareable window that is the re-identified window exactly
  // (number, process, on screen, frame). "window_unavailable" unless exactly one is;
  // "app_blocked"; the shareable-content call's failures; the capture-access check's.
  [[nodiscard]] platform::ContentFilter captureFilter(const Match& match,
                                                      const std::function<void()>& check);
  // live(), the access gate, Screen Recording, the pinned process, the blocked rule.
  void checkCaptureAccess(const Match& match);
  // The end callback of every capture: from any thread, it reads the capture generation
  // and queues the stop of every capture started up to it on the worker queue; nothing
  // once the worker is gone.
  [[nodiscard]] Bindings::OnEnd captureEnded();
  // The binding with an active capture: as it is, or restarted under a new generation
  // with the same id, under the retry and drop rules of validate.
  [[nodiscard]] Binding resume(const std::string& id);
  // The bound window found again now (its row, process, root and application).
  [[nodiscard]] Match sameWindow(const Match& match);
  // Whether the window of `row` is gone: an empty description list, or its number now
  // under another process. False when the descriptions are absent, several, or unclear.
  [[nodiscard]] static bool windowGone(const WindowRow& row,
                                       const std::optional<platform::WindowList>& descriptions);
  // `read` under the window bindings' retry and drop rules, live() before each attempt.
  template <typename Read>
  auto validate(const Binding& binding, Read&& read) {
    return bindings.validate(
        binding, [this, &binding] { return gone(binding); }, *services.waits.clock, [&] {
          live();
          return read();
        });
  }
  // The binding's window re-identified now, under validate.
  [[nodiscard]] Match revalidate(const Binding& binding);
  // The window bindings' side of the worker.
  void removeWindowBinding(const std::string& id);
  void stopWindowBindings();
  [[nodiscard]] bool hasWindowBindings() const;
  // The window numbers of the bindings whose capture is active.
  [[nodiscard]] std::set<uint32_t> capturedWindows() const;
  // Window number to root element of every window binding of the process `identity`.
  [[nodiscard]] std::map<uint32_t, platform::AXElement> boundRoots(
      const link::ProcessIdentity& identity) const;

  // --- Capture (windows_capture.cpp) ---

  // One capture-service call awaited on the worker (capture_call.hpp) under the request's
  // deadline, timeout code and permission token.
  template <typename T, typename Start>
  T captureCall(const std::function<void()>& check, double until, Start&& start) {
    return windows::captureCall<T>(services.waits,
                                   CaptureCallBounds{requestDeadline, timeoutCode, execution},
                                   check, until, std::forward<Start>(start));
  }
  // A PNG screenshot of the binding's window, at most 1568 pixels a side. Fails with
  // "screen_recording_permission_required", "capture_limit", "capture_failed", the timeout
  // code, and the failures of live() and of the capture filter.
  [[nodiscard]] link::Wire::Image capture(const Binding& binding);
  // The raw pixels of a 48 x 32 image of the binding's window, taken with its own filter;
  // absent when it cannot be captured. Fails as live() and the capture call do otherwise.
  [[nodiscard]] std::optional<std::vector<uint8_t>> settleSample(const Binding& binding,
                                                                 double until);

  // --- State: worker queue only ---

  std::map<std::string, std::shared_ptr<AppSession>> apps;
  const std::shared_ptr<link::DesktopAccess> access;
  const std::function<void()> verifySession;
  CallerCheck verifyCaller;
  double requestDeadline = std::numeric_limits<double>::infinity();
  std::string timeoutCode = "request_timeout";
  std::optional<Execution> execution;
  const std::shared_ptr<platform::Queue> worker;
  const std::function<bool()> accessibilityGranted;
  const Services services;
  // The window bindings, holding the services' pointer.
  Bindings bindings{services.pointer};

 private:
  // The gone test of a binding: its application terminated, or windowGone with the
  // server's description of its window.
  [[nodiscard]] bool gone(const Binding& binding) const;
  // Builds the control stream of a filter for the bindings.
  [[nodiscard]] Bindings::MakeCapture controlCapture(const platform::ContentFilter& filter);
  [[nodiscard]] platform::ScreenCapture& screenCapture() const;
  // Screen Recording is required: "screen_recording_permission_required" without it.
  void requireRecording() const;

  struct Clear {
    Windows& windows;
    ~Clear() {
      windows.execution.reset();
      windows.verifyCaller = nullptr;
    }
  };

  Windows(std::shared_ptr<platform::Queue> worker, std::shared_ptr<link::DesktopAccess> access,
          std::function<void()> live, Services services,
          std::function<bool()> accessibilityGranted);

  // The application binding of a request for its owner: "invalid_request" without
  // "binding", "binding_not_found" when it is not this owner's.
  [[nodiscard]] std::shared_ptr<AppSession> session(const link::Request& request) const;
  // Runs the work of "readWindows", "get" or "act" and maps its failure.
  void mapFailures(const link::Request& request, const AppSession& session,
                   const std::function<void()>& work);
  // Runs `work` on the key look-up and hit-test queue and waits for it.
  template <typename Result, typename Work>
  Result onMainQueue(Work&& work) const {
    platform::Queue& queue = services.mainQueue ? *services.mainQueue : platform::Queue::main();
    if (queue.isCurrent()) return work();
    std::optional<Result> result;
    queue.sync([&] { result.emplace(work()); });
    return std::move(*result);
  }
  // The private window-server path, resolved on first use; absent without event posting.
  [[nodiscard]] const std::optional<input::SkyLight>& skyLight();
  std::unique_ptr<input::SkyLightBinding> skyLight_;
};

}  // namespace velm::windows
