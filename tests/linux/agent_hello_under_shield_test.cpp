// The real agent, driven through velm-host, judging the real display at the hello: a
// full-screen override-redirect window of a known process covers the screen, while an
// ordinary menu does not.
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/linux/x11_scene.hpp"
// After the scene: it orders gtest before Xlib.
#include "platform/json.hpp"
#include "tests/e2e/host_process.hpp"

namespace velm::e2e {
namespace {

using platform::Json;
using testing::WindowSpec;

// What lies on top of the display when the hello arrives.
enum class Cover { none, fullScreenShield, menu };

struct HelloCase {
  const char* name;
  Cover cover;
  bool coverCode;
  // The expected error code; none for an ok hello.
  std::optional<std::string> code;
};

void PrintTo(const HelloCase& helloCase, std::ostream* out) { *out << helloCase.name; }

class AgentHelloUnderShield : public testing::X11Scene,
                              public ::testing::WithParamInterface<HelloCase> {
 protected:
  void SetUp() override {
    X11Scene::SetUp();
    if (IsSkipped()) return;
    struct stat host {};
    ASSERT_EQ(::stat(hostBinary().c_str(), &host), 0)
        << hostBinary() << " is missing: build the velm-host target";
    // An earlier test's window can outlive its process for a moment, and a window whose
    // owner cannot be told makes the console unusable: start once the display is clear.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string ignored;
    while (hello(false, ignored).value("ok", false) != true &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // One session holding only the hello; the reply to it, with what the agent printed.
  Json hello(bool coverCode, std::string& transcript) {
    Json params = {{"sessionApi", 8}};
    if (coverCode) params["coverCode"] = true;
    const Json request = {{"v", 1}, {"id", "h"}, {"method", "hello"}, {"params", params}};
    RunOptions options;
    options.input = request.dump() + "\n";
    const Outcome outcome =
        run({hostBinary(), "--timeout-ms", "10000", "--", agentBinary(), "--serve"}, options);
    transcript = "out:\n" + outcome.out + "err:\n" + outcome.err;
    return replyTo(jsonLines(outcome.out), "h");
  }
};

TEST_P(AgentHelloUnderShield, HelloJudgesWhatCoversTheDisplay) {
  const HelloCase& helloCase = GetParam();
  std::optional<Window> shield;
  if (helloCase.cover == Cover::fullScreenShield) {
    WindowSpec spec;
    spec.overrideRedirect = true;
    spec.bounds = rootBounds();
    spec.wmClass = {{"locker", "Locker"}};
    shield = create(spec);
  } else if (helloCase.cover == Cover::menu) {
    WindowSpec spec;
    spec.overrideRedirect = true;
    spec.bounds = {150, 150, 200, 300};
    spec.type = "_NET_WM_WINDOW_TYPE_POPUP_MENU";
    create(spec);
  }

  std::string transcript;
  const Json reply = hello(helloCase.coverCode, transcript);
  ASSERT_TRUE(reply.is_object()) << transcript;
  EXPECT_EQ(reply["v"], 1) << reply;
  if (!helloCase.code) {
    EXPECT_EQ(reply["ok"], true) << reply << "\n" << transcript;
    return;
  }
  ASSERT_EQ(reply["ok"], false) << reply;
  const Json& error = reply["error"];
  EXPECT_EQ(error["code"], *helloCase.code) << reply;
  if (*helloCase.code == "console_unavailable") {
    // The masked code gives nothing of the cover away.
    EXPECT_EQ(error, Json({{"code", "console_unavailable"}})) << reply;
    return;
  }
  ASSERT_TRUE(error.contains("occluder")) << reply;
  const Json& occluder = error["occluder"];
  EXPECT_EQ(occluder["pid"], ::getpid()) << occluder;
  ASSERT_TRUE(shield);
  EXPECT_EQ(occluder["window"], static_cast<uint32_t>(*shield)) << occluder;
  const platform::Rect screen = rootBounds();
  EXPECT_EQ(occluder["bounds"], Json::array({screen.x, screen.y, screen.width, screen.height}))
      << occluder;
  EXPECT_TRUE(occluder["app"].is_string()) << occluder;
  EXPECT_TRUE(occluder["layer"].is_number_integer()) << occluder;
}

INSTANTIATE_TEST_SUITE_P(
    Covers, AgentHelloUnderShield,
    ::testing::Values(
        HelloCase{"nothing_on_top", Cover::none, false, std::nullopt},
        HelloCase{"shield_without_cover_code", Cover::fullScreenShield, false,
                  "console_unavailable"},
        HelloCase{"shield_with_cover_code", Cover::fullScreenShield, true, "screen_covered"},
        HelloCase{"menu_without_cover_code", Cover::menu, false, std::nullopt},
        HelloCase{"menu_with_cover_code", Cover::menu, true, std::nullopt}),
    [](const ::testing::TestParamInfo<HelloCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velm::e2e
