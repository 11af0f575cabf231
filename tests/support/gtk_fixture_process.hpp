// Runs tests/fixtures' GTK application as a child process for the display tests and
// benches: waits for its "ready WINDOW" line, reads its later lines ("clicked OK"), and
// ends it when the object goes (closing its standard input, then SIGKILL if it lingers).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/read_line.hpp"

extern char** environ;

namespace velm::testing {

inline std::string fixtureBinary() { return std::string(VELM_FIXTURE_DIR) + "/velm-gtk-fixture"; }

class GtkFixtureProcess {
 public:
  struct Options {
    std::string title = "Velm Fixture";
    int x = 100;
    int y = 80;
    int width = 640;
    int height = 480;
    int elements = 0;
    bool decorated = false;
  };

  explicit GtkFixtureProcess(const Options& options) {
    std::vector<std::string> args = {fixtureBinary(),
                                     "--title", options.title,
                                     "--at", std::to_string(options.x) + "," + std::to_string(options.y),
                                     "--size", std::to_string(options.width) + "x" + std::to_string(options.height)};
    if (options.elements > 0) {
      args.push_back("--elements");
      args.push_back(std::to_string(options.elements));
    }
    if (options.decorated) args.push_back("--decorated");
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    if (pid_ <= 0) return;
    if (const auto line = readLine(std::chrono::seconds(20)); line && line->rfind("ready ", 0) == 0) {
      window_ = std::strtoul(line->c_str() + 6, nullptr, 10);
    }
  }
  ~GtkFixtureProcess() { stop(); }
  GtkFixtureProcess(const GtkFixtureProcess&) = delete;
  GtkFixtureProcess& operator=(const GtkFixtureProcess&) = delete;

  // The fixture runs and has shown its window.
  [[nodiscard]] bool ready() const { return pid_ > 0 && window_ != 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] unsigned long window() const { return window_; }

  // The next line the fixture writes, without its line feed; absent at the time limit or
  // when it ends.
  std::optional<std::string> readLine(std::chrono::milliseconds limit) {
    return velm::testing::readLine(output_, buffer_, limit);
  }

  // The next line that starts with `prefix`, passing over the others; absent at the time
  // limit or when the fixture ends.
  std::optional<std::string> lineStartingWith(std::string_view prefix, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      std::optional<std::string> line = readLine(std::max(left, std::chrono::milliseconds(0)));
      if (!line || line->starts_with(prefix)) return line;
    }
  }

  // Writes one command line to the fixture (see tests/fixtures/gtk_fixture.cpp).
  bool send(const std::string& line) {
    if (input_ < 0) return false;
    const std::string text = line + "\n";
    return ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // Ends the fixture and waits for it.
  void stop() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
    if (pid_ > 0) {
      int status = 0;
      for (int i = 0; i < 100; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        ::usleep(20000);
      }
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
      }
    }
    if (output_ >= 0) ::close(output_);
    output_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  unsigned long window_ = 0;
  std::string buffer_;
};

}  // namespace velm::testing
