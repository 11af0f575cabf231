// The real agent's own input pointer on the test display: there while it serves, gone from
// the display once it has ended, however it was asked to end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/agent_link.hpp"
// After gtest: Xlib's macros clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace velm::testing {
namespace {

// Whether the display lists the master pointer the agent of `pid` names after itself.
bool hasPointerOf(pid_t pid) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const std::string name = "velm-computer-use " + std::to_string(pid) + " pointer";
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllMasterDevices, &count);
  bool found = false;
  for (int i = 0; i < count; ++i) {
    found = found || (devices[i].use == XIMasterPointer && devices[i].name != nullptr && devices[i].name == name);
  }
  if (devices != nullptr) XIFreeDeviceInfo(devices);
  XCloseDisplay(display);
  return found;
}

enum class Ending { hostLeaves, terminateSignal, interruptSignal };

class AgentOwnPointer : public ::testing::TestWithParam<Ending> {};

TEST_P(AgentOwnPointer, IsRemovedFromTheDisplayWhenTheAgentEnds) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') GTEST_SKIP() << "no display";
  AgentLink agent;
  ASSERT_TRUE(agent.started());
  const std::optional<AgentReply> hello =
      agent.request({{"v", 1}, {"id", "hello"}, {"method", "hello"}, {"params", {{"sessionApi", 8}}}});
  ASSERT_TRUE(hello);
  ASSERT_EQ(hello->json.value("ok", false), true) << hello->json.dump();
  // The pointer is made with the window worker, as the agent starts serving.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!hasPointerOf(agent.pid()) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const pid_t pid = agent.pid();
  ASSERT_TRUE(hasPointerOf(pid)) << "the test display has XInput 2.2";

  std::optional<int> status;
  switch (GetParam()) {
    case Ending::hostLeaves: status = agent.closeAndWait(std::chrono::seconds(10)); break;
    case Ending::terminateSignal: status = agent.signalAndWait(SIGTERM, std::chrono::seconds(10)); break;
    case Ending::interruptSignal: status = agent.signalAndWait(SIGINT, std::chrono::seconds(10)); break;
  }
  ASSERT_TRUE(status) << "the agent did not end";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_FALSE(hasPointerOf(pid)) << "a second cursor would stay on the user's screen";
}

INSTANTIATE_TEST_SUITE_P(Endings, AgentOwnPointer,
                         ::testing::Values(Ending::hostLeaves, Ending::terminateSignal, Ending::interruptSignal),
                         [](const ::testing::TestParamInfo<Ending>& info) {
                           switch (info.param) {
                             case Ending::hostLeaves: return std::string("host_leaves");
                             case Ending::terminateSignal: return std::string("terminate_signal");
                             case Ending::interruptSignal: return std::string("interrupt_signal");
                           }
                           return std::string();
                         });

}  // namespace
}  // namespace velm::testing
