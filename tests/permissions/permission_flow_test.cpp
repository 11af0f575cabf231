#include "computer-use/permissions/permission_flow.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/permissions/flow_fixture.hpp"

namespace velm::permissions::tests {
namespace {

constexpr PermissionStep ax = PermissionStep::accessibility;
constexpr PermissionStep sr = PermissionStep::screenRecording;
const std::string axPane(settingsURL(ax));
const std::string srPane(settingsURL(sr));
using Panes = std::vector<std::string>;

TEST_F(FlowTest, OpensEachPaneOnceAsTheGrantsMoveTheStepOn) {
  start(std::nullopt);
  EXPECT_EQ(workspace.opened(), Panes{axPane});
  EXPECT_TRUE(panel.visible);
  EXPECT_EQ(panel.content->steps[0].on, true);
  advance(0.75);
  advance(0.75);
  EXPECT_EQ(workspace.opened(), Panes{axPane}) << "polls that change nothing open nothing";

  grantAccessibility();
  advance(0.75);
  EXPECT_EQ(flow->state().step, sr);
  EXPECT_EQ(workspace.opened(), (Panes{axPane, srPane}));
  EXPECT_TRUE(panel.content->steps[0].granted);
  advance(0.75);
  advance(0.75);
  EXPECT_EQ(workspace.opened(), (Panes{axPane, srPane}));

  permissions.canCapture = true;
  setProbeAnswer(link::PermissionGrants{true, true});
  advance(0.75);
  EXPECT_EQ(flow->state().step, std::nullopt);
  EXPECT_EQ(panel.content->heading, "All set!");
  EXPECT_EQ(workspace.opened(), (Panes{axPane, srPane})) << "completing opens no pane";
}

TEST_F(FlowTest, CompleteAtStartShowsDoneAndOpensNoPane) {
  grantAccessibility();
  permissions.canCapture = true;
  alertsOnScreen = true;
  start(std::nullopt);
  EXPECT_EQ(workspace.opened(), Panes{});
  EXPECT_EQ(panel.content->heading, "Close the macOS Accessibility alerts");
  EXPECT_EQ(panel.content->done, "Done");
}

TEST_F(FlowTest, ARequestedGrantedStepIsShownWithItsPane) {
  grantAccessibility();
  start(ax);
  EXPECT_EQ(flow->state().step, ax);
  EXPECT_EQ(flow->state().pendingPrompt, std::nullopt);
  EXPECT_EQ(workspace.opened(), Panes{axPane});
  EXPECT_EQ(panel.content->steps[0].badge, "✓ Allowed");
  EXPECT_EQ(panel.content->instructions,
            "This permission is on. Select the other step to finish.");
  advance(0.75);
  EXPECT_EQ(flow->state().step, ax) << "a chosen step stays";
}

TEST_F(FlowTest, ButtonsFocusOpenAndReveal) {
  start(std::nullopt);
  // The buttons act on the window's main queue, where the first probe's answer also lands.
  onMain([&] {
    panel.actions.selectStep(1);
    EXPECT_EQ(flow->state().step, sr);
    panel.actions.selectStep(1);
    panel.actions.openSettings();
    EXPECT_EQ(workspace.opened(), (Panes{axPane, srPane, srPane, srPane}))
        << "focus opens the pane on every call, even for the same step";
    panel.actions.showInFinder();
    EXPECT_EQ(workspace.revealed(), std::vector<std::string>{"/opt/velm/velm-computer-use"});
    EXPECT_EQ(panel.dragPath, "/opt/velm");
    EXPECT_EQ(panel.configures, 1);
  });
}

TEST_F(FlowTest, PromptsOncePerInstallationInOrder) {
  start(std::nullopt);
  EXPECT_EQ(permissions.requests(), std::vector<std::string>{"requestTrust"});
  advance(0.75);
  advance(0.75);
  EXPECT_EQ(permissions.requests(), std::vector<std::string>{"requestTrust"});

  permissions.trusted = true;  // trusted, but not yet allowed to post events
  advance(0.75);
  EXPECT_EQ(permissions.requests(), (std::vector<std::string>{"requestTrust", "requestPostEvent"}));

  permissions.canPost = true;
  advance(0.75);
  EXPECT_EQ(permissions.requests(), (std::vector<std::string>{"requestTrust", "requestPostEvent",
                                                              "requestScreenCapture"}));
  advance(0.75);
  EXPECT_EQ(permissions.requests().size(), 3u);

  // Entering the recording step again asks again: that request has no marker.
  panel.actions.selectStep(0);
  panel.actions.selectStep(1);
  EXPECT_EQ(permissions.requests().back(), "requestScreenCapture");
  EXPECT_EQ(permissions.requests().size(), 4u);
  EXPECT_TRUE(std::filesystem::exists(home / "markers" / "requested-accessibility-3-99"));
  EXPECT_TRUE(std::filesystem::exists(home / "markers" / "requested-post-event-3-99"));
}

TEST_F(FlowTest, ASecondRunOfTheSameInstallationIsNotPromptedAgain) {
  start(std::nullopt);
  onMain([this] { flow.reset(); });
  permissions.clear();
  start(std::nullopt);
  EXPECT_EQ(permissions.requests(), std::vector<std::string>{});

  onMain([this] { flow.reset(); });
  request.installation.reset();
  std::filesystem::remove_all(home / "markers");
  start(std::nullopt);
  EXPECT_EQ(permissions.requests(), std::vector<std::string>{})
      << "without an installation the once-only prompts are never shown";
}

TEST_F(FlowTest, NoTrustPromptFromVersion26) {
  version = {26, 0, 0};
  start(std::nullopt);
  advance(0.75);
  EXPECT_EQ(permissions.requests(), std::vector<std::string>{});
}

TEST_F(FlowTest, ProbesWhenRecordingIsRelevantOneAtATimeEveryTwoAndAHalfSeconds) {
  start(std::nullopt);
  advance(3);
  EXPECT_EQ(probes, 0) << "recording is not relevant on the accessibility step";

  holdProbe();
  grantAccessibility();
  clock.advance(secondsOf(0.75));  // t0: the step moves on and the first probe starts
  ASSERT_TRUE(awaitProbeStart());
  clock.advance(secondsOf(0.75));
  clock.advance(secondsOf(0.75));
  onMain([] {});
  EXPECT_EQ(probes, 1) << "at most one probe in flight";
  releaseProbe();  // at t0 + 1.5
  EXPECT_FALSE(flow->probing());
  EXPECT_EQ(probes, 1);
  advance(0.75);  // t0 + 2.25
  EXPECT_EQ(probes, 1);
  advance(0.75);  // t0 + 3
  EXPECT_EQ(probes, 2);
  advance(0.75);
  advance(0.75);
  advance(0.75);  // t0 + 5.25
  EXPECT_EQ(probes, 2);
  advance(0.75);  // t0 + 6
  EXPECT_EQ(probes, 3);
}

TEST_F(FlowTest, GrantedRecordingIsProbedOnlyWithASettingsWindowEveryFiveSeconds) {
  grantAccessibility();
  permissions.canCapture = true;
  start(sr);
  advance(10);
  EXPECT_EQ(probes, 0) << "no settings window at the last placement";

  showSettingsWindow({100, 100, 700, 500});
  advance(0.75);  // the dock tick finds the window first
  const int first = probes;
  EXPECT_EQ(first, 1);
  advance(4.5);
  EXPECT_EQ(probes, 1);
  advance(0.75);
  EXPECT_EQ(probes, 2);
}

TEST_F(FlowTest, NoProbeInTheFirstFiveSecondsWhenRecordingIsGrantedAtStart) {
  grantAccessibility();
  permissions.canCapture = true;
  showSettingsWindow({100, 100, 700, 500});
  start(sr);
  advance(4.5);
  EXPECT_EQ(probes, 0);
  advance(0.75);
  EXPECT_EQ(probes, 1);
}

TEST_F(FlowTest, AProbedAnswerWinsOverThePreflightAndAFailedOneKeepsIt) {
  grantAccessibility();
  setProbeAnswer(link::PermissionGrants{true, true});
  start(sr);
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(flow->probedScreenGrant(), true);
  EXPECT_EQ(flow->state().step, std::nullopt) << "the fresh process sees the grant";

  showSettingsWindow({100, 100, 700, 500});
  setProbeAnswer(std::nullopt);
  advance(6);
  EXPECT_EQ(probes, 2);
  EXPECT_EQ(flow->probedScreenGrant(), true) << "a failed probe keeps the last answer";

  setProbeAnswer(link::PermissionGrants{true, false});
  advance(5);
  EXPECT_EQ(flow->probedScreenGrant(), false);
  EXPECT_EQ(flow->state().step, sr) << "the lost permission's step comes back";
}

TEST_F(FlowTest, CloseDuringAProbeHidesAtOnceAndTerminatesOnceWhenItEnds) {
  grantAccessibility();
  holdProbe();
  start(sr);
  ASSERT_TRUE(awaitProbeStart());
  onMain([this] { panel.actions.close(); });
  EXPECT_FALSE(panel.visible);
  EXPECT_EQ(terminations, 0);
  EXPECT_EQ(clock.pendingTimers(), 0u);
  onMain([this] {
    flow->focus(ax);
    flow->scheduleDock(0.25);
  });
  EXPECT_EQ(flow->state().step, sr) << "closing is final";
  releaseProbe();
  EXPECT_EQ(terminations, 1);
  advance(5);
  EXPECT_EQ(terminations, 1);
}

TEST_F(FlowTest, CloseWithoutAProbeTerminatesAtOnce) {
  start(std::nullopt);
  onMain([this] {
    panel.actions.close();
    panel.actions.close();
  });
  EXPECT_EQ(terminations, 1);
  EXPECT_FALSE(panel.visible);
}

}  // namespace
}  // namespace velm::permissions::tests
