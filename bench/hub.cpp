// "status" round trips against the hub over a socket pair, one at a time and eight in
// flight, beside a plain ping-pong of frames of the same sizes over another socket pair:
// the difference is what the hub's loop, its writer queue and its live checks cost.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "computer-use/link/helper_hub.hpp"
#include "computer-use/link/wire.hpp"
#include "platform/dispatch/dispatch.hpp"

namespace {

using velm::platform::Json;
namespace Wire = velm::link::Wire;

constexpr int pipelineDepth = 8;  // well inside the writer's backlog of 16 frames

void writeAll(int fd, const std::string& bytes) {
  size_t offset = 0;
  while (offset < bytes.size()) {
    const ssize_t sent = ::send(fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
    if (sent <= 0) throw std::runtime_error("send");
    offset += static_cast<size_t>(sent);
  }
}

bool readExactly(int fd, std::string& out, size_t count) {
  out.resize(count);
  size_t have = 0;
  while (have < count) {
    const ssize_t got = ::read(fd, out.data() + have, count - have);
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  return true;
}

// Reads one frame and returns its JSON part.
std::string readFrame(int fd) {
  std::string header;
  std::string body;
  if (!readExactly(fd, header, 8)) throw std::runtime_error("end of stream");
  const auto [json, binary] = Wire::lengths(header, false);
  if (!readExactly(fd, body, json + binary)) throw std::runtime_error("end of stream");
  return body;
}

const std::string statusRequest =
    Wire::frame(Json{{"v", 1}, {"id", "s"}, {"method", "status"}});
// What the hub answers: the same keys, an instance of the same length.
const std::string statusReply = Wire::reply(
    "s", Json{{"stop", "running"}, {"instance", velm::platform::uuidString()}});

struct SocketPair {
  int host = -1;
  int agent = -1;
  SocketPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
      throw std::runtime_error("socketpair");
    }
    host = fds[0];
    agent = fds[1];
  }
};

// The hub serving one link, greeted; ends when the host's end is closed.
class ServedHub {
 public:
  ServedHub() {
    auto admission = std::make_shared<velm::link::Admission>();
    hub_ = velm::link::HelperHub::make(pair_.agent, admission);
    runner_ = std::thread([hub = hub_] { hub->run(); });
    writeAll(pair_.host, Wire::frame(Json{{"v", 1}, {"id", "h"}, {"method", "hello"},
                                          {"params", {{"sessionApi", 8}}}}));
    (void)readFrame(pair_.host);
  }
  ~ServedHub() {
    ::close(pair_.host);
    runner_.join();
  }
  [[nodiscard]] int host() const { return pair_.host; }

 private:
  SocketPair pair_;
  std::shared_ptr<velm::link::HelperHub> hub_;
  std::thread runner_;
};

// Answers every request frame with a frame the size of the hub's reply.
class Echo {
 public:
  Echo() {
    thread_ = std::thread([fd = pair_.agent] {
      std::string header;
      std::string body;
      while (readExactly(fd, header, 8)) {
        const auto [json, binary] = Wire::lengths(header, true);
        (void)binary;
        if (!readExactly(fd, body, json)) break;
        writeAll(fd, statusReply);
      }
      ::close(fd);
    });
  }
  ~Echo() {
    ::shutdown(pair_.host, SHUT_RDWR);
    thread_.join();
    ::close(pair_.host);
  }
  [[nodiscard]] int host() const { return pair_.host; }

 private:
  SocketPair pair_;
  std::thread thread_;
};

void roundTrips(benchmark::State& state, int host, int depth) {
  std::string burst;
  for (int i = 0; i < depth; ++i) burst += statusRequest;
  for (auto _ : state) {
    writeAll(host, burst);
    for (int i = 0; i < depth; ++i) benchmark::DoNotOptimize(readFrame(host));
  }
  state.SetItemsProcessed(state.iterations() * depth);
}

void BM_RawPingPong(benchmark::State& state) {
  Echo echo;
  roundTrips(state, echo.host(), 1);
}

void BM_RawPipelined(benchmark::State& state) {
  Echo echo;
  roundTrips(state, echo.host(), pipelineDepth);
}

void BM_HubStatus(benchmark::State& state) {
  ServedHub hub;
  roundTrips(state, hub.host(), 1);
}

void BM_HubStatusPipelined(benchmark::State& state) {
  ServedHub hub;
  roundTrips(state, hub.host(), pipelineDepth);
}

BENCHMARK(BM_RawPingPong)->UseRealTime();
BENCHMARK(BM_HubStatus)->UseRealTime();
BENCHMARK(BM_RawPipelined)->UseRealTime();
BENCHMARK(BM_HubStatusPipelined)->UseRealTime();

}  // namespace
