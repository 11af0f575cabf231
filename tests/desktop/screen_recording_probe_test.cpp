#include "computer-use/desktop/screen_recording_probe.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace velm::link {
namespace {

using namespace std::chrono_literals;

ScreenRecordingProbe::Launch shell(std::string script,
                                   platform::Duration timeout = ScreenRecordingProbe::timeout) {
  ScreenRecordingProbe::Launch launch;
  launch.executable = "/bin/sh";
  launch.arguments = {"-c", std::move(script)};
  launch.timeout = timeout;
  return launch;
}

struct OutputCase {
  const char* script;
  std::optional<PermissionGrants> grants;
};

class ProbeOutputTest : public testing::TestWithParam<OutputCase> {};

TEST_P(ProbeOutputTest, DecodesWhatTheChildPrints) {
  EXPECT_EQ(ScreenRecordingProbe::read(shell(GetParam().script)), GetParam().grants);
}

INSTANTIATE_TEST_SUITE_P(
    Children, ProbeOutputTest,
    testing::Values(
        OutputCase{R"(printf '{"accessibility":true,"screenRecording":false}')",
                   PermissionGrants{true, false}},
        // The status does not matter, only what was printed before the exit.
        OutputCase{R"(printf '{"accessibility":false,"screenRecording":true}'; exit 3)",
                   PermissionGrants{false, true}},
        OutputCase{R"(printf '{"accessibility":true}')", std::nullopt},
        OutputCase{R"(printf 'accessibility=true')", std::nullopt},
        OutputCase{"exit 0", std::nullopt},
        // More than the output limit is no answer, even when it begins well.
        OutputCase{R"(printf '{"accessibility":true,"screenRecording":true}';)"
                   R"( head -c 70000 /dev/zero | tr '\0' ' ')",
                   std::nullopt}));

TEST(ScreenRecordingProbeTest, UnstartableChildGivesNothing) {
  ScreenRecordingProbe::Launch launch;
  launch.executable = "/nonexistent/velm-computer-use";
  EXPECT_EQ(ScreenRecordingProbe::read(launch), std::nullopt);
}

TEST(ScreenRecordingProbeTest, ChildPastTheTimeoutIsKilledAndReaped) {
  char pidFile[] = "/tmp/velm-probe-pid-XXXXXX";
  const int fd = ::mkstemp(pidFile);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // SIGTERM is ignored, as the agent keeps it blocked: only a kill ends this child.
  const std::string script =
      std::string("echo $$ > ") + pidFile + "; trap '' TERM; exec sleep 30";

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ScreenRecordingProbe::read(shell(script, 300ms)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  pid_t child = 0;
  std::ifstream(pidFile) >> child;
  ::unlink(pidFile);
  ASSERT_GT(child, 0);
  // A zombie would still answer kill(pid, 0); a reaped child is gone and no longer ours.
  EXPECT_EQ(::kill(child, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ScreenRecordingProbeTest, ChildInheritsOnlyStandardDescriptors) {
  const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(devNull, 0);
  // Descriptor 3 (the host socket's number) made inheritable: opened on /dev/null when it
  // is free, else, for the time of the probe, whatever this process holds there.
  int three = -1;
  const int threeFlags = ::fcntl(3, F_GETFD);
  if (threeFlags == -1 && errno == EBADF) {
    three = ::dup2(devNull, 3);
    ASSERT_EQ(three, 3);
  } else {
    ASSERT_GE(threeFlags, 0);
    ASSERT_EQ(::fcntl(3, F_SETFD, threeFlags & ~FD_CLOEXEC), 0);
  }
  const int high = ::fcntl(devNull, F_DUPFD, 40);
  ASSERT_GE(high, 40);

  const std::optional<std::string> output = ScreenRecordingProbe::output(shell(
      "n=0; while [ $n -le 256 ]; do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; n=$((n+1)); "
      "done; echo; readlink /proc/$$/fd/0; readlink /proc/$$/fd/2"));

  if (three == 3) {
    ::close(3);
  } else {
    ::fcntl(3, F_SETFD, threeFlags);
  }
  ::close(high);
  ::close(devNull);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(*output, "0 1 2 \n/dev/null\n/dev/null\n");
}

TEST(ScreenRecordingProbeTest, AgentWithoutDisplayReportsNothingGranted) {
  ScreenRecordingProbe::Launch launch;
  launch.executable = "/usr/bin/env";
  launch.arguments = {"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", VELM_COMPUTER_USE_BINARY,
                      "--check-permissions"};
  const std::optional<std::string> output = ScreenRecordingProbe::output(launch);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(*output, R"({"accessibility":false,"screenRecording":false})");
  EXPECT_EQ(ScreenRecordingProbe::read(launch), (PermissionGrants{false, false}));
}

}  // namespace
}  // namespace velm::link
