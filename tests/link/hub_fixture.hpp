// A host link against an in-process hub: the test holds one end of a socket pair and
// speaks frames, the hub serves the other end on its own thread. Time is a ManualClock,
// the main queue runs on a test thread (the console check of each hello goes there), and
// the window worker is a recording double whose answers a test can hold back.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "computer-use/link/helper_hub.hpp"
#include "computer-use/link/wire.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/dispatch/manual_clock.hpp"
#include "platform/json.hpp"
#include "tests/sim/sim_desktop.hpp"
#include "tests/support/gate.hpp"

namespace velm::link {

// Reaches the hub's private serve(), so a test can attach a second link to one hub.
struct HelperHubTestAccess {
  static void serve(HelperHub& hub, int fd) { hub.serve(fd); }
};

namespace hubtest {

using platform::Json;
using namespace std::chrono_literals;

// Waits (in real time, briefly, only for another thread to get somewhere) until `done`.
inline bool eventually(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

using tests::Gate;

// The test's end of a link.
class Host {
 public:
  explicit Host(int fd) : fd_(fd) {
    // A regression that leaves a request unanswered fails the test instead of hanging it.
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Host() { close(); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  [[nodiscard]] int fd() const { return fd_; }

  void sendRaw(const std::string& bytes) const {
    size_t offset = 0;
    while (offset < bytes.size()) {
      const ssize_t sent =
          ::send(fd_, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
      if (sent <= 0) return;  // the agent may have shut its side; the test reads what came
      offset += static_cast<size_t>(sent);
    }
  }
  void send(const Json& object) const { sendRaw(Wire::frame(object)); }
  void request(const std::string& id, const std::string& method, Json extra = Json::object()) const {
    Json object = {{"v", 1}, {"id", id}, {"method", method}};
    for (auto& [key, value] : extra.items()) object[key] = value;
    send(object);
  }

  // The next frame's JSON, or nothing at the end of the stream.
  [[nodiscard]] std::optional<Json> read() const {
    std::string header;
    if (!readExactly(8, header)) return std::nullopt;
    const auto [json, binary] = Wire::lengths(header, false);
    std::string body;
    if (!readExactly(json + binary, body)) return std::nullopt;
    return platform::parseJson(std::string_view(body).substr(0, json));
  }
  // Every frame up to the end of the stream.
  [[nodiscard]] std::vector<Json> readToEnd() const {
    std::vector<Json> frames;
    while (std::optional<Json> frame = read()) frames.push_back(std::move(*frame));
    return frames;
  }
  // True when nothing, not even the end of the stream, is waiting to be read.
  [[nodiscard]] bool quiet() const {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 0;
  }

 private:
  bool readExactly(size_t count, std::string& out) const {
    out.resize(count);
    size_t have = 0;
    while (have < count) {
      const ssize_t got = ::read(fd_, out.data() + have, count - have);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        ADD_FAILURE() << "neither a frame nor the end of the stream within 10 s";
      }
      if (got <= 0) return false;
      have += static_cast<size_t>(got);
    }
    return true;
  }

  int fd_;
};

inline Json hello(Json params = Json::object(), const std::string& id = "h") {
  if (!params.contains("sessionApi")) params["sessionApi"] = 8;
  return Json{{"v", 1}, {"id", id}, {"method", "hello"}, {"params", std::move(params)}};
}

inline Json errorFrame(const std::optional<std::string>& id, const std::string& code) {
  return Json{{"v", 1}, {"id", id ? Json(*id) : Json(nullptr)}, {"ok", false},
              {"error", {{"code", code}}}};
}

// The window worker double: records what reaches it, holds back requests whose id a test
// names, answers "bind" with the binding "b-<bundleId>", "unbind" by releasing, and every
// other method with its binding; `fail` makes a method throw a Failure instead.
class FakeWindows final : public WindowWorker {
 public:
  struct Release {
    std::string binding;
    std::optional<std::string> owner;
    friend bool operator==(const Release&, const Release&) = default;
  };

  int64_t bindingCount() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int64_t>(bindings_.size());
  }
  void stopAll() override {
    std::lock_guard<std::mutex> lock(mutex_);
    bindings_.clear();
    ++stops_;
  }
  Wire::Frame respond(const Request& request,
                      const std::optional<SessionPermissions::Execution>& execution,
                      const CallerCheck& caller) override {
    std::shared_ptr<Gate> hold;
    std::optional<Failure> failure;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(request);
      executions_.push_back(execution.has_value());
      if (auto held = holds_.find(request.id); held != holds_.end()) hold = held->second;
      if (auto fails = fails_.find(request.method); fails != fails_.end()) failure = fails->second;
      if (auto fails = fails_.find(request.id); fails != fails_.end()) failure = fails->second;
    }
    if (hold) hold->wait();
    if (const auto delay = delay_.load(); delay.count() > 0) std::this_thread::sleep_for(delay);
    if (caller && checkCaller) caller();
    if (failure) throw *failure;
    Json result = Json::object();
    const std::string binding =
        request.params && request.params->binding ? *request.params->binding : "";
    std::lock_guard<std::mutex> lock(mutex_);
    if (request.method == "bind") {
      const std::string name = "b-" + *request.params->bundleId;
      bindings_[name] = request.owner.value_or("");
      result["binding"] = name;
    } else if (request.method == "unbind") {
      bindings_.erase(binding);
      result = {{"binding", binding}, {"released", true}};
    } else if (!binding.empty()) {
      result["binding"] = binding;
    }
    return Wire::reply(request.id, result);
  }
  void release(const std::string& binding, const std::optional<std::string>& owner) override {
    std::lock_guard<std::mutex> lock(mutex_);
    releases_.push_back({binding, owner});
    if (auto found = bindings_.find(binding); found != bindings_.end() && owner == found->second) {
      bindings_.erase(found);
    }
  }

  // Holds the request with this id in respond() until the returned gate opens.
  std::shared_ptr<Gate> hold(const std::string& id) {
    auto gate = std::make_shared<Gate>();
    std::lock_guard<std::mutex> lock(mutex_);
    holds_[id] = gate;
    return gate;
  }
  // False: answers even for a link that has gone.
  std::atomic<bool> checkCaller{true};

  // `fail` takes a method or a request id.
  // Makes every answer take this long (real time), for races against real timers.
  void slowDown(std::chrono::microseconds delay) { delay_ = delay; }
  void fail(const std::string& method, Failure failure) {
    std::lock_guard<std::mutex> lock(mutex_);
    fails_.insert_or_assign(method, std::move(failure));
  }
  [[nodiscard]] std::vector<Request> seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  [[nodiscard]] std::optional<Request> seen(const std::string& id) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Request& request : seen_) {
      if (request.id == id) return request;
    }
    return std::nullopt;
  }
  [[nodiscard]] std::vector<Release> releases() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return releases_;
  }
  [[nodiscard]] int stops() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stops_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> bindings_;  // name to owner
  std::vector<Request> seen_;
  std::vector<bool> executions_;
  std::vector<Release> releases_;
  std::map<std::string, std::shared_ptr<Gate>> holds_;
  std::map<std::string, Failure> fails_;
  int stops_ = 0;
  std::atomic<std::chrono::microseconds> delay_{std::chrono::microseconds(0)};
};

// Permission probes a test sets: what is missing now, and what a fresh process would see.
struct FakeChecks {
  std::mutex mutex;
  std::vector<std::string> missing;
  std::optional<PermissionGrants> fresh;

  PermissionChecks checks() {
    return PermissionChecks{[this] {
                              std::lock_guard<std::mutex> lock(mutex);
                              return missing;
                            },
                            [this] {
                              std::lock_guard<std::mutex> lock(mutex);
                              return fresh;
                            }};
  }
  void setMissing(std::vector<std::string> list) {
    std::lock_guard<std::mutex> lock(mutex);
    missing = std::move(list);
  }
};

class HubTest : public testing::Test {
 protected:
  void SetUp() override {
    mainLoop = std::thread([] { platform::runMain(); });
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    host = std::make_unique<Host>(fds[0]);
    agent = fds[1];
    services.clock = &clock;
    services.timers = &clock;
    services.permissionsTiming = {&clock, &clock};
    services.worker = worker;
    services.preferredLanguages = [] { return std::vector<std::string>{"ja-JP"}; };
  }

  void TearDown() override {
    host->close();
    if (runner.joinable()) runner.join();
    for (std::thread& thread : extraLinks) thread.join();
    if (!hub && agent >= 0) ::close(agent);
    platform::stopMain();
    mainLoop.join();
  }

  // The hub with the recording worker (unless the test cleared `services.windows`).
  void startWithWorker() {
    services.windows = [this] { return windows; };
    start();
  }
  void start() {
    hub = HelperHub::make(agent, admission, services);
    runner = std::thread([hub = hub] { hub->run(); });
  }
  // Waits until `count` timers are scheduled: the serve thread has got that far.
  void awaitTimers(size_t count) {
    ASSERT_TRUE(eventually([&] { return clock.pendingTimers() >= count; }))
        << clock.pendingTimers() << " timers";
  }
  // Sends the hello and returns its reply.
  Json greet(Json params = Json::object()) {
    host->send(hello(std::move(params)));
    std::optional<Json> reply = host->read();
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(Json());
  }
  // A second link to the same hub, served on a thread of its own.
  std::unique_ptr<Host> attach() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    extraLinks.emplace_back([this, hub = hub, fd = fds[1]] {
      HelperHubTestAccess::serve(*hub, fd);
      ++extraLinksServed;
    });
    return std::make_unique<Host>(fds[0]);
  }
  // Serves with a desktop: `console` judges each hello (none: usable), the watchdog's
  // gate reads the simulated desktop and `accessibility`, the permissions read `checks`.
  void useDesktop(HelperHub::ConsoleCheck console = {}) {
    services.desktop = console ? std::move(console)
                               : HelperHub::ConsoleCheck([] { return std::optional<Failure>(); });
    services.access = std::make_shared<DesktopAccess>(DesktopAccess::Environment{
        sim.desktop(), sim.processes, [this] { return accessibility.load(); }, [] { return true; }});
    services.permissionChecks = checks.checks();
  }

  // Runs after every item queued on the worker so far.
  void drainWorker() { worker->sync([] {}); }

  platform::ManualClock clock;
  std::shared_ptr<platform::Queue> worker = platform::Queue::serial("velm.computer-use.window");
  std::shared_ptr<Admission> admission = std::make_shared<Admission>();
  std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
  HelperHub::Services services;
  sim::SimDesktop sim;
  std::atomic<bool> accessibility{true};
  FakeChecks checks;
  std::shared_ptr<HelperHub> hub;
  std::unique_ptr<Host> host;
  int agent = -1;
  std::thread runner;
  std::thread mainLoop;
  std::vector<std::thread> extraLinks;
  std::atomic<int> extraLinksServed{0};
};

}  // namespace hubtest
}  // namespace velm::link
