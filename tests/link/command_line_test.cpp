// Runs the real velm-computer-use binary with chosen arguments and a chosen descriptor 3.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>


namespace velm::link {
namespace {

enum class HostEnd { closed, regularFile, pipe, socket };

struct AgentRun {
  int status = -1;  // the exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

std::string readToEnd(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

AgentRun runAgent(const std::vector<std::string>& arguments, HostEnd hostEnd = HostEnd::closed) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  int host = -1;
  int keep = -1;  // the parent's end of what the child gets as descriptor 3
  if (hostEnd == HostEnd::regularFile) {
    char name[] = "/tmp/velm-agent-test-XXXXXX";
    host = ::mkostemp(name, O_CLOEXEC);
    ::unlink(name);
  } else if (hostEnd == HostEnd::pipe) {
    int fds[2];
    ::pipe2(fds, O_CLOEXEC);
    host = fds[0];
    keep = fds[1];
  } else if (hostEnd == HostEnd::socket) {
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    host = fds[0];
    keep = fds[1];
  }

  std::vector<std::string> words{VELM_COMPUTER_USE_BINARY};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // These runs are about a machine without a desktop, whatever display the tests have,
  // and with a runtime folder of their own, so no running setup window answers them.
  char runtime[] = "/tmp/velm-agent-runtime-XXXXXX";
  if (::mkdtemp(runtime) == nullptr) return {};
  std::string runtimeEntry = std::string("XDG_RUNTIME_DIR=") + runtime;
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).starts_with("DISPLAY=")) continue;
    if (std::string_view(*entry).starts_with("XDG_RUNTIME_DIR=")) continue;
    environment.push_back(*entry);
  }
  environment.push_back(runtimeEntry.data());
  environment.push_back(nullptr);

  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    if (host >= 0) {
      ::dup2(host, 3);  // dup2 clears close-on-exec on the copy
    } else {
      ::close(3);
    }
    ::execve(argv[0], argv.data(), environment.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (host >= 0) ::close(host);
  AgentRun run;
  run.out = readToEnd(out[0]);
  run.err = readToEnd(err[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ::close(out[0]);
  ::close(err[0]);
  if (keep >= 0) ::close(keep);
  std::filesystem::remove_all(runtime);
  return run;
}

struct ErrorCase {
  const char* name;
  std::vector<std::string> arguments;
  HostEnd hostEnd;
  std::string err;
};

class CommandLineErrorTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(CommandLineErrorTest, WritesTheCodeAndALineFeedToStandardErrorAndExitsWithOne) {
  const AgentRun run = runAgent(GetParam().arguments, GetParam().hostEnd);
  EXPECT_EQ(run.err, GetParam().err);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CommandLineErrorTest,
    testing::Values(
        ErrorCase{"NoArguments", {}, HostEnd::socket, "invalid_request\n"},
        ErrorCase{"UnknownArgument", {"--help"}, HostEnd::socket, "invalid_request\n"},
        ErrorCase{"ServeWithAFurtherArgument", {"--serve", "now"}, HostEnd::socket,
                  "invalid_request\n"},
        ErrorCase{"ServeThenCheck", {"--serve", "--check-permissions"}, HostEnd::socket,
                  "invalid_request\n"},
        ErrorCase{"CheckThenServe", {"--check-permissions", "--serve"}, HostEnd::socket,
                  "invalid_request\n"},
        ErrorCase{"SetupNotFirst", {"--serve", "--setup-permissions"}, HostEnd::socket,
                  "invalid_request\n"},
        ErrorCase{"MalformedSetup", {"--setup-permissions", "--locale"}, HostEnd::closed,
                  "invalid_request\n"},
        // The window needs the desktop's accessory policy, which no display can give.
        ErrorCase{"SetupWithoutADesktop", {"--setup-permissions", "accessibility"},
                  HostEnd::closed, "console_unavailable\n"},
        ErrorCase{"ServeWithDescriptorClosed", {"--serve"}, HostEnd::closed, "invalid_request\n"},
        ErrorCase{"ServeOnARegularFile", {"--serve"}, HostEnd::regularFile, "invalid_request\n"},
        ErrorCase{"ServeOnAPipe", {"--serve"}, HostEnd::pipe, "invalid_request\n"},
        // A socket passes the descriptor check; no desktop can give the accessory policy.
        ErrorCase{"ServeWithoutADesktop", {"--serve"}, HostEnd::socket, "console_unavailable\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineTest, CheckPermissionsPrintsOneCompactObjectWithoutALineFeed) {
  const AgentRun run = runAgent({"--check-permissions"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, R"({"accessibility":false,"screenRecording":false})");
}

}  // namespace
}  // namespace velm::link
