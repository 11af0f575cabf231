// The real agent binary, driven the way the host drives it: through velm-host on a socket
// pair, under a display and without one.
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/json.hpp"
#include "tests/e2e/host_process.hpp"

namespace velm::e2e {
namespace {

using platform::Json;
using platform::parseJson;
using ::testing::HasSubstr;

const std::string hello =
    R"({"v":1,"id":"1","method":"hello","params":{"sessionApi":8,"includeAccess":true}})";

Outcome serve(const std::string& input, std::vector<std::string> environment) {
  RunOptions options;
  options.input = input;
  options.environment = std::move(environment);
  return run({hostBinary(), "--timeout-ms", "10000", "--", agentBinary(), "--serve"}, options);
}

// One session under the display, shared by the tests that read its replies.
class AgentUnderADisplay : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!displayReachable()) return;
    session_ = new Outcome(serve(hello + "\n" + R"({"v":1,"id":"2","method":"status"})" + "\n" +
                                     R"({"v":1,"id":"3","method":"windows"})" + "\n",
                                 currentEnvironment()));
    frames_ = new std::vector<Json>(jsonLines(session_->out));
  }
  static void TearDownTestSuite() {
    delete session_;
    delete frames_;
    session_ = nullptr;
    frames_ = nullptr;
  }
  void SetUp() override {
    if (!displayReachable()) GTEST_SKIP() << "no display is reachable";
  }

  static const Outcome& session() { return *session_; }
  static Json reply(const std::string& id) { return replyTo(*frames_, id); }

 private:
  static inline Outcome* session_ = nullptr;
  static inline std::vector<Json>* frames_ = nullptr;
};

TEST_F(AgentUnderADisplay, TheHelloReplyCarriesTheSessionAndItsAuthorizedAccess) {
  const Json answer = reply("1");
  ASSERT_TRUE(answer.is_object()) << session().out << session().err;
  EXPECT_EQ(answer["v"], 1);
  ASSERT_EQ(answer["ok"], true) << answer;
  const Json& result = answer["result"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : result.items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::UnorderedElementsAre("instance", "helperPid", "locale", "sessionApi",
                                                    "access"));
  ASSERT_TRUE(result["instance"].is_string());
  EXPECT_TRUE(std::regex_match(result["instance"].get<std::string>(),
                               std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << result["instance"];
  ASSERT_TRUE(result["helperPid"].is_number_integer());
  EXPECT_GT(result["helperPid"].get<int64_t>(), 0);
  ASSERT_TRUE(result["locale"].is_string());
  EXPECT_FALSE(result["locale"].get<std::string>().empty());
  EXPECT_EQ(result["sessionApi"], 8);
  EXPECT_EQ(result["access"]["status"], "authorized") << result["access"];
}

TEST_F(AgentUnderADisplay, StatusAnswersRunningWithTheHellosInstance) {
  const Json answer = reply("2");
  ASSERT_TRUE(answer.is_object()) << session().out << session().err;
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_EQ(answer["result"]["stop"], "running");
  EXPECT_EQ(answer["result"]["instance"], reply("1")["result"]["instance"]);
}

TEST_F(AgentUnderADisplay, TheWindowWorkerListsWindowsWithoutBindings) {
  const Json answer = reply("3");
  ASSERT_TRUE(answer.is_object()) << session().out << session().err;
  ASSERT_EQ(answer["ok"], true) << answer;
  EXPECT_TRUE(answer["result"]["windows"].is_array()) << answer;
  EXPECT_EQ(answer["result"]["appBindings"], Json::array()) << answer;
}

TEST_F(AgentUnderADisplay, TheAgentExitsWithStatusZeroWhenTheHostClosesTheLink) {
  EXPECT_EQ(session().status, 0) << session().err;
}

TEST_F(AgentUnderADisplay, CheckPermissionsGrantsBoth) {
  const Outcome outcome = run({agentBinary(), "--check-permissions"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(parseJson(outcome.out), Json({{"accessibility", true}, {"screenRecording", true}}));
}

TEST(AgentWithoutADisplay, ServeEndsWithConsoleUnavailableAndStatusOne) {
  const Outcome outcome = serve(hello + "\n", environmentWithout("DISPLAY"));
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_THAT(outcome.err, HasSubstr("console_unavailable\n"));
  EXPECT_EQ(outcome.out, "");
}

TEST(AgentWithoutADisplay, CheckPermissionsGrantsNeither) {
  RunOptions options;
  options.environment = environmentWithout("DISPLAY");
  const Outcome outcome = run({agentBinary(), "--check-permissions"}, options);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // One compact object and nothing after it.
  EXPECT_EQ(parseJson(outcome.out), Json({{"accessibility", false}, {"screenRecording", false}}));
  EXPECT_NE(outcome.out.back(), '\n');
}

}  // namespace
}  // namespace velm::e2e
