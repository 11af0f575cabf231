// The set-up of the display tests that drive the real agent against the GTK fixture: the
// fixture shown at the bounds a test names, the agent in serve mode greeted with a hello,
// requests sent one at a time, and the fixture bound once the agent lists its window.
// Without a display the tests that use it skip.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/json.hpp"
#include "tests/support/agent_link.hpp"
#include "tests/support/gtk_fixture_process.hpp"

namespace velm::testing {

// The bundle identifier the agent gives the fixture's application.
inline constexpr const char* fixtureBundle = "Velm-gtk-fixture";

class AgentFixtureScene : public ::testing::Test {
 protected:
  explicit AgentFixtureScene(GtkFixtureProcess::Options options) : options_(std::move(options)) {}

  void SetUp() override {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') GTEST_SKIP() << "no display";
    fixture_ = std::make_unique<GtkFixtureProcess>(options_);
    ASSERT_TRUE(fixture_->ready());
    ASSERT_TRUE(agent_.started());
    hello_ = ask("hello", "hello", {{"sessionApi", 8}});
    ASSERT_EQ(hello_.value("ok", false), true) << hello_.dump();
  }

  // Sends one request and returns its reply (null when none comes within `limit`); the
  // reply's binary tail is kept in lastTail_.
  platform::Json send(const platform::Json& request, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const std::optional<AgentReply> reply = agent_.request(request, limit);
    lastTail_ = reply ? reply->tail : std::string();
    return reply ? reply->json : platform::Json();
  }

  // A request of `method`, without params when they are empty.
  platform::Json ask(const std::string& id, const std::string& method, platform::Json params = platform::Json::object(),
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    platform::Json request = {{"v", 1}, {"id", id}, {"method", method}};
    if (!params.empty()) request["params"] = std::move(params);
    return send(request, limit);
  }

  // The reply's error code, "" when it has none.
  static std::string code(const platform::Json& reply) {
    return reply.is_object() && reply.contains("error") ? reply["error"].value("code", std::string()) : "";
  }

  // The fixture's entry of "windows", asked again until its application has reached the
  // accessibility bus; absent when it never does (lastListing_ holds the last answer).
  std::optional<platform::Json> fixtureEntry() {
    for (int attempt = 0; attempt < 60; ++attempt) {
      const platform::Json reply = ask("windows-" + std::to_string(attempt), "windows");
      lastListing_ = reply;
      if (reply.is_object() && reply.contains("result")) {
        for (const platform::Json& entry : reply["result"].value("windows", platform::Json::array())) {
          if (entry.value("window", 0ul) == fixture_->window()) return entry;
        }
      }
      ::usleep(100000);
    }
    return std::nullopt;
  }

  // Binds the fixture's application once the agent lists its window: the binding, or ""
  // with a test failure that says what went wrong.
  std::string bindFixture() {
    if (!fixtureEntry()) {
      ADD_FAILURE() << "the fixture never reached the window list: " << lastListing_.dump();
      return {};
    }
    const platform::Json bound = ask("bind", "bind", {{"bundleId", fixtureBundle}});
    std::string binding;
    if (bound.is_object() && bound.contains("result")) binding = bound["result"].value("binding", std::string());
    if (binding.empty()) ADD_FAILURE() << "the bind failed: " << bound.dump();
    return binding;
  }

  const GtkFixtureProcess::Options options_;
  std::unique_ptr<GtkFixtureProcess> fixture_;
  AgentLink agent_;
  platform::Json hello_;
  platform::Json lastListing_;
  std::string lastTail_;
};

}  // namespace velm::testing
