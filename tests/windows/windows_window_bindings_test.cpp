// Selecting a window of an application binding, its capture stream, and keeping the
// binding valid, over the simulated desktop and a scripted capture service.
#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "tests/support/failure_code.hpp"
#include "tests/windows/windows_scene.hpp"

namespace velm::windows {
namespace {

using platform::Json;
using scene::WindowsScene;
using Strings = std::vector<std::string>;

platform::CaptureError stopped(int64_t code) {
  return {std::string(platform::SCStreamErrorDomain), code};
}

class WindowsSelectTest : public ::testing::Test {
 protected:
  // Selects `window` in the application binding `name` on the worker queue; the id or
  // the failure's code prefixed with "!".
  std::string select(const std::string& name, uint32_t window) {
    return scene.onWorker([&]() -> std::string {
      try {
        return scene.windows->select(window, *scene.windows->apps.at(name));
      } catch (const link::Failure& failure) {
        return "!" + failure.code;
      }
    });
  }
  std::string resume(const std::string& id) {
    return scene.onWorker([&]() -> std::string {
      try {
        return scene.windows->resume(id).id;
      } catch (const link::Failure& failure) {
        return "!" + failure.code;
      }
    });
  }
  Windows::Binding binding(const std::string& id) {
    return scene.onWorker([&] { return scene.windows->bindings.current(id); });
  }
  bool active(const std::string& id) { return binding(id).capture->isActive(); }
  std::optional<std::string> selected(const std::string& name) {
    return scene.onWorker([&] { return scene.windows->apps.at(name)->selected; });
  }
  size_t count() {
    return scene.onWorker([&] { return scene.windows->bindings.count(); });
  }
  // Lets the worker run what a stream's end queued.
  void drain() {
    scene.onWorker([] {});
  }
  // A second Notes window, #12 "Recipes", on screen and shareable.
  void addRecipes() {
    auto rows = scene.sim.windows();
    sim::SimWindow recipes{12, 501, "Notes", 0, {200, 150, 500, 400}, "Recipes"};
    rows.insert(rows.begin() + 1, recipes.row());
    scene.sim.setWindows(rows);
    scene.ax.addWindow(501, {200, 150, 500, 400}, "Recipes");
    scene.shareScene();
  }

  WindowsScene scene;
  const std::string notes = scene.bind("com.apple.Notes");
};

TEST_F(WindowsSelectTest, SelectionBindsTheWindowWithALiveStreamOfItAlone) {
  ASSERT_FALSE(notes.empty());
  const std::string id = select(notes, 11);
  ASSERT_EQ(id.size(), 36u) << id;
  EXPECT_EQ(selected(notes), id);
  EXPECT_TRUE(active(id));
  const auto b = binding(id);
  EXPECT_EQ(b.window, 11u);
  EXPECT_EQ(b.owner, "1");
  EXPECT_EQ(b.context.match.row.bounds, (platform::Rect{100, 100, 800, 600}));
  ASSERT_EQ(scene.capture.streams().size(), 1u);
  const auto stream = scene.capture.streams().front();
  EXPECT_EQ(stream->filter.window.windowID, 11u);
  EXPECT_EQ(stream->filter.contentRect, (platform::Rect{0, 0, 800, 600}));
  EXPECT_EQ(stream->configuration.width, 640);
  EXPECT_EQ(stream->configuration.height, 480);
  EXPECT_EQ(scene.onWorker([&] { return scene.windows->capturedWindows(); }),
            std::set<uint32_t>{11});
  EXPECT_EQ(scene.onWorker([&] { return scene.windows->boundRoots(b.context.match.identity); })
                .at(11),
            scene.notes);
}

TEST_F(WindowsSelectTest, TheSelectedWindowIsReusedWithoutLookingEvenWhenItsStreamEnded) {
  const std::string id = select(notes, 11);
  scene.capture.streams().front()->stopWithError(stopped(platform::SCStreamErrorUserStopped));
  drain();
  EXPECT_FALSE(active(id));
  scene.sim.setWindowListReadable(false);
  EXPECT_EQ(select(notes, 11), id);
  EXPECT_EQ(scene.capture.streams().size(), 1u);
}

TEST_F(WindowsSelectTest, AnotherWindowReplacesTheSelectedBindingEvenWhenItFails) {
  addRecipes();
  const std::string first = select(notes, 11);
  const std::string second = select(notes, 12);
  ASSERT_EQ(second.size(), 36u) << second;
  EXPECT_NE(second, first);
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(scene.capture.streams().front()->stopRequests(), 1);
  EXPECT_EQ(scene.pointer->calls(), Strings{"hide " + first});

  // Back to #11, whose shareable window has gone: the old binding is removed first, and
  // the session is left without a selected window.
  scene.capture.setWindows({});
  EXPECT_EQ(select(notes, 11), "!window_unavailable");
  EXPECT_EQ(selected(notes), std::nullopt);
  EXPECT_EQ(count(), 0u);
}

TEST_F(WindowsSelectTest, WindowsOfOtherProcessesAndProtectedApplicationsAreRefused) {
  EXPECT_EQ(select(notes, 21), "!window_unavailable");  // Mail's
  EXPECT_EQ(select(notes, 99), "!window_unavailable");  // nobody's

  // An on-screen row of a protected application fails as blocked before the standard rows
  // are looked at, even when it is not a standard row.
  scene.sim.addProcess(610, "/Applications/1Password.app/Contents/MacOS/1Password");
  platform::RunningApplication vaultApp;
  vaultApp.pid = 610;
  vaultApp.bundleIdentifier = "com.1password.1password";
  scene.sim.addApplication(vaultApp);
  sim::SimWindow vault{31, 610, "1Password", 3, {50, 50, 300, 200}, "Vault"};
  scene.sim.addFront(vault.row());
  EXPECT_EQ(select(notes, 31), "!app_blocked");
  EXPECT_EQ(count(), 0u);
}

TEST_F(WindowsSelectTest, ExactlyOneShareableWindowWithTheRowsFrameMustMatch) {
  const auto share = [](uint32_t number, int32_t pid, platform::Rect frame) {
    platform::ShareableWindow window;
    window.windowID = number;
    window.owningApplicationProcessID = pid;
    window.isOnScreen = true;
    window.frame = frame;
    return window;
  };
  const platform::Rect frame{100, 100, 800, 600};
  struct Case {
    const char* name;
    std::vector<platform::ShareableWindow> windows;
  };
  for (const Case& c : {
           Case{"none", {}},
           Case{"two alike", {share(11, 501, frame), share(11, 501, frame)}},
           Case{"half a point off", {share(11, 501, {100.5, 100, 800, 600})}},
           Case{"another process", {share(11, 502, frame)}},
           Case{"no owning application", {[&] {
                  auto window = share(11, 501, frame);
                  window.owningApplicationProcessID.reset();
                  return window;
                }()}},
       }) {
    SCOPED_TRACE(c.name);
    scene.capture.setWindows(c.windows);
    EXPECT_EQ(select(notes, 11), "!window_unavailable");
    EXPECT_EQ(count(), 0u);
    EXPECT_TRUE(scene.capture.streams().empty());
  }
  scene.capture.setWindows({share(11, 501, frame), share(11, 501, {0, 0, 10, 10})});
  EXPECT_EQ(select(notes, 11).size(), 36u);
}

TEST_F(WindowsSelectTest, MatchingPastTheRequestDeadlineFailsWithTheTimeoutCode) {
  // Each accessibility request of the match takes 50 ms; the request has 10 ms left.
  scene.ax.delay(scene.ax.application(501), 0.05);
  scene.ax.delay(scene.notes, 0.05);
  const std::string result = scene.onWorker([&]() -> std::string {
    scene.windows->requestDeadline = scene.windows->uptime() + 0.01;
    scene.windows->timeoutCode = "action_outcome_unknown";
    try {
      return scene.windows->select(11, *scene.windows->apps.at(notes));
    } catch (const link::Failure& failure) {
      return "!" + failure.code;
    }
  });
  EXPECT_EQ(result, "!action_outcome_unknown");
  EXPECT_EQ(count(), 0u);
}

TEST_F(WindowsSelectTest, CaptureFailuresOfTheStartLeaveNoBinding) {
  struct Case {
    const char* name;
    sim::SimCaptureStream::Script script;
    std::string code;
  };
  for (const Case& c : {
           Case{"refused start", {.start = sim::SimAnswer::error}, "capture_failed"},
           Case{"no complete frame", {.firstFrame = platform::SCFrameStatusIdle}, "capture_failed"},
       }) {
    SCOPED_TRACE(c.name);
    scene.capture.setStreamScript(c.script);
    EXPECT_EQ(select(notes, 11), "!" + c.code);
    EXPECT_EQ(count(), 0u);
    EXPECT_EQ(selected(notes), std::nullopt);
  }
  scene.capture.setStreamScript({});
  scene.capture.setContentAnswer(sim::SimAnswer::never);
  EXPECT_EQ(select(notes, 11), "!capture_failed");
  scene.capture.answerHeld();
  scene.capture.setContentAnswer(sim::SimAnswer::value);
  scene.probes.canCapture = false;
  EXPECT_EQ(select(notes, 11), "!screen_recording_permission_required");
}

TEST_F(WindowsSelectTest, AMovedWindowIsStillTheSameWindow) {
  const std::string id = select(notes, 11);
  const platform::Rect moved{160, 120, 800, 600};
  scene.sim.setWindows(std::vector<sim::SimWindow>{
      {11, 501, "Notes", 0, moved, "Shopping"}, {21, 502, "Mail", 0, {300, 200, 800, 500}, "Inbox"}});
  scene.ax.setFrame(scene.notes, moved);
  const auto current = scene.onWorker([&] {
    return scene.windows->revalidate(scene.windows->bindings.current(id));
  });
  EXPECT_EQ(current.row.bounds, moved);
  // A frame the two sides disagree on is not the same window.
  scene.ax.setFrame(scene.notes, {161, 120, 800, 600});
  EXPECT_EQ(scene.onWorker([&] {
              return tests::failureCode([&] {
                (void)scene.windows->sameWindow(scene.windows->bindings.current(id).context.match);
              });
            }),
            "window_unavailable");
}

TEST_F(WindowsSelectTest, AStreamEndStopsEveryEarlierCaptureAndTheNextUseRestartsIt) {
  const std::string mail = scene.bind("com.apple.mail");
  const std::string first = select(notes, 11);
  const std::string second = select(mail, 21);
  const uint64_t before = binding(second).captureGeneration;
  scene.pointer->clear();

  // Notes' stream ends: Mail's capture, started before that, stops as well.
  scene.capture.streams().front()->stopWithError(stopped(platform::SCStreamErrorUserStopped));
  drain();
  EXPECT_FALSE(active(first));
  EXPECT_FALSE(active(second));
  EXPECT_EQ(count(), 2u);
  EXPECT_EQ(scene.capture.streams().back()->stopRequests(), 1);
  EXPECT_EQ(scene.pointer->calls(), Strings{"hideAll"});

  EXPECT_EQ(resume(second), second);
  EXPECT_TRUE(active(second));
  EXPECT_GT(binding(second).captureGeneration, before);
  EXPECT_EQ(scene.capture.streams().size(), 3u);
  // An active capture is resumed as it is.
  EXPECT_EQ(resume(second), second);
  EXPECT_EQ(scene.capture.streams().size(), 3u);
  EXPECT_EQ(resume(first), first);
  EXPECT_EQ(select(notes, 11), first);
}

TEST_F(WindowsSelectTest, AnEndAfterALaterStartLeavesTheLaterCaptureRunning) {
  const std::string mail = scene.bind("com.apple.mail");
  const std::string first = select(notes, 11);
  const auto firstStream = scene.capture.streams().front();
  // The end is noticed (its generation read) before Mail's start, but the queued stop runs
  // after it.
  scene.onWorker([&] {
    firstStream->stopWithError(stopped(platform::SCStreamErrorUserStopped));
    (void)scene.windows->select(21, *scene.windows->apps.at(mail));
  });
  drain();
  EXPECT_FALSE(active(first));
  EXPECT_TRUE(active(*selected(mail)));
}

TEST_F(WindowsSelectTest, AClosedWindowTurnsIntoAnUnavailableBindingAfterTheRetries) {
  const std::string id = select(notes, 11);
  scene.capture.streams().front()->stopWithError(stopped(platform::SCStreamErrorNoCaptureSource));
  drain();
  scene.sim.setWindows(std::vector<sim::SimWindow>{{21, 502, "Mail", 0, {300, 200, 800, 500}, "Inbox"}});
  scene.ax.destroy(scene.notes);
  scene.capture.setWindows({});
  const auto begun = scene.clock.now();
  EXPECT_EQ(resume(id), "!binding_unavailable");
  EXPECT_GE(scene.clock.now() - begun, std::chrono::milliseconds(750));
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(resume(id), "!binding_unavailable");
}

TEST_F(WindowsSelectTest, AWindowThatIsOnlyBrieflyAwayIsKeptAsUnavailable) {
  const std::string id = select(notes, 11);
  scene.capture.streams().front()->stopWithError(stopped(platform::SCStreamErrorNoCaptureSource));
  drain();
  // Still listed under Notes, but not shareable: unavailable, not gone.
  scene.capture.setWindows({});
  EXPECT_EQ(resume(id), "!window_unavailable");
  EXPECT_EQ(count(), 1u);
  scene.shareScene();
  EXPECT_EQ(resume(id), id);
}

TEST(WindowGoneTest, OnlyAnEmptyListOrTheNumberUnderAnotherProcessMeansGone) {
  const WindowRow row{11, 501, {100, 100, 800, 600}, true, "Shopping", 0};
  const auto description = [](platform::RowValue number, std::optional<int32_t> pid) {
    platform::WindowListRow result{{std::string(platform::kCGWindowNumber), number}};
    if (pid) result.insert_or_assign(std::string(platform::kCGWindowOwnerPID), *pid);
    return result;
  };
  struct Case {
    const char* name;
    std::optional<platform::WindowList> descriptions;
    bool gone;
  };
  for (const Case& c : {
           Case{"no list", std::nullopt, false},
           Case{"empty", platform::WindowList{}, true},
           Case{"same pid", platform::WindowList{description(11, 501)}, false},
           Case{"other pid", platform::WindowList{description(11, 777)}, true},
           Case{"no pid", platform::WindowList{description(11, std::nullopt)}, false},
           Case{"other number", platform::WindowList{description(12, 777)}, false},
           Case{"text number", platform::WindowList{description("11", 777)}, false},
           Case{"two", platform::WindowList{description(11, 777), description(11, 777)}, false},
       }) {
    EXPECT_EQ(Windows::windowGone(row, c.descriptions), c.gone) << c.name;
  }
}

TEST_F(WindowsSelectTest, AStreamEndAfterTheWorkerIsGoneDoesNothing) {
  const std::string id = select(notes, 11);
  const auto stream = scene.capture.streams().front();
  scene.onWorker([&] { scene.windows.reset(); });
  // Its capture was released with the worker, and stopped its stream.
  EXPECT_EQ(stream->stopRequests(), 1);
  std::thread system([&] { stream->stopWithError(stopped(platform::SCStreamErrorUserStopped)); });
  system.join();
  drain();
}

// The end arrives on a capture thread while the worker works with the bindings.
TEST_F(WindowsSelectTest, EndsFromOtherThreadsHopToTheWorker) {
  const std::string mail = scene.bind("com.apple.mail");
  const std::string first = select(notes, 11);
  for (int round = 0; round < 10; ++round) {
    std::thread system([&] {
      for (const auto& stream : scene.capture.streams()) {
        stream->stopWithError(stopped(platform::SCStreamErrorSystemStoppedStream));
      }
    });
    EXPECT_EQ(resume(first), first);
    system.join();
    drain();
    EXPECT_EQ(resume(first), first);
    EXPECT_TRUE(active(first));
  }
}

}  // namespace
}  // namespace velm::windows
