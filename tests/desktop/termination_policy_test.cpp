#include "computer-use/desktop/termination_policy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "computer-use/common/process_identity.hpp"
#include "tests/sim/fake_process_information.hpp"

namespace velm::link {
namespace {

using platform::fourCharCode;
using platform::QuitRequest;
using platform::TerminateReply;

std::vector<uint8_t> token(size_t size, int32_t pidAt20) {
  std::vector<uint8_t> bytes(size, 0xAB);
  if (size >= 24) std::memcpy(bytes.data() + 20, &pidAt20, sizeof pidAt20);
  return bytes;
}

QuitRequest withReason(std::string_view code) {
  QuitRequest request;
  request.reason = fourCharCode(code);
  return request;
}

TEST(FourCharCode, PutsTheFirstCharacterInTheHighByte) {
  EXPECT_EQ(fourCharCode("shut"), 0x73687574u);
  EXPECT_EQ(fourCharCode("why?"), 0x7768793Fu);
}

struct ReasonCase {
  const char* name;
  std::optional<QuitRequest> request;
  std::string reason;
};

class QuitReasonTest : public testing::TestWithParam<ReasonCase> {};

TEST_P(QuitReasonTest, OnlyLogoutRestartAndShutdownMakeTheConsoleUnavailable) {
  EXPECT_EQ(TerminationPolicy::quitReason(GetParam().request), GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, QuitReasonTest,
    testing::Values(ReasonCase{"NoRequest", std::nullopt, "local_stop"},
                    ReasonCase{"NoReason", QuitRequest{}, "local_stop"},
                    ReasonCase{"LogOut", withReason("logo"), "console_unavailable"},
                    ReasonCase{"ReallyLogOut", withReason("rlgo"), "console_unavailable"},
                    ReasonCase{"Restart", withReason("rest"), "console_unavailable"},
                    ReasonCase{"ShutDown", withReason("shut"), "console_unavailable"},
                    ReasonCase{"ReallyRestart", withReason("rrst"), "console_unavailable"},
                    ReasonCase{"ReallyShutDown", withReason("rsdn"), "console_unavailable"},
                    ReasonCase{"AnotherReason", withReason("quit"), "local_stop"},
                    // The code's bytes reversed: the byte order of the code matters.
                    ReasonCase{"ByteSwappedShutDown", withReason("tuhs"), "local_stop"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PidCase {
  const char* name;
  std::optional<std::vector<uint8_t>> token;
  std::optional<int32_t> spid;
  std::optional<int32_t> pid;
};

class SenderPidTest : public testing::TestWithParam<PidCase> {};

TEST_P(SenderPidTest, TakesTheTokensPidElseAPositiveSenderPid) {
  QuitRequest request;
  request.senderToken = GetParam().token;
  request.senderPid = GetParam().spid;
  EXPECT_EQ(TerminationPolicy::senderPID(request), GetParam().pid);
}

INSTANTIATE_TEST_SUITE_P(
    Pids, SenderPidTest,
    testing::Values(PidCase{"TokenWinsOverSenderPid", token(32, 77), 5, 77},
                    PidCase{"TokenAlone", token(32, 77), std::nullopt, 77},
                    PidCase{"ShortTokenIgnored", token(31, 77), 5, 5},
                    PidCase{"LongTokenIgnored", token(33, 77), 5, 5},
                    PidCase{"TokenPidZeroFallsBack", token(32, 0), 5, 5},
                    PidCase{"TokenPidNegativeFallsBack", token(32, -1), 5, 5},
                    PidCase{"EmptyToken", std::vector<uint8_t>{}, 5, 5},
                    PidCase{"SenderPidZero", std::nullopt, 0, std::nullopt},
                    PidCase{"SenderPidNegative", std::nullopt, -3, std::nullopt},
                    PidCase{"ShortTokenAndNoSenderPid", token(31, 77), std::nullopt,
                            std::nullopt},
                    PidCase{"Nothing", std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A folder holding a stand-in System Settings executable and a symbolic link to it, and a
// process table in which pid 400 runs it through the link and pid 500 runs another program.
class SystemSettingsSender : public testing::Test {
 protected:
  static constexpr int32_t settingsPid = 400;
  static constexpr int32_t otherPid = 500;

  void SetUp() override {
    std::string pattern = testing::TempDir() + "quit-sender-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    settings = folder / "System Settings";
    link = folder / "settings-link";
    other = folder / "Other";
    for (const auto& file : {settings, other}) {
      const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0700);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
    std::filesystem::create_symlink(settings, link);

    processes.setProcess(settingsPid, sim::FakeProcessInformation::process(
                                          settingsPid, 1000, link.string(), 4000));
    processes.setProcess(otherPid, sim::FakeProcessInformation::process(
                                       otherPid, 1000, other.string(), 5000));
    sender.processes = &processes;
    sender.settingsPaths = std::set<std::string>{*canonicalPath(settings.string())};
  }

  void TearDown() override { std::filesystem::remove_all(folder); }

  static QuitRequest from(int32_t pid) {
    QuitRequest request;
    request.senderPid = pid;
    return request;
  }

  std::filesystem::path folder, settings, link, other;
  sim::FakeProcessInformation processes;
  QuitSender sender;
};

TEST_F(SystemSettingsSender, IsRecognisedByTheCanonicalPathOfItsExecutable) {
  EXPECT_TRUE(TerminationPolicy::isSystemSettingsQuit(from(settingsPid), sender));
}

TEST_F(SystemSettingsSender, OtherSendersAreOrdinaryQuits) {
  EXPECT_FALSE(TerminationPolicy::isSystemSettingsQuit(std::nullopt, sender));
  EXPECT_FALSE(TerminationPolicy::isSystemSettingsQuit(QuitRequest{}, sender));
  EXPECT_FALSE(TerminationPolicy::isSystemSettingsQuit(from(otherPid), sender));
  // No such process: its identity cannot be read.
  EXPECT_FALSE(TerminationPolicy::isSystemSettingsQuit(from(600), sender));
}

TEST_F(SystemSettingsSender, APathThatDoesNotResolveIsAnOrdinaryQuit) {
  std::filesystem::remove(settings);
  sender.settingsPaths = std::set<std::string>{settings.string()};
  EXPECT_FALSE(TerminationPolicy::isSystemSettingsQuit(from(settingsPid), sender));

  sender.executablePath = [](int32_t) { return std::optional<std::string>(); };
  EXPECT_FALSE(TerminationPolicy::isSystemSettingsQuit(from(settingsPid), sender));
}

TEST_F(SystemSettingsSender, APidThatChangesHandsWhileItsPathIsReadIsNotTrusted) {
  // The sender is an ordinary program; once its identity has been read (it ends with the
  // second generation read), its pid passes to System Settings, so the path read next
  // names System Settings.
  int generations = 0;
  processes.onCall([&](std::string_view call) {
    if (call == "generation" && ++generations == 2) {
      processes.setProcess(otherPid, sim::FakeProcessInformation::process(
                                         otherPid, 1000, link.string(), 5001));
    }
  });
  EXPECT_FALSE(TerminationPolicy::isSystemSettingsQuit(from(otherPid), sender));
  // The same read without the change is trusted: the change alone made the difference.
  processes.onCall({});
  EXPECT_TRUE(TerminationPolicy::isSystemSettingsQuit(from(otherPid), sender));
}

TEST_F(SystemSettingsSender, TheTokensPidIsTheOnePinned) {
  QuitRequest request = from(otherPid);
  request.senderToken = token(32, settingsPid);
  EXPECT_TRUE(TerminationPolicy::isSystemSettingsQuit(request, sender));
}

enum class From { nothing, ordinary, logout, systemSettings };

struct ReplyCase {
  const char* name;
  From from;
  bool terminateNow;
  bool screenRecording;
  TerminateReply reply;
  // What happened, in order; "returned" marks reply() returning, after which the test
  // runs the scheduled work.
  std::vector<std::string> calls;
};

class ReplyTest : public SystemSettingsSender, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyTest, DecidesWithoutBlockingAndInOrder) {
  const ReplyCase& c = GetParam();
  std::optional<QuitRequest> request;
  switch (c.from) {
    case From::nothing: break;
    case From::ordinary: request = from(otherPid); break;
    case From::logout:
      request = from(otherPid);
      request->reason = fourCharCode("logo");
      break;
    case From::systemSettings: request = from(settingsPid); break;
  }

  std::vector<std::string> calls;
  std::vector<platform::Work> scheduled;
  QuitEffects effects;
  effects.checkScreenRecording = [&] {
    calls.push_back("check");
    return c.screenRecording;
  };
  effects.schedule = [&](platform::Work work) {
    calls.push_back("schedule");
    scheduled.push_back(std::move(work));
  };
  effects.replyTerminate = [&](bool terminate) {
    calls.push_back(terminate ? "replyTerminate(true)" : "replyTerminate(false)");
  };
  effects.onQuit = [&](const std::string& reason) { calls.push_back("onQuit(" + reason + ")"); };

  EXPECT_EQ(TerminationPolicy::reply(request, c.terminateNow, sender, std::move(effects)), c.reply);
  calls.push_back("returned");
  for (platform::Work& work : scheduled) work();
  EXPECT_EQ(calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Decisions, ReplyTest,
    testing::Values(
        ReplyCase{"SettingsWithScreenRecordingIsRefused", From::systemSettings, false, true,
                  TerminateReply::later,
                  {"schedule", "returned", "check", "replyTerminate(false)"}},
        ReplyCase{"SettingsWithScreenRecordingIsRefusedEvenNow", From::systemSettings, true, true,
                  TerminateReply::later,
                  {"schedule", "returned", "check", "replyTerminate(false)"}},
        ReplyCase{"SettingsWithoutScreenRecordingStopsWithoutReply", From::systemSettings, false,
                  false, TerminateReply::later,
                  {"schedule", "returned", "check", "onQuit(local_stop)"}},
        ReplyCase{"SettingsWithoutScreenRecordingNowRepliesAfterTheStop", From::systemSettings,
                  true, false, TerminateReply::later,
                  {"schedule", "returned", "check", "onQuit(local_stop)",
                   "replyTerminate(true)"}},
        ReplyCase{"OrdinaryQuit", From::ordinary, false, true, TerminateReply::later,
                  {"onQuit(local_stop)", "returned"}},
        ReplyCase{"OrdinaryQuitNow", From::ordinary, true, true, TerminateReply::now,
                  {"onQuit(local_stop)", "returned"}},
        ReplyCase{"Logout", From::logout, false, true, TerminateReply::later,
                  {"onQuit(console_unavailable)", "returned"}},
        ReplyCase{"LogoutNow", From::logout, true, true, TerminateReply::now,
                  {"onQuit(console_unavailable)", "returned"}},
        ReplyCase{"NoQuitEvent", From::nothing, false, true, TerminateReply::later,
                  {"onQuit(local_stop)", "returned"}},
        ReplyCase{"NoQuitEventNow", From::nothing, true, true, TerminateReply::now,
                  {"onQuit(local_stop)", "returned"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velm::link
