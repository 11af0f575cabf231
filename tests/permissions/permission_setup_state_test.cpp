#include "computer-use/permissions/permission_setup_state.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "computer-use/permissions/accessibility_prompt.hpp"
#include "computer-use/permissions/permission_alerts.hpp"

namespace velm::permissions {
namespace {

using platform::OperatingSystemVersion;
constexpr PermissionStep ax = PermissionStep::accessibility;
constexpr PermissionStep sr = PermissionStep::screenRecording;
const PermissionSteps none{};
const PermissionSteps onlyAx{ax};
const PermissionSteps onlySr{sr};
const PermissionSteps both{ax, sr};

PermissionSetupState withStep(std::optional<PermissionStep> step, PermissionSteps granted,
                              std::optional<PermissionStep> pending) {
  PermissionSetupState state(std::nullopt, both, {});
  state.step = step;
  state.granted = std::move(granted);
  state.pendingPrompt = pending;
  return state;
}

TEST(PermissionStep, TitlesFollowTheSystemVersion) {
  using Text = link::HelperLocale::Text;
  const struct {
    PermissionStep step;
    OperatingSystemVersion version;
    Text title;
  } cases[] = {
      {ax, {28, 0, 0}, Text::setupSystemProtectionOverride},
      {ax, {27, 3, 0}, Text::setupSystemProtectionOverride},
      {ax, {27, 2, 9}, Text::setupDeviceControl},
      {ax, {27, 0, 0}, Text::setupDeviceControl},
      {ax, {26, 9, 0}, Text::setupAccessibility},
      {sr, {14, 0, 0}, Text::setupScreenAndAudioRecording},
      {sr, {13, 6, 0}, Text::setupScreenRecording},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(title(c.step, c.version), c.title) << c.version.major << "." << c.version.minor;
  }
  EXPECT_TRUE(shouldRequestAccessibilityTrust({15, 7, 0}));
  EXPECT_FALSE(shouldRequestAccessibilityTrust({26, 0, 0}));
}

TEST(PermissionSetupState, EnterFollowsItsTable) {
  const struct {
    const char* name;
    PermissionSetupState before;
    std::optional<PermissionStep> target;
    std::optional<PermissionStep> step;
    std::optional<PermissionStep> pending;
  } cases[] = {
      {"all granted, no step", withStep(std::nullopt, both, std::nullopt), ax, std::nullopt,
       std::nullopt},
      {"all granted, a step", withStep(sr, both, sr), sr, std::nullopt, std::nullopt},
      {"no step, no target", withStep(std::nullopt, none, std::nullopt), std::nullopt,
       std::nullopt, std::nullopt},
      {"no step, missing target", withStep(std::nullopt, onlyAx, std::nullopt), sr, sr, sr},
      {"no step, granted target", withStep(std::nullopt, onlyAx, std::nullopt), ax, ax,
       std::nullopt},
      {"a step, no target", withStep(ax, none, ax), std::nullopt, std::nullopt, std::nullopt},
      {"same step keeps its prompt", withStep(ax, none, ax), ax, ax, ax},
      {"same step keeps no prompt", withStep(ax, none, std::nullopt), ax, ax, std::nullopt},
      {"another missing step", withStep(ax, onlyAx, std::nullopt), sr, sr, sr},
      {"another granted step", withStep(sr, onlyAx, sr), ax, ax, std::nullopt},
  };
  for (const auto& c : cases) {
    PermissionSetupState state = c.before;
    state.showsAlertHint = true;
    state.attemptedTrustPrompt = true;
    state.enter(c.target);
    EXPECT_EQ(state.step, c.step) << c.name;
    EXPECT_EQ(state.pendingPrompt, c.pending) << c.name;
    EXPECT_EQ(state.granted, c.before.granted) << c.name;
    EXPECT_TRUE(state.showsAlertHint && state.attemptedTrustPrompt) << c.name;
  }
}

TEST(PermissionSetupState, StartsAtTheRequestedOrFirstMissingStep) {
  int asked = 0;
  const AlertsVisible alertsTrue = [&asked] {
    ++asked;
    return std::optional<bool>(true);
  };
  const PermissionSetupState fresh(std::nullopt, none, alertsTrue);
  EXPECT_EQ(fresh.step, ax);
  EXPECT_EQ(fresh.pendingPrompt, ax);
  EXPECT_FALSE(fresh.showsAlertHint);
  EXPECT_EQ(asked, 0) << "the alert reader is read only without a step";

  const PermissionSetupState grantedStep(sr, onlySr, alertsTrue);
  EXPECT_EQ(grantedStep.step, sr);
  EXPECT_EQ(grantedStep.pendingPrompt, std::nullopt);

  const PermissionSetupState complete(std::nullopt, both, alertsTrue);
  EXPECT_EQ(complete.step, std::nullopt);
  EXPECT_TRUE(complete.showsAlertHint);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(PermissionSetupState(std::nullopt, both, [] { return std::optional<bool>(); })
                   .showsAlertHint);
  EXPECT_FALSE(PermissionSetupState(sr, both, alertsTrue).step.has_value())
      << "a requested step of a complete setup is not shown";
}

TEST(PermissionSetupState, UpdateMovesOnOnlyWhenTheStepIsGrantedAnewOrAllAre) {
  const struct {
    const char* name;
    PermissionSetupState before;
    PermissionSteps grants;
    std::optional<PermissionStep> step;
    std::optional<PermissionStep> pending;
  } cases[] = {
      {"accessibility granted moves to recording", withStep(ax, none, std::nullopt), onlyAx, sr,
       sr},
      {"same grants on a granted step", withStep(ax, onlyAx, std::nullopt), onlyAx, ax,
       std::nullopt},
      {"a chosen granted step stays while the other is missing",
       withStep(sr, onlySr, std::nullopt), onlySr, sr, std::nullopt},
      {"the step's grant lost: stays, no new prompt", withStep(ax, onlyAx, std::nullopt), none,
       ax, std::nullopt},
      {"a missing step stays while the other is granted", withStep(sr, none, sr), onlyAx, sr, sr},
      {"all granted completes", withStep(ax, onlyAx, std::nullopt), both, std::nullopt,
       std::nullopt},
      {"a lost permission while complete", withStep(std::nullopt, both, std::nullopt), onlyAx, sr,
       sr},
  };
  for (const auto& c : cases) {
    PermissionSetupState state = c.before;
    state.update(c.grants);
    EXPECT_EQ(state.step, c.step) << c.name;
    EXPECT_EQ(state.pendingPrompt, c.pending) << c.name;
    EXPECT_EQ(state.granted, c.grants) << c.name;
  }
}

TEST(PermissionSetupState, UpdateReadsAlertsOnlyWhenCompleteAndKeepsTheHintOnNoAnswer) {
  int asked = 0;
  std::optional<bool> answer = true;
  const AlertsVisible reader = [&] {
    ++asked;
    return answer;
  };
  PermissionSetupState state(std::nullopt, none, reader);
  state.update(onlyAx, reader);
  EXPECT_EQ(asked, 0);
  state.update(both, reader);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(state.showsAlertHint);
  answer = std::nullopt;
  state.update(both, reader);
  EXPECT_TRUE(state.showsAlertHint) << "no answer keeps the previous hint";
  answer = false;
  state.update(both, reader);
  EXPECT_FALSE(state.showsAlertHint);
  answer = true;
  state.update(both, reader);
  state.update(both);
  EXPECT_FALSE(state.showsAlertHint) << "without a reader the answer is false";
  state.update(onlyAx, reader);
  EXPECT_FALSE(state.showsAlertHint) << "a step clears the hint";
}

TEST(PermissionSetupState, TakePromptHonoursItsPredicate) {
  PermissionSetupState state(std::nullopt, none, {});
  EXPECT_EQ(state.takePrompt([](PermissionStep) { return false; }), std::nullopt);
  EXPECT_EQ(state.pendingPrompt, ax);
  EXPECT_EQ(state.takePrompt(), ax);
  EXPECT_EQ(state.pendingPrompt, std::nullopt);
  EXPECT_EQ(state.takePrompt(), std::nullopt);
}

TEST(PermissionSetupState, TrustPromptAtMostOncePerStateAndNeverWhenTrustedOrLate) {
  const PermissionSetupState fresh(std::nullopt, none, {});
  PermissionSetupState state = fresh;
  EXPECT_TRUE(state.takeAccessibilityTrustPrompt(false, {15, 0, 0}));
  EXPECT_EQ(state.pendingPrompt, ax) << "the prompt stays pending";
  EXPECT_FALSE(state.takeAccessibilityTrustPrompt(false, {15, 0, 0}));

  for (const auto& [trusted, version] :
       {std::pair{true, OperatingSystemVersion{15, 0, 0}}, {false, {26, 0, 0}}}) {
    PermissionSetupState copy = fresh;
    EXPECT_FALSE(copy.takeAccessibilityTrustPrompt(trusted, version));
    EXPECT_FALSE(copy.attemptedTrustPrompt);
  }
  PermissionSetupState recording(sr, none, {});
  EXPECT_FALSE(recording.takeAccessibilityTrustPrompt(false, {15, 0, 0}));
}

class MarkerFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velm-claim-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home = pattern;
    folder = home / ".velm-desktop" / "computer-use";
  }
  void TearDown() override { std::filesystem::remove_all(home); }

  std::filesystem::path home;
  std::filesystem::path folder;
};

TEST_F(MarkerFolder, ClaimsOncePerInstallationAndPromptKind) {
  const link::FileIdentity installation(7, 42);
  EXPECT_TRUE(claim(AccessibilityPrompt::trust, installation, folder.string()));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "requested-accessibility-7-42"));
  EXPECT_FALSE(claim(AccessibilityPrompt::trust, installation, folder.string()));
  EXPECT_TRUE(claim(AccessibilityPrompt::postEvent, installation, folder.string()));
  EXPECT_TRUE(claim(AccessibilityPrompt::trust, link::FileIdentity(7, 43), folder.string()));
  EXPECT_FALSE(claim(AccessibilityPrompt::trust, std::nullopt, folder.string()));
  struct stat record {};
  ASSERT_EQ(::stat((folder / "requested-post-event-7-42").c_str(), &record), 0);
  EXPECT_EQ(record.st_mode & 0777, 0600u);
}

TEST_F(MarkerFolder, RefusesAGroupWritableFolderOrALinkAndCreatesNothing) {
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0775), 0);
  EXPECT_FALSE(claim(AccessibilityPrompt::trust, link::FileIdentity(1, 2), folder.string()));
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  std::filesystem::remove(folder);
  const std::filesystem::path elsewhere = home / "elsewhere";
  std::filesystem::create_directory(elsewhere);
  std::filesystem::create_directory_symlink(elsewhere, folder);
  EXPECT_FALSE(claim(AccessibilityPrompt::trust, link::FileIdentity(1, 2), folder.string()));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

platform::WindowListRow alertRow(int32_t pid, const char* owner, bool onScreen = true,
                                 std::optional<double> alpha = std::nullopt) {
  platform::WindowListRow row{{std::string(platform::kCGWindowOwnerPID), pid},
                              {std::string(platform::kCGWindowOwnerName), owner},
                              {std::string(platform::kCGWindowIsOnscreen), onScreen}};
  if (alpha) row.emplace(std::string(platform::kCGWindowAlpha), *alpha);
  return row;
}

TEST(PermissionAlerts, RecognisesTheAlertAgentByIdentifierThenName) {
  const BundleIdentifierOf bundles = [](int32_t pid) -> std::optional<std::string> {
    if (pid == 10) return "com.apple.accessibility.universalAccessAuthWarn";
    if (pid == 20) return "com.example.other";
    return std::nullopt;
  };
  platform::WindowListRow noPid{{std::string(platform::kCGWindowOwnerName),
                                 "universalAccessAuthWarn"},
                                {std::string(platform::kCGWindowIsOnscreen), true}};
  platform::WindowListRow noOnScreen{{std::string(platform::kCGWindowOwnerPID), 10}};
  const struct {
    const char* name;
    platform::WindowList rows;
    bool alert;
  } cases[] = {
      {"by identifier", {alertRow(10, "anything")}, true},
      {"by owner name when the identifier is unknown", {alertRow(30, "universalAccessAuthWarn")},
       true},
      {"by owner name without a pid", {noPid}, true},
      {"another application's identifier wins over the name",
       {alertRow(20, "universalAccessAuthWarn")}, false},
      {"fully transparent", {alertRow(10, "x", true, 0.0)}, false},
      {"translucent still counts", {alertRow(10, "x", true, 0.5)}, true},
      {"not on screen", {alertRow(10, "x", false)}, false},
      {"on-screen flag missing", {noOnScreen}, false},
      {"a later window", {alertRow(20, "Mail"), alertRow(10, "x")}, true},
      {"nothing", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(hasPermissionAlerts(c.rows, bundles), c.alert) << c.name;
}

}  // namespace
}  // namespace velm::permissions
