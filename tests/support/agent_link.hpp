// The agent in serve mode on one end of a socket pair, driven one request at a time: each
// reply (events skipped) comes back with its binary tail, so a test can name what an
// earlier reply made (a binding) and look at a screenshot.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.hpp"

extern char** environ;

namespace velm::testing {

struct AgentReply {
  platform::Json json;
  std::string tail;
};

class AgentLink {
 public:
  AgentLink() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
    host_ = ends[0];
    // dup2 onto the same number would leave the descriptor close-on-exec.
    const int agentEnd = ends[1] == 3 ? ::fcntl(ends[1], F_DUPFD_CLOEXEC, 10) : ends[1];
    if (agentEnd != ends[1]) ::close(ends[1]);
    if (agentEnd < 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, agentEnd, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    std::string agent = VELM_COMPUTER_USE_BINARY, serve = "--serve";
    char* argv[] = {agent.data(), serve.data(), nullptr};
    if (::posix_spawn(&pid_, argv[0], &actions, &attributes, argv, environ) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(agentEnd);
  }
  ~AgentLink() {
    if (host_ >= 0) ::close(host_);
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(20000);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  AgentLink(const AgentLink&) = delete;
  AgentLink& operator=(const AgentLink&) = delete;

  [[nodiscard]] bool started() const { return pid_ > 0 && host_ >= 0; }

  // Sends `request` (a JSON object with an "id") and returns its reply; absent when none
  // comes within `limit`.
  std::optional<AgentReply> request(const platform::Json& request,
                                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const std::string json = request.dump();
    std::string frame(8, '\0');
    const auto length = static_cast<uint32_t>(json.size());
    for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((length >> (24 - 8 * i)) & 0xff);
    frame += json;
    std::string_view bytes = frame;
    while (!bytes.empty()) {
      const ssize_t sent = ::send(host_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return std::nullopt;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
      std::string header, body, tail;
      if (!read(header, 8, deadline)) return std::nullopt;
      uint32_t jsonLength = 0, tailLength = 0;
      for (int i = 0; i < 4; ++i) jsonLength = (jsonLength << 8) | static_cast<unsigned char>(header[i]);
      for (int i = 4; i < 8; ++i) tailLength = (tailLength << 8) | static_cast<unsigned char>(header[i]);
      if (!read(body, jsonLength, deadline) || !read(tail, tailLength, deadline)) return std::nullopt;
      platform::Json reply = platform::Json::parse(body, nullptr, false);
      if (reply.is_discarded()) return std::nullopt;
      if (reply.contains("event") || reply.value("id", platform::Json()) != request["id"]) continue;
      return AgentReply{std::move(reply), std::move(tail)};
    }
  }

 private:
  bool read(std::string& into, size_t count, std::chrono::steady_clock::time_point deadline) {
    while (into.size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd ready{host_, POLLIN, 0};
      if (::poll(&ready, 1, 100) < 0 && errno != EINTR) return false;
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

  int host_ = -1;
  pid_t pid_ = -1;
};

}  // namespace velm::testing
