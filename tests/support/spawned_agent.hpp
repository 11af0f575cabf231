// The agent in serve mode with one end of a socket pair on descriptor 3, as a host starts
// it, and the frames that cross that socket read and written byte for byte.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

extern char** environ;

namespace velm::testing {

// A frame's header (JSON length, tail length, both big-endian) and its JSON.
inline std::string frameBytes(std::string_view json) {
  std::string bytes;
  const auto length = static_cast<uint32_t>(json.size());
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((length >> shift) & 0xFF));
  bytes.append(4, '\0');
  bytes.append(json);
  return bytes;
}

struct RawFrame {
  std::string json;
  std::string tail;
};

class SpawnedAgent {
 public:
  // Standard output and error go to pipes the test can read when `captureOutput`, else to
  // /dev/null and the test's own standard error.
  SpawnedAgent(const std::string& binary, bool captureOutput) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    host_ = ends[0];
    // dup2 onto the same number would leave the descriptor close-on-exec.
    const int agentEnd = ends[1] == 3 ? ::fcntl(ends[1], F_DUPFD_CLOEXEC, 10) : ends[1];
    if (agentEnd != ends[1]) ::close(ends[1]);
    if (agentEnd < 0) return;
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (captureOutput && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)) {
      ::close(agentEnd);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (captureOutput) {
      posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, agentEnd, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::string agent = binary, serve = "--serve";
    char* argv[] = {agent.data(), serve.data(), nullptr};
    if (::posix_spawn(&pid_, argv[0], &actions, &attributes, argv, environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(agentEnd);
    if (captureOutput) {
      ::close(out[1]);
      ::close(err[1]);
      out_ = out[0];
      err_ = err[0];
    }
  }
  ~SpawnedAgent() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {host_, out_, err_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  SpawnedAgent(const SpawnedAgent&) = delete;
  SpawnedAgent& operator=(const SpawnedAgent&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0 && host_ >= 0; }
  [[nodiscard]] int host() const { return host_; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] int standardOutput() const { return out_; }

  // After the process was reaped elsewhere, so the destructor does not signal a reused pid.
  void forget() { pid_ = -1; }

  // The host's end of the link closes, as when a host goes away.
  void closeHost() {
    if (host_ >= 0) ::close(host_);
    host_ = -1;
  }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(host_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // The next whole frame, or nothing at the end of the stream or after the deadline.
  std::optional<RawFrame> next(std::chrono::steady_clock::time_point deadline) {
    std::string header;
    RawFrame frame;
    if (!read(header, 8, deadline)) return std::nullopt;
    uint32_t jsonLength = 0, tailLength = 0;
    for (int i = 0; i < 4; ++i) jsonLength = (jsonLength << 8) | static_cast<unsigned char>(header[i]);
    for (int i = 4; i < 8; ++i) tailLength = (tailLength << 8) | static_cast<unsigned char>(header[i]);
    if (!read(frame.json, jsonLength, deadline) || !read(frame.tail, tailLength, deadline)) {
      return std::nullopt;
    }
    return frame;
  }

 private:
  bool read(std::string& into, size_t count, std::chrono::steady_clock::time_point deadline) {
    while (into.size() < count) {
      pollfd ready{host_, POLLIN, 0};
      if (::poll(&ready, 1, 100) < 0 && errno != EINTR) return false;
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (ready.revents == 0) continue;
      char buffer[65536];
      const size_t want = std::min(sizeof buffer, count - into.size());
      const ssize_t got = ::recv(host_, buffer, want, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      into.append(buffer, static_cast<size_t>(got));
    }
    return true;
  }

  int host_ = -1, out_ = -1, err_ = -1;
  pid_t pid_ = -1;
};

}  // namespace velm::testing
