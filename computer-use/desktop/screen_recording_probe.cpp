#include "computer-use/desktop/screen_recording_probe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

extern char** environ;

namespace velm::link {
namespace {

using platform::Duration;
using platform::TimePoint;
using platform::UptimeClock;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }
  [[nodiscard]] int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// posix_spawn's two attribute objects, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  // Only what was initialised is destroyed.
  bool actionsReady = false;
  bool attributesReady = false;
  bool ready = false;

  explicit SpawnSetup(int output) {
    actionsReady = posix_spawn_file_actions_init(&actions) == 0;
    if (!actionsReady) return;
    attributesReady = posix_spawnattr_init(&attributes) == 0;
    if (!attributesReady) return;
    sigset_t mask;
    sigset_t defaults;
    platform::childSignalMask(&mask);
    platform::stopSignalSet(&defaults);
    // The pipe goes to 1 before 0 and 2 are opened, so a pipe end that happens to be 0 or
    // 2 is taken before it is replaced. closefrom drops the host socket and everything else.
    ready = posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO) == 0 &&
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) ==
                0 &&
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0) ==
                0 &&
            posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0 &&
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) ==
                0 &&
            posix_spawnattr_setsigmask(&attributes, &mask) == 0 &&
            posix_spawnattr_setsigdefault(&attributes, &defaults) == 0;
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (attributesReady) posix_spawnattr_destroy(&attributes);
    if (actionsReady) posix_spawn_file_actions_destroy(&actions);
  }
};

int pollTimeoutMs(Duration remaining) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
  return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, INT_MAX));
}

// Reaps the child if it has exited; true once it is gone.
bool reaped(pid_t pid) {
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(pid, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  // ECHILD: nothing left to wait for.
  return result == pid || (result < 0 && errno == ECHILD);
}

void killAndReap(pid_t pid) {
  // SIGKILL: the agent keeps SIGTERM blocked, so a hung check would not end by it.
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::optional<PermissionGrants> ScreenRecordingProbe::read() { return read(Launch()); }

std::optional<PermissionGrants> ScreenRecordingProbe::read(const Launch& launch) {
  const std::optional<std::string> bytes = output(launch);
  if (!bytes) return std::nullopt;
  return PermissionGrants::decode(std::string_view(*bytes));
}

std::optional<std::string> ScreenRecordingProbe::output(const Launch& launch) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  Descriptor readEnd(ends[0]);
  Descriptor writeEnd(ends[1]);
  // Only the parent's end: the child's standard output stays blocking.
  const int flags = ::fcntl(readEnd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(readEnd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return std::nullopt;

  std::vector<std::string> words;
  words.reserve(launch.arguments.size() + 1);
  words.push_back(launch.executable);
  words.insert(words.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  {
    SpawnSetup setup(writeEnd.get());
    if (!setup.ready) return std::nullopt;
    if (::posix_spawn(&pid, launch.executable.c_str(), &setup.actions, &setup.attributes,
                      argv.data(), environ) != 0) {
      return std::nullopt;
    }
  }
  writeEnd.reset();

  const TimePoint deadline = UptimeClock::now() + launch.timeout;
  // The child is not reaped before the pidfd is open, so the pid cannot name another process.
  const Descriptor exitWatch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  std::string output;
  bool overflow = false;
  bool endOfOutput = false;
  bool exited = false;

  while (!(exited && endOfOutput)) {
    const TimePoint now = UptimeClock::now();
    if (now >= deadline) break;
    pollfd watched[2];
    nfds_t count = 0;
    if (!endOfOutput) watched[count++] = {readEnd.get(), POLLIN, 0};
    if (!exited && exitWatch.get() >= 0) watched[count++] = {exitWatch.get(), POLLIN, 0};
    int wait = pollTimeoutMs(deadline - now);
    // Without a pidfd the exit is noticed by polling.
    if (!exited && exitWatch.get() < 0) wait = std::min(wait, 10);
    if (::poll(watched, count, wait) < 0 && errno != EINTR) break;

    while (!endOfOutput) {
      char buffer[4096];
      const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
      if (got > 0) {
        if (output.size() + static_cast<size_t>(got) > outputLimit) overflow = true;
        if (!overflow) output.append(buffer, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) break;
      endOfOutput = true;  // end of stream, or a read error that ends it all the same
    }
    if (!exited) exited = reaped(pid);
  }

  // A child that ended right at the deadline still counts, with what it wrote last.
  if (!exited) exited = reaped(pid);
  if (!exited) {
    killAndReap(pid);
    return std::nullopt;
  }
  while (!endOfOutput && !overflow) {
    char buffer[4096];
    const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (output.size() + static_cast<size_t>(got) > outputLimit) overflow = true;
    if (!overflow) output.append(buffer, static_cast<size_t>(got));
  }
  if (overflow) return std::nullopt;
  return output;
}

}  // namespace velm::link
