// The agent in serve mode on one end of a socket pair, driven one request at a time: each
// reply (events skipped) comes back with its binary tail, so a test can name what an
// earlier reply made (a binding) and look at a screenshot.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/json.hpp"
#include "tests/support/spawned_agent.hpp"

namespace velm::testing {

struct AgentReply {
  platform::Json json;
  std::string tail;
};

class AgentLink {
 public:
  AgentLink() : agent_(VELM_COMPUTER_USE_BINARY, false) {}
  ~AgentLink() {
    // The agent ends by itself once its host has gone; it is killed only if it does not.
    // A killed agent leaves its own pointer device behind, and the next agent's removal of
    // it can meet a GTK application that is just starting, so it gets time to end.
    if (agent_.started()) (void)closeAndWait(std::chrono::seconds(10));
  }
  AgentLink(const AgentLink&) = delete;
  AgentLink& operator=(const AgentLink&) = delete;

  [[nodiscard]] bool started() const { return agent_.started(); }

  // Closes the host's end and waits up to `limit` for the agent to end by itself: its wait
  // status, absent while it still runs (it is killed when the link goes).
  std::optional<int> closeAndWait(std::chrono::milliseconds limit) {
    agent_.closeHost();
    return waitForExit(limit);
  }

  // Sends `signal` to the agent, its host's end left open, and waits as closeAndWait does.
  std::optional<int> signalAndWait(int signal, std::chrono::milliseconds limit) {
    ::kill(agent_.pid(), signal);
    return waitForExit(limit);
  }

  [[nodiscard]] pid_t pid() const { return agent_.pid(); }

  // Sends `request` (a JSON object with an "id") and returns its reply; absent when none
  // comes within `limit`.
  std::optional<AgentReply> request(const platform::Json& request,
                                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    if (!agent_.send(frameBytes(request.dump()))) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::optional<RawFrame> frame = agent_.next(deadline)) {
      platform::Json reply = platform::Json::parse(frame->json, nullptr, false);
      if (reply.is_discarded()) return std::nullopt;
      if (reply.contains("event") || reply.value("id", platform::Json()) != request["id"]) continue;
      return AgentReply{std::move(reply), std::move(frame->tail)};
    }
    return std::nullopt;
  }

 private:
  std::optional<int> waitForExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      if (::waitpid(agent_.pid(), &status, WNOHANG) == agent_.pid()) {
        agent_.forget();
        return status;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      ::usleep(10000);
    }
  }

  SpawnedAgent agent_;
};

}  // namespace velm::testing
