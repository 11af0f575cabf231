// The real agent in serve mode on a socket pair that the test writes to byte for byte, for
// what velm-host cannot send (bytes that are not a JSON line) and for the end of a session
// by a signal, as the host sees it: the last frames, the end of the stream, the exit status.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json.hpp"
#include "tests/e2e/host_process.hpp"
#include "tests/support/spawned_agent.hpp"

namespace velm::e2e {
namespace {

using platform::Json;

using testing::frameBytes;

std::string frame(std::string_view json) { return frameBytes(json); }

// The agent with one end of a socket pair on descriptor 3, standard output and error on
// pipes that the test reads at the end.
class RawLink {
 public:
  RawLink() : agent_(agentBinary(), true) {}

  bool started() const { return agent_.started(); }
  int host() const { return agent_.host(); }
  pid_t pid() const { return agent_.pid(); }

  void send(std::string_view bytes) { agent_.send(bytes); }

  // The next frame's JSON, or nothing at the end of the stream or after the wait.
  std::optional<Json> next() {
    std::optional<testing::RawFrame> frame =
        agent_.next(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    if (!frame) return std::nullopt;
    return platform::parseJson(frame->json);
  }

  // Every frame up to the end of the stream; nothing more comes after it.
  std::vector<Json> rest() {
    std::vector<Json> frames;
    while (std::optional<Json> frame = next()) frames.push_back(std::move(*frame));
    return frames;
  }

  // The exit status, or 128 + the signal; -1 when the agent did not end in time.
  // `whileRunning` runs between the waits.
  int waitStatus(const std::function<void()>& whileRunning = {}) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (true) {
      const pid_t done = ::waitpid(agent_.pid(), &status, WNOHANG);
      if (done == agent_.pid()) break;
      if (done < 0 && errno != EINTR) return -1;
      if (std::chrono::steady_clock::now() > limit) return -1;
      if (whileRunning) whileRunning();
      ::poll(nullptr, 0, 10);
    }
    agent_.forget();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // What the agent wrote on standard output (read after it has ended).
  std::string standardOutput() const {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(agent_.standardOutput(), buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<size_t>(got));
    }
    return text;
  }

 private:
  testing::SpawnedAgent agent_;
};

const std::string hello = R"({"v":1,"id":"1","method":"hello","params":{"sessionApi":8}})";

class RawLinkUnderADisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!displayReachable()) GTEST_SKIP() << "no display is reachable";
    ASSERT_TRUE(link_.started());
    link_.send(frame(hello));
    const std::optional<Json> reply = link_.next();
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ((*reply)["ok"], true) << *reply;
  }

  RawLink link_;
};

TEST_F(RawLinkUnderADisplay, BytesAfterTheJsonObjectMakeTheFrameInvalidEvenAfterANulByte) {
  const std::string status = R"({"v":1,"id":"s","method":"status"})";
  for (const std::string& json :
       {status + std::string(1, '\0'), status + std::string("\0{}", 3), status + " x"}) {
    link_.send(frame(json));
    const std::optional<Json> reply = link_.next();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, Json::parse(R"({"v":1,"id":null,"ok":false,"error":{"code":"invalid_request"}})"))
        << "for a frame of " << json.size() << " bytes";
  }
  // The link goes on.
  link_.send(frame(status));
  const std::optional<Json> reply = link_.next();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["ok"], true) << *reply;
}

TEST_F(RawLinkUnderADisplay, AThousandPipelinedRequestsAreAllAnsweredInOrder) {
  constexpr int count = 1000;
  std::string requests;
  for (int i = 0; i < count; ++i) {
    requests += frame(R"({"v":1,"id":"s)" + std::to_string(i) + R"(","method":"status"})");
  }
  // Written at once; the replies are read meanwhile, as a host's reader does.
  std::thread writer([this, &requests] { link_.send(requests); });
  int answered = 0;
  for (; answered < count; ++answered) {
    const std::optional<Json> reply = link_.next();
    if (!reply) break;
    ASSERT_EQ((*reply)["id"], "s" + std::to_string(answered)) << *reply;
    ASSERT_EQ((*reply)["ok"], true) << *reply;
  }
  writer.join();
  EXPECT_EQ(answered, count);
  // The link is still open.
  link_.send(frame(R"({"v":1,"id":"after","method":"status"})"));
  const std::optional<Json> reply = link_.next();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["id"], "after");
}

// Resident memory of a process in KiB, 0 once it cannot be read.
long residentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

TEST_F(RawLinkUnderADisplay, AHostThatNeverReadsLosesItsLinkWithBoundedMemory) {
  // Requests until the sockets are full both ways: the agent stops reading once its replies
  // have nowhere to go.
  const std::string request = frame(R"({"v":1,"id":"flood","method":"status"})");
  auto quietSince = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - quietSince < std::chrono::milliseconds(300)) {
    const ssize_t sent = ::send(link_.host(), request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      quietSince = std::chrono::steady_clock::now();
    } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
      break;
    } else {
      ::poll(nullptr, 0, 5);
    }
  }
  const auto full = std::chrono::steady_clock::now();
  long peak = 0;
  const int status = link_.waitStatus([&] { peak = std::max(peak, residentKiB(link_.pid())); });
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ(status, 0);
  // The write deadline is 2 s; the rest is the agent winding down.
  EXPECT_LT(ended - full, std::chrono::seconds(6));
  EXPECT_LT(peak, 128 * 1024) << "KiB resident while the host did not read";
}

struct StopSignal {
  int signal;
  std::vector<Json> lastFrames;
};

class StopSignals : public RawLinkUnderADisplay, public ::testing::WithParamInterface<StopSignal> {};

// SIGUSR1 is a local stop: with nothing in flight the host gets the id-less
// "session_stopped" frame before the end of the stream. SIGTERM and SIGINT shut the link
// without a frame. Either way the agent exits with status 0 and writes nothing on its
// standard output.
TEST_P(StopSignals, EndTheSessionWithTheLastFramesAndStatusZero) {
  ASSERT_EQ(::kill(link_.pid(), GetParam().signal), 0);
  EXPECT_EQ(link_.rest(), GetParam().lastFrames);
  EXPECT_EQ(link_.waitStatus(), 0);
  EXPECT_EQ(link_.standardOutput(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopSignals,
    ::testing::Values(
        StopSignal{SIGUSR1,
                   {Json::parse(R"({"v":1,"id":null,"ok":false,"error":{"code":"session_stopped"}})")}},
        StopSignal{SIGTERM, {}}, StopSignal{SIGINT, {}}),
    [](const ::testing::TestParamInfo<StopSignal>& info) {
      return std::string(sigabbrev_np(info.param.signal));
    });

}  // namespace
}  // namespace velm::e2e
