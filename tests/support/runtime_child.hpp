// A child process started with a runtime folder (XDG_RUNTIME_DIR, so a setup lock) of the
// test's own, as the setup window's display tests start the agent and the settings stand-in.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace velm::testing {

// A child process with its standard output on a pipe, its input open until it is closed,
// and a runtime folder (so a setup lock) of the test's own.
class RuntimeChild {
 public:
  RuntimeChild(std::vector<std::string> words, const std::string& runtime) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (!std::string_view(*entry).starts_with("XDG_RUNTIME_DIR=")) variables.emplace_back(*entry);
    }
    variables.push_back("XDG_RUNTIME_DIR=" + runtime);
    std::vector<char*> environment;
    for (std::string& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execve(argv[0], argv.data(), environment.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~RuntimeChild() {
    closeInput();
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  RuntimeChild(const RuntimeChild&) = delete;
  RuntimeChild& operator=(const RuntimeChild&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  void closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // What it wrote until it has written `bytes` bytes or `seconds` passed.
  std::string output(size_t bytes, double seconds = 10) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (text_.size() < bytes && std::chrono::steady_clock::now() < until) {
      pollfd fd{out_, POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      char buffer[256];
      const ssize_t got = ::read(out_, buffer, sizeof buffer);
      if (got <= 0) break;
      text_.append(buffer, size_t(got));
    }
    return text_;
  }
  // Its first line, waiting up to `seconds`.
  std::string firstLine(double seconds = 10) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (text_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      output(text_.size() + 1, 0.1);
    }
    return text_.substr(0, text_.find('\n'));
  }
  std::optional<int> status(double seconds = 10) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!status_) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string text_;
  std::optional<int> status_;
};

}  // namespace velm::testing
