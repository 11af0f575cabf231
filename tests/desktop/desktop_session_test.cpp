#include "computer-use/desktop/desktop_session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "computer-use/common/process_identity.hpp"
#include "tests/sim/sim_desktop.hpp"
#include "tests/sim/simulated_application.hpp"

namespace velm::link {
namespace {

using platform::DesktopEvent;
using platform::QuitRequest;
using platform::TerminateReply;

QuitRequest quitFrom(int32_t pid, std::optional<std::string_view> reason = std::nullopt) {
  QuitRequest request;
  request.senderPid = pid;
  if (reason) request.reason = platform::fourCharCode(*reason);
  return request;
}

// A session over the simulated desktop, set as the simulated application's delegate, with
// the policy's queues and the main queue replaced by lists the test runs by hand. Pid 400
// runs a stand-in System Settings executable, pid 500 another program.
class DesktopSessionTest : public testing::Test {
 protected:
  static constexpr int32_t settingsPid = 400;
  static constexpr int32_t otherPid = 500;

  void SetUp() override {
    std::string pattern = testing::TempDir() + "desktop-session-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    const std::filesystem::path settings = folder / "System Settings";
    const int fd = ::open(settings.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0700);
    ASSERT_GE(fd, 0);
    ::close(fd);
    desktop.addProcess(settingsPid, settings.string(), 4000);
    desktop.addProcess(otherPid, "/Applications/Other.app/Contents/MacOS/Other", 5000);

    DesktopSession::Services services;
    services.application = &application;
    services.processes = &desktop.processes;
    services.sender.processes = &desktop.processes;
    services.sender.settingsPaths = std::set<std::string>{*canonicalPath(settings.string())};
    services.checkScreenRecording = [this] { return screenRecording; };
    services.schedule = [this](platform::Work work) { scheduled.push_back(std::move(work)); };
    services.onMain = [this](platform::Work work) { onMain.push_back(std::move(work)); };
    services.exit = [this](int status) { exits.push_back(status); };
    session = std::make_shared<DesktopSession>(admission, desktop.desktop(), std::move(services));
    application.setDelegate(session.get());
  }

  void TearDown() override { std::filesystem::remove_all(folder); }

  static void runAll(std::vector<platform::Work>& works) {
    std::vector<platform::Work> now = std::move(works);
    works.clear();
    for (platform::Work& work : now) work();
  }

  std::filesystem::path folder;
  sim::SimDesktop desktop;
  sim::SimulatedApplication application{platform::ActivationPolicy::accessory};
  std::shared_ptr<Admission> admission = std::make_shared<Admission>();
  bool screenRecording = false;
  std::vector<platform::Work> scheduled;
  std::vector<platform::Work> onMain;
  std::vector<int> exits;
  std::shared_ptr<DesktopSession> session;
};

class DesktopEventTest : public DesktopSessionTest,
                         public testing::WithParamInterface<DesktopEvent> {};

TEST_P(DesktopEventTest, StopsTheSessionWithConsoleUnavailable) {
  application.deliver(GetParam());
  EXPECT_EQ(admission->stopReason(), "console_unavailable");
  EXPECT_TRUE(admission->terminating());
}

TEST_P(DesktopEventTest, LeavesAnEarlierReasonInPlace) {
  admission->terminate("local_stop");
  application.deliver(GetParam());
  EXPECT_EQ(admission->stopReason(), "local_stop");
}

TEST_P(DesktopEventTest, AQuitAfterwardsDoesNotReplaceTheReason) {
  application.deliver(GetParam());
  for (const DesktopEvent event :
       {DesktopEvent::sessionDidResignActive, DesktopEvent::screenIsLocked}) {
    application.deliver(event);
  }
  EXPECT_EQ(application.requestQuit(quitFrom(otherPid)), TerminateReply::later);
  EXPECT_EQ(admission->stopReason(), "console_unavailable");
}

INSTANTIATE_TEST_SUITE_P(Events, DesktopEventTest,
                         testing::Values(DesktopEvent::sessionDidResignActive,
                                         DesktopEvent::willSleep, DesktopEvent::screensDidSleep,
                                         DesktopEvent::screenIsLocked),
                         [](const auto& info) {
                           switch (info.param) {
                             case DesktopEvent::sessionDidResignActive: return "SessionResigned";
                             case DesktopEvent::willSleep: return "WillSleep";
                             case DesktopEvent::screensDidSleep: return "ScreensDidSleep";
                             case DesktopEvent::screenIsLocked: return "ScreenLocked";
                           }
                           return "Unknown";
                         });

struct QuitCase {
  const char* name;
  std::optional<QuitRequest> request;
  std::string reason;
};

class OrdinaryQuitTest : public DesktopSessionTest,
                         public testing::WithParamInterface<QuitCase> {};

TEST_P(OrdinaryQuitTest, StopsTheSessionAndNeverLetsTheApplicationTerminate) {
  EXPECT_EQ(application.requestQuit(GetParam().request), TerminateReply::later);
  EXPECT_EQ(admission->stopReason(), GetParam().reason);
  runAll(scheduled);
  runAll(onMain);
  EXPECT_TRUE(application.terminateReplies().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Quits, OrdinaryQuitTest,
    testing::Values(
        QuitCase{"NoQuitEvent", std::nullopt, "local_stop"},
        QuitCase{"FromAnotherApplication", quitFrom(500), "local_stop"},
        QuitCase{"Logout", quitFrom(500, "logo"), "console_unavailable"},
        QuitCase{"Shutdown", quitFrom(500, "rsdn"), "console_unavailable"},
        QuitCase{"SenderThatIsNoProcess", quitFrom(777), "local_stop"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DesktopSessionTest, QuitFromSystemSettingsWithScreenRecordingIsRefusedOnTheMainQueue) {
  screenRecording = true;
  EXPECT_EQ(application.requestQuit(quitFrom(settingsPid)), TerminateReply::later);
  // Nothing is decided on the main thread: the probe runs on the policy's queue.
  ASSERT_EQ(scheduled.size(), 1u);
  runAll(scheduled);
  EXPECT_TRUE(application.terminateReplies().empty());
  runAll(onMain);
  EXPECT_EQ(application.terminateReplies(), std::vector<bool>{false});
  EXPECT_EQ(admission->stopReason(), std::nullopt);
}

TEST_F(DesktopSessionTest, QuitFromSystemSettingsWithoutScreenRecordingStopsWithoutReply) {
  screenRecording = false;
  EXPECT_EQ(application.requestQuit(quitFrom(settingsPid)), TerminateReply::later);
  EXPECT_EQ(admission->stopReason(), std::nullopt);
  runAll(scheduled);
  runAll(onMain);
  EXPECT_EQ(admission->stopReason(), "local_stop");
  EXPECT_TRUE(application.terminateReplies().empty());
}

TEST_F(DesktopSessionTest, ThePolicysLateWorkOutlivesTheSession) {
  screenRecording = true;
  application.requestQuit(quitFrom(settingsPid));
  application.setDelegate(nullptr);
  session.reset();
  runAll(scheduled);
  runAll(onMain);
  EXPECT_EQ(application.terminateReplies(), std::vector<bool>{false});
}

TEST_F(DesktopSessionTest, EventsFromManyThreadsRecordOneReason) {
  std::vector<std::thread> threads;
  for (const DesktopEvent event :
       {DesktopEvent::sessionDidResignActive, DesktopEvent::willSleep,
        DesktopEvent::screensDidSleep, DesktopEvent::screenIsLocked}) {
    threads.emplace_back([this, event] { application.deliver(event); });
  }
  application.requestQuit(quitFrom(otherPid));
  for (std::thread& thread : threads) thread.join();
  const std::optional<std::string> reason = admission->stopReason();
  ASSERT_TRUE(reason.has_value());
  EXPECT_TRUE(*reason == "console_unavailable" || *reason == "local_stop") << *reason;
}

TEST_F(DesktopSessionTest, ConsoleFailureJudgesTheDesktopAsItIsNow) {
  EXPECT_EQ(session->consoleFailure(), std::nullopt);

  desktop.addProcess(700, "/Applications/Shade.app/Contents/MacOS/Shade");
  desktop.addFront(sim::SimWindow{77, 700, "Shade", 2147483628, {0, 0, 1440, 900}}.row());
  const std::optional<Failure> covered = session->consoleFailure();
  ASSERT_TRUE(covered.has_value());
  EXPECT_EQ(covered->code, "screen_covered");
  ASSERT_TRUE(covered->occluder.has_value());
  EXPECT_EQ(covered->occluder->window, 77u);

  desktop.setSession(std::nullopt);
  EXPECT_EQ(session->consoleFailure(), Failure("console_unavailable"));
}

TEST_F(DesktopSessionTest, FinishStopsObservingThenExitsWithTheStatus) {
  session->finish(0);
  EXPECT_EQ(exits, std::vector<int>{0});
  application.deliver(DesktopEvent::screenIsLocked);
  EXPECT_EQ(admission->stopReason(), std::nullopt);
}

TEST(DesktopSessionExit, FinishFlushesTheStandardStreamsBeforeExiting) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  sim::SimDesktop desktop;
  EXPECT_EXIT(
      {
        // Fully buffered, so only a flush gets the text out before _exit.
        static char buffer[256];
        std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
        std::fputs("buffered before finish", stderr);
        DesktopSession::Services services;
        services.processes = &desktop.processes;
        DesktopSession session(std::make_shared<Admission>(), desktop.desktop(), services);
        session.finish(7);
      },
      testing::ExitedWithCode(7), "buffered before finish");
}

}  // namespace
}  // namespace velm::link
