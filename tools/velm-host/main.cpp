// velm-host: a small stand-in for the host application. It starts the agent with a
// connected socket on descriptor 3, turns JSON lines from standard input into frames and
// prints every frame that comes back as one JSON line. It is a tool for demos and
// end-to-end tests, not part of the agent.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

extern char** environ;

namespace {

using velm::platform::Json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view usage = R"(usage: velm-host [--png-dir DIR] [--timeout-ms N] -- AGENT [ARGS...]

Starts AGENT (looked up in PATH) with one end of a connected socket pair on descriptor 3,
standard input on /dev/null, standard output sent to velm-host's standard error, and no
other descriptor. Then:

  - each line of standard input must be one JSON object; it is sent as one frame (8-byte
    header: JSON length and binary length as big-endian 32-bit numbers, then the JSON).
    Blank lines are skipped. A line that is not a JSON object, or longer than 262144
    bytes, is refused on standard error and not sent.
  - after sending a line, velm-host waits for its reply: the first frame that carries the
    line's "id" and is not an event (with no string "id", the next frame that is not an
    event) before it reads the next line.
  - every frame received is printed on standard output as one line of compact JSON. A frame
    with a binary tail gets two members added: "tailBytes" (its length) and, with
    --png-dir, "tailPath", the file DIR/frame-N.png holding the tail (N counts received
    frames from 1; an existing file is replaced). Without --png-dir the tail is dropped.
  - when standard input ends, velm-host shuts its end of the socket for writing, prints
    the frames still coming until the agent closes the link, and waits for the agent.

Options:
  --png-dir DIR    write binary tails into DIR (created when missing)
  --timeout-ms N   longest wait for a reply, for sending a frame and for the agent to
                   close and exit after the input ends, in milliseconds (default 30000)
  --help           print this text

Exit status: the agent's own status; 128+N when the agent was ended by signal N;
  2 for a usage error; 124 on a timeout (the agent is killed); 125 when the agent sent a
  malformed frame or velm-host itself failed (the agent is killed); 127 when the agent
  cannot be started.
)";

constexpr int usageStatus = 2;
constexpr int timeoutStatus = 124;
constexpr int hostFailureStatus = 125;
constexpr int spawnFailureStatus = 127;

// The agent's limits: the host sends no tail, the agent at most one PNG.
constexpr uint32_t metadataLimit = 262144;
constexpr uint32_t imageLimit = 8388608;

struct Options {
  std::optional<std::string> pngDir;
  int timeoutMs = 30000;
  std::vector<std::string> command;
};

// Ends velm-host with a status after a message on standard error.
struct Exit {
  int status;
};

void say(const std::string& message) {
  const std::string line = "velm-host: " + message + "\n";
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

[[noreturn]] void fail(int status, const std::string& message) {
  say(message);
  throw Exit{status};
}

std::string errorText(int error) { return std::strerror(error); }

Options parseOptions(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") {
      ++i;
      break;
    }
    if (argument == "--help") {
      (void)!::write(STDOUT_FILENO, usage.data(), usage.size());
      throw Exit{0};
    }
    if (argument != "--png-dir" && argument != "--timeout-ms") {
      fail(usageStatus, "unknown option " + std::string(argument) + " (see --help)");
    }
    if (i + 1 >= argc) fail(usageStatus, std::string(argument) + " needs a value");
    const std::string_view value = argv[++i];
    if (argument == "--png-dir") {
      if (value.empty()) fail(usageStatus, "--png-dir needs a folder");
      options.pngDir = std::string(value);
      continue;
    }
    int timeout = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), timeout);
    if (error != std::errc() || end != value.data() + value.size() || timeout < 1 ||
        timeout > 3600000) {
      fail(usageStatus, "--timeout-ms takes a whole number of milliseconds from 1 to 3600000");
    }
    options.timeoutMs = timeout;
  }
  for (; i < argc; ++i) options.command.emplace_back(argv[i]);
  if (options.command.empty()) fail(usageStatus, "no agent to start (see --help)");
  return options;
}

void preparePngDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    fail(usageStatus, "cannot create " + dir + ": " + errorText(errno));
  }
  struct stat record {};
  if (::stat(dir.c_str(), &record) != 0 || !S_ISDIR(record.st_mode)) {
    fail(usageStatus, dir + " is not a folder");
  }
}

// Moves a descriptor above 3, so that neither end of the pair can be the agent's 0-3.
int aboveThree(int fd) {
  if (fd > 3) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 4);
  if (moved < 0) fail(hostFailureStatus, "cannot move a descriptor: " + errorText(errno));
  ::close(fd);
  return moved;
}

uint32_t bigEndian(const char* bytes) {
  uint32_t value = 0;
  for (int k = 0; k < 4; ++k) value = (value << 8) | static_cast<unsigned char>(bytes[k]);
  return value;
}

void putBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

class Host {
 public:
  explicit Host(Options options) : options_(std::move(options)) {}
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  // An agent still running when velm-host gives up is not left behind.
  ~Host() {
    kill();
    if (socket_ >= 0) ::close(socket_);
  }

  int run() {
    start();
    serve();
    return finish();
  }

 private:
  // The reply that velm-host waits for: the frame with `id`, or any reply without one.
  struct Awaited {
    bool hasId = false;
    std::string id;
    Clock::time_point deadline;

    std::string describe() const { return hasId ? " to \"" + id + "\"" : std::string(); }
  };

  Clock::time_point deadlineFromNow() const {
    return Clock::now() + std::chrono::milliseconds(options_.timeoutMs);
  }

  static int millisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
  }

  void start() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      fail(hostFailureStatus, "cannot create the socket pair: " + errorText(errno));
    }
    socket_ = aboveThree(pair[0]);
    const int agentEnd = aboveThree(pair[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Standard output carries only frames, so the agent's own output goes to stderr.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, agentEnd, 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);

    // The agent gets a clean signal state whatever velm-host inherited.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    for (std::string& word : options_.command) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int error = ::posix_spawnp(&agent_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(agentEnd);
    if (error != 0) {
      fail(spawnFailureStatus, "cannot start " + options_.command[0] + ": " + errorText(error));
    }
    ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
  }

  // Sends input lines one at a time, each after the previous one's reply, until the input
  // or the link ends.
  void serve() {
    while (true) {
      while (!awaited_ && linkOpen_) {
        const std::optional<std::string> line = nextLine();
        if (!line) break;
        send(*line);
      }
      if (!linkOpen_) {
        if (awaited_) {
          say("the agent closed the link before replying" + awaited_->describe());
        } else if (inputOpen_ || !input_.empty()) {
          say("the agent closed the link; the rest of the input is not sent");
        }
        return;
      }
      if (!awaited_ && !inputOpen_) return;

      pollfd fds[2] = {{socket_, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
      const nfds_t count = awaited_ ? 1 : 2;
      const int wait = awaited_ ? millisecondsUntil(awaited_->deadline) : -1;
      const int ready = ::poll(fds, count, wait);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) fail(hostFailureStatus, "poll: " + errorText(errno));
      if (ready == 0) {
        timeOut("no reply" + awaited_->describe());
      }
      if (fds[0].revents != 0) receive();
      if (count == 2 && fds[1].revents != 0) readInput();
    }
  }

  // Closes the link for writing, prints what still comes, and waits for the agent.
  int finish() {
    if (linkOpen_) {
      ::shutdown(socket_, SHUT_WR);
      const Clock::time_point deadline = deadlineFromNow();
      while (linkOpen_) {
        pollfd fd{socket_, POLLIN, 0};
        const int ready = ::poll(&fd, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) fail(hostFailureStatus, "poll: " + errorText(errno));
        if (ready == 0) timeOut("the agent did not close the link");
        receive();
      }
    }
    if (!inbox_.empty()) {
      kill();
      fail(hostFailureStatus, "the link ended inside a frame");
    }
    return reap(deadlineFromNow());
  }

  std::optional<std::string> nextLine() {
    while (true) {
      const size_t end = input_.find('\n');
      if (end == std::string::npos && inputOpen_) return std::nullopt;
      if (end == std::string::npos && input_.empty()) return std::nullopt;
      std::string line = input_.substr(0, end);
      input_.erase(0, end == std::string::npos ? input_.size() : end + 1);
      ++lineNumber_;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (skippingLongLine_) {
        skippingLongLine_ = false;
        continue;
      }
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
      if (line.size() > metadataLimit) {
        refuse("is longer than 262144 bytes");
        continue;
      }
      return line;
    }
  }

  void refuse(const std::string& why) { refuse(lineNumber_, why); }
  static void refuse(uint64_t line, const std::string& why) {
    say("input line " + std::to_string(line) + " " + why + "; not sent");
  }

  void readInput() {
    char buffer[65536];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
      if (got < 0) say("standard input: " + errorText(errno));
      inputOpen_ = false;
      return;
    }
    input_.append(buffer, static_cast<size_t>(got));
    // A line with no end in sight is dropped as it comes, so the buffer stays bounded.
    if (input_.find('\n') == std::string::npos && input_.size() > metadataLimit) {
      if (!skippingLongLine_) {
        skippingLongLine_ = true;
        refuse(lineNumber_ + 1, "is longer than 262144 bytes");
      }
      input_.clear();
    }
  }

  void send(const std::string& line) {
    Json request;
    try {
      request = velm::platform::parseJson(line);
    } catch (const std::exception& error) {
      refuse("is not JSON (" + std::string(error.what()) + ")");
      return;
    }
    if (!request.is_object()) {
      refuse("is not a JSON object");
      return;
    }
    std::string frame;
    putBigEndian(frame, static_cast<uint32_t>(line.size()));
    putBigEndian(frame, 0);
    frame += line;

    const Clock::time_point deadline = deadlineFromNow();
    std::string_view rest = frame;
    while (!rest.empty()) {
      const ssize_t sent = ::send(socket_, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent >= 0) {
        rest.remove_prefix(static_cast<size_t>(sent));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EPIPE || errno == ECONNRESET) {
        // The agent has gone; what it wrote before going is still to be read.
        say("input line " + std::to_string(lineNumber_) + ": the agent closed the link; not sent");
        drain();
        return;
      }
      if (errno != EAGAIN) fail(hostFailureStatus, "send: " + errorText(errno));
      pollfd fd{socket_, POLLOUT, 0};
      if (::poll(&fd, 1, millisecondsUntil(deadline)) == 0) timeOut("the agent does not read");
    }
    Awaited awaited;
    awaited.deadline = deadline;
    const auto id = request.find("id");
    if (id != request.end() && id->is_string()) {
      awaited.hasId = true;
      awaited.id = id->get<std::string>();
    }
    awaited_ = std::move(awaited);
  }

  // Reads what the agent wrote until it closes the link.
  void drain() {
    while (linkOpen_) {
      pollfd fd{socket_, POLLIN, 0};
      const int ready = ::poll(&fd, 1, options_.timeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) timeOut("the agent did not close the link");
      receive();
    }
  }

  void receive() {
    char buffer[65536];
    while (true) {
      const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
      if (got > 0) {
        inbox_.append(buffer, static_cast<size_t>(got));
        takeFrames();
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) return;
      if (got < 0 && errno != ECONNRESET) fail(hostFailureStatus, "recv: " + errorText(errno));
      linkOpen_ = false;
      return;
    }
  }

  void takeFrames() {
    while (inbox_.size() >= 8) {
      const uint32_t jsonLength = bigEndian(inbox_.data());
      const uint32_t binaryLength = bigEndian(inbox_.data() + 4);
      if (jsonLength == 0 || jsonLength > metadataLimit || binaryLength > imageLimit) {
        malformed("a header with JSON length " + std::to_string(jsonLength) +
                  " and binary length " + std::to_string(binaryLength));
      }
      const size_t total = size_t{8} + jsonLength + binaryLength;
      if (inbox_.size() < total) return;
      print(std::string_view(inbox_).substr(8, jsonLength),
            std::string_view(inbox_).substr(8 + jsonLength, binaryLength));
      inbox_.erase(0, total);
    }
  }

  void print(std::string_view body, std::string_view tail) {
    ++frameNumber_;
    Json frame;
    try {
      frame = velm::platform::parseJson(body);
    } catch (const std::exception& error) {
      malformed("a frame that is not JSON (" + std::string(error.what()) + ")");
    }
    if (!frame.is_object()) malformed("a frame that is not a JSON object");
    const bool isReply = !frame.contains("event");
    const auto id = frame.find("id");
    const bool answers = isReply && awaited_ &&
                         (!awaited_->hasId || (id != frame.end() && id->is_string() &&
                                               id->get_ref<const std::string&>() == awaited_->id));

    if (!tail.empty()) {
      frame["tailBytes"] = tail.size();
      if (options_.pngDir) {
        const std::string path =
            *options_.pngDir + "/frame-" + std::to_string(frameNumber_) + ".png";
        writeFile(path, tail);
        frame["tailPath"] = path;
      }
    }
    std::string line = velm::platform::writeJson(frame);
    line.push_back('\n');
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
      kill();
      fail(hostFailureStatus, "cannot write to standard output");
    }

    if (answers) awaited_.reset();
  }

  void writeFile(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    bool written = fd >= 0;
    while (written && !bytes.empty()) {
      const ssize_t count = ::write(fd, bytes.data(), bytes.size());
      if (count < 0 && errno == EINTR) continue;
      written = count > 0;
      if (written) bytes.remove_prefix(static_cast<size_t>(count));
    }
    const int error = errno;
    if (fd >= 0 && ::close(fd) != 0) written = false;
    if (!written) {
      kill();
      fail(hostFailureStatus, "cannot write " + path + ": " + errorText(error));
    }
  }

  [[noreturn]] void malformed(const std::string& what) {
    kill();
    fail(hostFailureStatus, "the agent sent " + what);
  }

  [[noreturn]] void timeOut(const std::string& what) {
    kill();
    fail(timeoutStatus, what + " within " + std::to_string(options_.timeoutMs) + " ms; the agent was killed");
  }

  void kill() {
    if (agent_ <= 0) return;
    ::kill(agent_, SIGKILL);
    int status = 0;
    while (::waitpid(agent_, &status, 0) < 0 && errno == EINTR) {
    }
    agent_ = -1;
  }

  int reap(Clock::time_point deadline) {
    while (true) {
      int status = 0;
      const pid_t done = ::waitpid(agent_, &status, WNOHANG);
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) fail(hostFailureStatus, "waitpid: " + errorText(errno));
      if (done == agent_) {
        agent_ = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + WTERMSIG(status);
      }
      if (Clock::now() >= deadline) timeOut("the agent did not exit");
      ::usleep(10000);
    }
  }

  Options options_;
  pid_t agent_ = -1;
  int socket_ = -1;
  bool linkOpen_ = true;
  bool inputOpen_ = true;
  bool skippingLongLine_ = false;
  std::string input_;
  std::string inbox_;
  uint64_t lineNumber_ = 0;
  uint64_t frameNumber_ = 0;
  std::optional<Awaited> awaited_;
};

}  // namespace

int main(int argc, char** argv) {
  // A reader of standard output that has gone shows up as a failed write, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  try {
    Options options = parseOptions(argc, argv);
    if (options.pngDir) preparePngDir(*options.pngDir);
    Host host(std::move(options));
    return host.run();
  } catch (const Exit& exit) {
    return exit.status;
  } catch (const std::exception& error) {
    say(error.what());
    return hostFailureStatus;
  }
}
