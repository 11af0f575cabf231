#include "computer-use/link/wire_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "computer-use/common/failure.hpp"
#include "platform/json.hpp"

namespace velm::link {
namespace {

using platform::Json;

// The JSON object of a frame (after its 8-byte header; failures carry no tail).
Json body(const std::string& frame) { return platform::parseJson(std::string_view(frame).substr(8)); }

Request requestWith(const std::string& method, bool includeOccluder, bool coverCode) {
  Json request = {{"v", 1}, {"id", "r7"}, {"method", method}, {"coverCode", coverCode},
                  {"includeOccluder", includeOccluder}};
  return Wire::request(request.dump());
}

// Only "act" reads "includeOccluder", so a "get" never asks for an occluder.
TEST(WireRequestFailure, KeepsTheOccluderOnlyWhenAskedForOrForACoveredScreen) {
  WindowOccluder occluder;
  occluder.pid = 42;
  occluder.app = "Cover";
  occluder.window = 9;
  struct Case {
    const char* method;
    bool includeOccluder;
    bool coverCode;
    const char* code;
    const char* sentCode;
    bool showsOccluder;
  };
  const std::vector<Case> cases = {
      {"act", true, false, "window_occluded", "window_occluded", true},
      {"act", false, false, "window_occluded", "window_occluded", false},
      {"get", true, false, "window_occluded", "window_occluded", false},
      {"get", false, true, "screen_covered", "screen_covered", true},
      {"act", true, true, "screen_covered", "screen_covered", true},
      {"act", true, false, "screen_covered", "console_unavailable", false},
      {"get", false, false, "screen_covered", "console_unavailable", false},
  };
  for (const auto& c : cases) {
    const Json error =
        body(Wire::failure(requestWith(c.method, c.includeOccluder, c.coverCode),
                           Failure(c.code, occluder, 3)))["error"];
    const std::string name = std::string(c.method) + " " + c.code;
    EXPECT_EQ(error["code"], c.sentCode) << name;
    EXPECT_EQ(error.contains("occluder"), c.showsOccluder) << name;
    if (c.showsOccluder) {
      EXPECT_EQ(error.value("occluder", Json()), occluder.metadata()) << name;
    }
    EXPECT_EQ(error["completedSteps"], 3) << name;
  }
}

TEST(WireRequestFailure, AnswersTheRequestsIdWithItsPromptMasking) {
  Json request = {{"v", 1}, {"id", "r8"}, {"method", "get"}, {"promptCode", false}};
  const Json masked = body(Wire::failure(Wire::request(request.dump()), Failure("security_prompt_active")));
  EXPECT_EQ(masked["id"], "r8");
  EXPECT_EQ(masked["ok"], false);
  EXPECT_EQ(masked["error"], (Json{{"code", "console_unavailable"}}));

  request["promptCode"] = true;
  const Json shown = body(Wire::failure(Wire::request(request.dump()), Failure("security_prompt_active")));
  EXPECT_EQ(shown["error"], (Json{{"code", "security_prompt_active"}}));
}

}  // namespace
}  // namespace velm::link
