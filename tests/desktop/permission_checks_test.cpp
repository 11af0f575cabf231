#include "computer-use/desktop/permission_checks.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/sim/sim_permission_probes.hpp"

namespace velm::link {
namespace {

struct GrantsCase {
  const char* text;
  std::optional<PermissionGrants> grants;
};

class PermissionGrantsDecodeTest : public testing::TestWithParam<GrantsCase> {};

TEST_P(PermissionGrantsDecodeTest, NeedsBothBooleanKeys) {
  EXPECT_EQ(PermissionGrants::decode(std::string_view(GetParam().text)), GetParam().grants);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, PermissionGrantsDecodeTest,
    testing::Values(
        GrantsCase{R"({"accessibility":true,"screenRecording":false})", PermissionGrants{true, false}},
        GrantsCase{R"({"screenRecording":true,"extra":1,"accessibility":false})",
                   PermissionGrants{false, true}},
        GrantsCase{R"({"accessibility":true})", std::nullopt},
        GrantsCase{R"({"accessibility":1,"screenRecording":0})", std::nullopt},
        GrantsCase{R"({"accessibility":"true","screenRecording":true})", std::nullopt},
        GrantsCase{R"({"accessibility":null,"screenRecording":true})", std::nullopt},
        GrantsCase{R"([true,true])", std::nullopt}, GrantsCase{"", std::nullopt},
        GrantsCase{R"({"accessibility":true,"screenRecording":true} trailing)", std::nullopt}));

struct MissingCase {
  bool trusted;
  bool canPost;
  bool canCapture;
  std::vector<std::string> missing;
  int postAsked;
};

class SystemChecksTest : public testing::TestWithParam<MissingCase> {};

TEST_P(SystemChecksTest, ListsWhatTheProbesRefuseAndAsksPostingOnlyWhenTrusted) {
  const MissingCase& c = GetParam();
  sim::SimPermissionProbes probes;
  probes.trusted = c.trusted;
  probes.canPost = c.canPost;
  probes.canCapture = c.canCapture;
  int freshCalls = 0;
  const PermissionChecks checks = PermissionChecks::system(probes, [&] {
    ++freshCalls;
    return std::optional<PermissionGrants>();
  });
  EXPECT_EQ(checks.missing(), c.missing);
  EXPECT_EQ(probes.postAsked, c.postAsked);
  EXPECT_EQ(freshCalls, 0) << "reading what is missing never starts the fresh probe";
}

INSTANTIATE_TEST_SUITE_P(
    Probes, SystemChecksTest,
    testing::Values(MissingCase{true, true, true, {}, 1},
                    MissingCase{true, false, true, {"accessibility"}, 1},
                    MissingCase{true, false, false, {"accessibility", "screen_recording"}, 1},
                    MissingCase{false, true, true, {"accessibility"}, 0},
                    MissingCase{true, true, false, {"screen_recording"}, 1}));

TEST(PermissionChecksTest, HeadlessMissesNothingAndKnowsNoFreshGrants) {
  const PermissionChecks checks = PermissionChecks::headless();
  EXPECT_TRUE(checks.missing().empty());
  EXPECT_EQ(checks.freshGrants(), std::nullopt);
}

TEST(PermissionChecksTest, MissingPermissionNamesOnlyThePermissionCodes) {
  EXPECT_EQ(missingPermission("accessibility_permission_required"), "accessibility");
  EXPECT_EQ(missingPermission(Failure("screen_recording_permission_required")), "screen_recording");
  EXPECT_EQ(missingPermission("binding_unavailable"), std::nullopt);
  EXPECT_EQ(missingPermission("needs_system_permission"), std::nullopt);
}

}  // namespace
}  // namespace velm::link
