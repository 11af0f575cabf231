// Runs the real programs as child processes for the end-to-end tests: standard input from
// a string, standard output and error collected, the exit status as a shell reports it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"

extern char** environ;

namespace velm::e2e {

inline std::string agentBinary() { return VELM_COMPUTER_USE_BINARY; }

// velm-host is built into the same folder as the agent.
inline std::string hostBinary() {
  const std::string agent = agentBinary();
  return agent.substr(0, agent.rfind('/') + 1) + "velm-host";
}

struct Outcome {
  // The exit status, or 128 + the signal that ended the program; -1 when it could not run.
  int status = -1;
  std::string out;
  std::string err;
};

inline std::vector<std::string> currentEnvironment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  return environment;
}

inline std::vector<std::string> environmentWithout(std::string_view name) {
  std::vector<std::string> environment;
  for (std::string& entry : currentEnvironment()) {
    if (entry.compare(0, name.size() + 1, std::string(name) + "=") != 0) {
      environment.push_back(std::move(entry));
    }
  }
  return environment;
}

struct RunOptions {
  std::string input;
  std::vector<std::string> environment = currentEnvironment();
  // When set, the program also inherits an open descriptor at this number, as a careless
  // parent would leave one.
  std::optional<int> strayDescriptor;
};

// Runs `argv` to its end. A program that outlives the safety limit is killed, so a hung
// child fails its test instead of the whole run.
inline Outcome run(const std::vector<std::string>& argv, const RunOptions& options = {}) {
  constexpr auto safetyLimit = std::chrono::seconds(60);
  Outcome outcome;
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  if (options.strayDescriptor) {
    posix_spawn_file_actions_addopen(&actions, *options.strayDescriptor, "/dev/null", O_RDONLY, 0);
  }
  std::vector<std::string> words = argv;
  std::vector<char*> arguments;
  for (std::string& word : words) arguments.push_back(word.data());
  arguments.push_back(nullptr);
  std::vector<std::string> environment = options.environment;
  std::vector<char*> variables;
  for (std::string& entry : environment) variables.push_back(entry.data());
  variables.push_back(nullptr);

  // A child that ends before reading its input must not end the test by SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  // The test process may block signals for its own threads; the child starts clean.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &pipe);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = -1;
  const int spawned =
      ::posix_spawn(&child, arguments[0], &actions, &attributes, arguments.data(), variables.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    outcome.err = std::string("spawn: ") + std::strerror(spawned);
    return outcome;
  }

  std::string_view input = options.input;
  int writeEnd = in[1];
  if (input.empty()) {
    ::close(writeEnd);
    writeEnd = -1;
  }
  bool outOpen = true, errOpen = true;
  const auto limit = std::chrono::steady_clock::now() + safetyLimit;
  while (outOpen || errOpen) {
    pollfd fds[3] = {{out[0], static_cast<short>(outOpen ? POLLIN : 0), 0},
                     {err[0], static_cast<short>(errOpen ? POLLIN : 0), 0},
                     {writeEnd, POLLOUT, 0}};
    const int ready = ::poll(fds, writeEnd >= 0 ? 3 : 2, 100);
    if (ready < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > limit) {
      ::kill(child, SIGKILL);
      outcome.err += "\n[killed after the safety limit]";
      break;
    }
    char buffer[65536];
    for (int k = 0; k < 2; ++k) {
      if (fds[k].revents == 0) continue;
      const ssize_t got = ::read(fds[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        (k == 0 ? outcome.out : outcome.err).append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        (k == 0 ? outOpen : errOpen) = false;
      }
    }
    if (writeEnd >= 0 && fds[2].revents != 0) {
      const ssize_t sent = ::write(writeEnd, input.data(), input.size());
      if (sent > 0) input.remove_prefix(static_cast<size_t>(sent));
      if (input.empty() || (sent < 0 && errno != EINTR && errno != EAGAIN)) {
        ::close(writeEnd);
        writeEnd = -1;
      }
    }
  }
  if (writeEnd >= 0) ::close(writeEnd);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

// Every line of a program's standard output, parsed as JSON; a line that does not parse
// becomes a string holding it, so that an assertion shows it.
inline std::vector<platform::Json> jsonLines(const std::string& text) {
  std::vector<platform::Json> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    try {
      lines.push_back(platform::parseJson(line));
    } catch (const std::exception&) {
      lines.emplace_back(line);
    }
  }
  return lines;
}

// The frame with the given "id" that is not an event, or null.
inline platform::Json replyTo(const std::vector<platform::Json>& frames, const std::string& id) {
  for (const platform::Json& frame : frames) {
    if (frame.is_object() && frame.value("id", platform::Json()) == id && !frame.contains("event")) {
      return frame;
    }
  }
  return nullptr;
}

// True when DISPLAY names an X server that accepts a connection on its local socket
// (":N", ":N.S" or "unix:N"); other forms are taken on trust.
inline bool displayReachable() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return false;
  std::string_view name = display;
  if (name.rfind("unix:", 0) == 0) name.remove_prefix(4);
  if (name.empty() || name.front() != ':') return true;
  name.remove_prefix(1);
  const std::string number(name.substr(0, name.find('.')));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = "/tmp/.X11-unix/X" + number;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

}  // namespace velm::e2e
