// The window worker over the simulated desktop, with the accessibility windows of the
// default scene, a manual clock, exit watches a test fires by hand, and requests sent the
// way the hub sends them (decoded from their JSON, answered on the worker queue).
//
//   Notes (pid 501, frontmost): row #11 100,100 800x600 "Shopping"
//                               AX window "Shopping" at the same frame, focused
//   Mail  (pid 502):            row #21 300,200 800x500 "Inbox"
//                               AX window "Inbox" at the same frame
//   Capture: both rows shareable at their frames, pixel scale 1, streams that start with
//            a complete frame; the pointer records its calls.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "computer-use/common/admission.hpp"
#include "computer-use/link/wire.hpp"
#include "computer-use/link/wire_request.hpp"
#include "computer-use/windows/windows.hpp"
#include "platform/dispatch/manual_clock.hpp"
#include "platform/json.hpp"
#include "tests/sim/sim_accessibility.hpp"
#include "tests/sim/sim_desktop.hpp"
#include "tests/sim/sim_event_posting.hpp"
#include "tests/sim/sim_system_log.hpp"
#include "tests/sim/us_keyboard_layout.hpp"
#include "tests/sim/recording_pointer.hpp"
#include "tests/sim/sim_images.hpp"
#include "tests/sim/sim_permission_probes.hpp"
#include "tests/sim/sim_screen_capture.hpp"
#include "tests/windows/capture_waits_fixture.hpp"

namespace velm::windows::scene {

using platform::Json;

// An exit watch that fires only when the test says so.
class ManualExit final : public platform::ProcessExitSource {
 public:
  void cancel() override { cancelled = true; }
  std::atomic<bool> cancelled{false};
};

struct Watched {
  int32_t pid;
  platform::Work handler;
  std::shared_ptr<ManualExit> source;
};

// The JSON of a reply frame (the tail is dropped).
inline Json replyJson(const std::string& frame) {
  EXPECT_GE(frame.size(), 8u);
  const uint32_t json = link::Wire::integer(std::string_view(frame).substr(0, 4));
  return platform::parseJson(std::string_view(frame).substr(8, json));
}

class WindowsScene {
 public:
  explicit WindowsScene(bool makeWorker = true) {
    notes = ax.addWindow(501, {100, 100, 800, 600}, "Shopping");
    ax.set(ax.application(501), "AXFocusedWindow", notes);
    mail = ax.addWindow(502, {300, 200, 800, 500}, "Inbox");
    shareScene();
    access = std::make_shared<link::DesktopAccess>(link::DesktopAccess::Environment{
        sim.desktop(), sim.processes, [this] { return trusted.load(); },
        [this] { return probes.canCapture.load(); }});
    if (makeWorker) build();
  }
  ~WindowsScene() {
    if (windows) worker->sync([this] { windows.reset(); });
  }

  void build() {
    WindowsServices services{
        .desktop = sim.desktop(),
        .accessibility = ax,
        .processes = *processes,
        .clock = clock,
        .screenCapturePreflight = [this] { return probes.canCapture.load(); },
        .canonicalPath = [](const std::string& path) { return std::optional<std::string>(path); },
        .watchExit =
            [this](int32_t pid, platform::Queue&, platform::Work handler) {
              auto source = std::make_shared<ManualExit>();
              watched.push_back(Watched{pid, std::move(handler), source});
              return source;
            },
        .ownPid = 4000,
        .screenCapture = &capture,
        .images = &images,
        .pointer = pointer,
        .waits = tests::manualWaits(clock),
        .captureControlQueue = std::make_shared<tests::InlineQueue>(),
        .eventPosting = &posting,
        .keyboardLayout = [] { return std::make_unique<sim::UsKeyboardLayout>(); },
        .mainQueue = mainQueue.get(),
        .log = &log,
    };
    if (watchExit) services.watchExit = watchExit;
    windows = Windows::make(
        worker, access,
        [this] {
          if (onSessionCheck) onSessionCheck();
          if (!stopReason.empty()) throw link::Failure(stopReason);
        },
        std::move(services), [this] { return trusted.load(); });
  }

  // Makes every on-screen layer-0 row of the scene shareable at its bounds.
  void shareScene() {
    std::vector<platform::ShareableWindow> shareable;
    for (const platform::WindowListRow& row : sim.windows()) {
      const auto number = platform::uint32Field(row, platform::kCGWindowNumber);
      const auto pid = platform::int32Field(row, platform::kCGWindowOwnerPID);
      const auto* bounds = platform::dictionaryField(row, platform::kCGWindowBounds);
      if (!number || !pid || !bounds || platform::int32Field(row, platform::kCGWindowLayer) != 0) {
        continue;
      }
      platform::ShareableWindow window;
      window.windowID = *number;
      window.owningApplicationProcessID = *pid;
      window.isOnScreen = platform::booleanField(row, platform::kCGWindowIsOnscreen) == true;
      const auto read = [bounds](std::string_view key) {
        const platform::RowValue* value = platform::field(*bounds, key);
        return value && value->real() ? *value->real() : 0.0;
      };
      window.frame = {read(platform::kBoundsX), read(platform::kBoundsY),
                      read(platform::kBoundsWidth), read(platform::kBoundsHeight)};
      shareable.push_back(window);
    }
    capture.setWindows(std::move(shareable));
  }

  // Sends a request object (v and id added when missing) as `owner`, on the worker queue.
  // Returns the reply's JSON, or {"error": code, "completedSteps"?} for a failure.
  Json request(Json request, const std::optional<std::string>& owner = "1",
            const link::WindowWorker::CallerCheck& caller = {},
            const std::optional<Windows::Execution>& execution = std::nullopt) {
    if (!request.contains("v")) request["v"] = 1;
    if (!request.contains("id")) request["id"] = "r";
    if (owner) request["owner"] = *owner;
    Json answer;
    worker->sync([&] {
      try {
        const link::Request decoded = link::Wire::request(platform::writeJson(request));
        answer = replyJson(windows->respond(decoded, execution, caller).bytes());
      } catch (const link::Failure& failure) {
        answer = {{"error", failure.code}};
        if (failure.completedSteps) answer["completedSteps"] = *failure.completedSteps;
      }
    });
    return answer;
  }
  Json send(const std::string& method, Json params = Json::object(),
            const std::optional<std::string>& owner = "1") {
    Json request = {{"method", method}};
    if (!params.empty()) request["params"] = std::move(params);
    return this->request(std::move(request), owner);
  }
  // Binds `bundleId` for `owner` and returns the binding name ("" on failure). No window is
  // read, so the bind starts no capture.
  std::string bind(const std::string& bundleId, const std::optional<std::string>& owner = "1") {
    const Json reply = send("bind", {{"bundleId", bundleId}, {"windows", Json::array()}}, owner);
    return reply["result"].value("binding", "");
  }
  // Runs on the worker queue.
  template <typename Body>
  auto onWorker(Body&& body) {
    using Result = decltype(body());
    if constexpr (std::is_void_v<Result>) {
      worker->sync([&] { body(); });
    } else {
      std::optional<Result> result;
      worker->sync([&] { result.emplace(body()); });
      return std::move(*result);
    }
  }
  // Fires the exit watch of `pid` as the process's exit would.
  void exitProcess(int32_t pid) {
    for (Watched& watch : watched) {
      if (watch.pid == pid && !watch.source->cancelled) worker->sync(watch.handler);
    }
  }

  platform::ManualClock clock;
  sim::SimDesktop sim;
  sim::SimAccessibility ax{[this](double seconds) {
    clock.sleepFor(std::chrono::duration_cast<platform::Duration>(
        std::chrono::duration<double>(seconds)));
  }};
  sim::SimPermissionProbes probes;
  sim::SimScreenCapture capture;
  sim::SimImages images;
  std::shared_ptr<sim::RecordingPointer> pointer = std::make_shared<sim::RecordingPointer>();
  // What input steps post, and the queue of their key look-ups and hit tests.
  sim::SimEventPosting posting;
  sim::SimSystemLog log;
  std::shared_ptr<platform::Queue> mainQueue = platform::Queue::serial("velm.test.main");
  // The process table the worker pins processes with (the scene's, unless a test runs
  // real children).
  const platform::ProcessInformation* processes = &sim.processes;
  std::atomic<bool> trusted{true};
  std::string stopReason;  // the session check fails with it when set
  std::function<void()> onSessionCheck;
  std::shared_ptr<platform::Queue> worker = platform::Queue::serial("velm.computer-use.window");
  std::shared_ptr<link::DesktopAccess> access;
  platform::AXElement notes;
  platform::AXElement mail;
  std::vector<Watched> watched;
  ExitWatch watchExit;  // set before build() to watch for real
  std::shared_ptr<Windows> windows;
};

// A second Notes process (pid 601, generation 7001) with row #31 0,300 200x200 "Other" and
// its AX window at the same frame.
inline void secondNotes(WindowsScene& scene) {
  scene.sim.addProcess(601, "/Applications/Notes.app/Contents/MacOS/Notes", 7001);
  scene.sim.addApplication({601, "com.apple.Notes", "Notes", "/Applications/Notes.app",
                            "/Applications/Notes.app/Contents/MacOS/Notes"});
  std::vector<platform::WindowListRow> rows = scene.sim.windows();
  rows.push_back(sim::SimWindow{31, 601, "Notes", 0, {0, 300, 200, 200}, "Other"}.row());
  scene.sim.setWindows(rows);
  scene.ax.addWindow(601, {0, 300, 200, 200}, "Other");
}

}  // namespace velm::windows::scene
