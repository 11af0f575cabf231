#include "computer-use/link/serve.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "computer-use/common/failure.hpp"
#include "platform/thread_annotations.hpp"
#include "tests/sim/simulated_application.hpp"
#include "tests/support/failure_code.hpp"

namespace velm::link {
namespace {

using platform::ActivationPolicy;

using tests::failureCode;

struct PolicyCase {
  const char* name;
  ActivationPolicy initial;
  ActivationPolicy afterSet;
  bool setAnswer;
  int expectedSets;
  std::string code;
};

class AccessoryPolicyTest : public testing::TestWithParam<PolicyCase> {};

TEST_P(AccessoryPolicyTest, TrustsOnlyThePolicyReadBack) {
  const PolicyCase& c = GetParam();
  ActivationPolicy policy = c.initial;
  int sets = 0;
  const std::string code = failureCode([&] {
    requireAccessoryPolicy([&] { return policy; },
                           [&](ActivationPolicy asked) {
                             EXPECT_EQ(asked, ActivationPolicy::accessory);
                             ++sets;
                             policy = c.afterSet;
                             return c.setAnswer;
                           });
  });
  EXPECT_EQ(code, c.code);
  EXPECT_EQ(sets, c.expectedSets);
}

INSTANTIATE_TEST_SUITE_P(
    Policies, AccessoryPolicyTest,
    testing::Values(
        PolicyCase{"AlreadyAccessory", ActivationPolicy::accessory, ActivationPolicy::regular,
                   false, 0, ""},
        PolicyCase{"Taken", ActivationPolicy::regular, ActivationPolicy::accessory, true, 1, ""},
        PolicyCase{"TakenThoughSetAnsweredFalse", ActivationPolicy::regular,
                   ActivationPolicy::accessory, false, 1, ""},
        PolicyCase{"SetClaimedSuccessButNothingChanged", ActivationPolicy::prohibited,
                   ActivationPolicy::prohibited, true, 1, "console_unavailable"},
        PolicyCase{"Refused", ActivationPolicy::regular, ActivationPolicy::regular, false, 1,
                   "console_unavailable"}),
    [](const auto& info) { return std::string(info.param.name); });

// A signal source that a test fires by hand.
class FakeSignalSource final : public platform::SignalSource {
 public:
  FakeSignalSource(int signal, platform::Work handler, std::vector<int>* cancels)
      : signal(signal), handler(std::move(handler)), cancels_(cancels) {}
  void cancel() override { cancels_->push_back(signal); }

  const int signal;
  const platform::Work handler;

 private:
  std::vector<int>* cancels_;
};

// A hub that serves until the process admission stops.
class StandInHub final : public LinkHub {
 public:
  explicit StandInHub(HubContext context) : context_(std::move(context)) {}
  void run() override {
    std::promise<void> stopped;
    context_.admission->whenStopped([&] { stopped.set_value(); });
    stopped.get_future().wait();
    context_.admission->whenStopped({});
  }

 private:
  HubContext context_;
};

class FakeSession final : public SessionDelegate {
 public:
  explicit FakeSession(std::shared_ptr<Admission> admission) : admission(std::move(admission)) {}
  void finish(int32_t status) override {
    onMainQueue = platform::Queue::main().isCurrent();
    finished.set_value(status);
    // Serve runs the application's loop and then parks in the main loop: stop both.
    platform::stopMain();
    platform::Queue::main().async([] { platform::stopMain(); });
  }

  std::shared_ptr<Admission> admission;
  std::atomic<bool> onMainQueue{false};
  std::promise<int32_t> finished;
};

// Serve on a test thread standing in for the main thread, with fake signal sources, a
// stand-in hub and an exit that only records the status and stops the main loop.
class ServeTest : public testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    host = fds[0];
    link = fds[1];
    services.watchSignal = [this](int signal, platform::Queue&, platform::Work handler) {
      auto source = std::make_shared<FakeSignalSource>(signal, std::move(handler), &cancels);
      sources.push_back(source);
      return source;
    };
    services.makeHub = [this](HubContext context) {
      hubContext = context;
      hubStarted.set_value();
      return std::make_unique<StandInHub>(std::move(context));
    };
    services.exit = [this](int status) {
      exited.set_value(status);
      platform::stopMain();
    };
  }
  void TearDown() override {
    ::close(host);
    ::close(link);
  }

  // Runs serve on its own thread; the result is its failure code ("" when it returned).
  std::future<std::string> start(bool desktop) {
    return std::async(std::launch::async,
                      [this, desktop] { return failureCode([&] { serve(link, desktop, services); }); });
  }

  FakeSignalSource& source(int signal) {
    for (const auto& each : sources) {
      if (each->signal == signal) return *each;
    }
    ADD_FAILURE() << "no source for signal " << signal;
    return *sources.front();
  }

  int host = -1;
  int link = -1;
  ServeServices services;
  std::vector<std::shared_ptr<FakeSignalSource>> sources;
  std::vector<int> cancels;
  HubContext hubContext;
  std::promise<void> hubStarted;
  std::promise<int> exited;
};

TEST_F(ServeTest, RefusesADescriptorThatIsNotASocketBeforeWatchingAnySignal) {
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  char fileName[] = "/tmp/velm-serve-test-XXXXXX";
  const int file = ::mkstemp(fileName);
  ASSERT_GE(file, 0);
  ::unlink(fileName);
  const int closed = ::dup(pipeFds[0]);
  ::close(closed);

  for (int descriptor : {pipeFds[0], pipeFds[1], file, closed, -1}) {
    SCOPED_TRACE(descriptor);
    EXPECT_EQ(failureCode([&] { serve(descriptor, false, services); }), "invalid_request");
  }
  EXPECT_TRUE(sources.empty());
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ::close(file);
}

TEST_F(ServeTest, AConsoleThatRefusesTheAccessoryPolicyFailsAfterTheSignalsAreWatched) {
  sim::SimulatedApplication application(ActivationPolicy::prohibited, false);
  services.application = &application;
  services.makeSession = [](std::shared_ptr<Admission> admission) {
    return std::make_shared<FakeSession>(std::move(admission));
  };
  EXPECT_EQ(failureCode([&] { serve(link, true, services); }), "console_unavailable");
  EXPECT_EQ(application.requestedPolicies(),
            std::vector<ActivationPolicy>{ActivationPolicy::accessory});
  EXPECT_EQ(application.delegate(), nullptr);
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0]->signal, SIGUSR1);
  EXPECT_EQ(sources[1]->signal, SIGTERM);
  EXPECT_EQ(sources[2]->signal, SIGINT);
  EXPECT_TRUE(cancels.empty());
}

struct SignalCase {
  const char* name;
  int signal;
  std::string reason;
};

class ServeSignalTest : public ServeTest, public testing::WithParamInterface<SignalCase> {};

TEST_P(ServeSignalTest, AStopSignalEndsTheHubAndTheProcessExitsWithZero) {
  std::future<std::string> served = start(false);
  hubStarted.get_future().wait();
  EXPECT_EQ(hubContext.link, link);
  EXPECT_EQ(hubContext.desktop, nullptr);

  source(GetParam().signal).handler();
  // A later signal does not replace the first reason.
  source(GetParam().signal == SIGUSR1 ? SIGTERM : SIGUSR1).handler();

  EXPECT_EQ(exited.get_future().get(), 0);
  EXPECT_EQ(served.get(), "");
  EXPECT_EQ(hubContext.admission->stopReason(), GetParam().reason);
  EXPECT_TRUE(hubContext.admission->terminating());
  EXPECT_EQ(cancels, (std::vector<int>{SIGUSR1, SIGTERM, SIGINT}));
}

INSTANTIATE_TEST_SUITE_P(Signals, ServeSignalTest,
                         testing::Values(SignalCase{"Usr1", SIGUSR1, "local_stop"},
                                         SignalCase{"Term", SIGTERM, "session_stopped"},
                                         SignalCase{"Int", SIGINT, "session_stopped"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServeTest, WithADesktopTheSessionIsTheDelegateAndFinishesOnTheMainQueue) {
  sim::SimulatedApplication application(ActivationPolicy::regular, true);
  services.application = &application;
  std::shared_ptr<FakeSession> session;
  services.makeSession = [&](std::shared_ptr<Admission> admission) {
    session = std::make_shared<FakeSession>(std::move(admission));
    return session;
  };
  std::future<std::string> served = start(true);
  hubStarted.get_future().wait();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(application.activationPolicy(), ActivationPolicy::accessory);
  EXPECT_EQ(application.delegate(), session.get());
  EXPECT_EQ(hubContext.desktop, session);
  EXPECT_EQ(session->admission, hubContext.admission);

  // A desktop stop, not a signal: the session stops the same process admission.
  session->admission->terminate("console_unavailable");
  EXPECT_EQ(session->finished.get_future().get(), 0);
  EXPECT_EQ(served.get(), "");
  EXPECT_TRUE(session->onMainQueue);
  EXPECT_EQ(application.runs(), 1);
  EXPECT_EQ(cancels.size(), 3u);
  // The process exits through the session only.
  EXPECT_EQ(exited.get_future().wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

}  // namespace
}  // namespace velm::link
