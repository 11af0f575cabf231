#include "computer-use/desktop/desktop_access.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "computer-use/desktop/trusted_remote_overlay.hpp"
#include "tests/sim/sim_desktop.hpp"

namespace velm::link {
namespace {

using platform::WindowList;
using platform::WindowListRow;
using sim::SimWindow;

constexpr int32_t screenSaver = 1000;
constexpr int32_t shielding = 2147483628;
constexpr int32_t cursor = 2147483630;

const std::string coreautha =
    "/System/Library/Frameworks/LocalAuthentication.framework/Support/coreautha.bundle/Contents/"
    "MacOS/coreautha";
const std::string securityAgent =
    "/System/Library/Frameworks/Security.framework/Versions/A/MachServices/SecurityAgent.bundle/"
    "Contents/MacOS/SecurityAgent";

// Processes of the console cases: 90 is the window server, 700 and 701 ordinary
// applications, 800 a system daemon, 810 an authentication agent, 820 a relative path,
// 777 the trusted overlay; 999 has no readable path.
const std::map<int32_t, std::string> paths = {
    {90, "/System/Library/PrivateFrameworks/SkyLight.framework/Resources/WindowServer"},
    {91, "/Applications/Impostor.app/Contents/MacOS/WindowServer"},
    {700, "/Applications/Shade.app/Contents/MacOS/Shade"},
    {701, "/Applications/Veil.app/Contents/MacOS/Veil"},
    {800, "/usr/libexec/lockscreend"},
    {801, "/System/Library/CoreServices/Shield"},
    {810, coreautha},
    {811, securityAgent},
    {820, "Applications/Relative"},
    {777, "/Applications/Remote.app/Contents/MacOS/Remote"},
};

WindowListRow window(uint32_t number, int32_t pid, int32_t layer,
                     platform::Rect bounds = {0, 0, 1440, 900}, std::string owner = "Owner") {
  return SimWindow{number, pid, std::move(owner), layer, bounds}.row();
}

WindowListRow without(WindowListRow row, std::string_view key) {
  row.erase(row.find(key));
  return row;
}

WindowListRow with(WindowListRow row, std::string_view key, platform::RowValue value) {
  row.insert_or_assign(std::string(key), std::move(value));
  return row;
}

struct ConsoleCase {
  const char* name;
  std::optional<WindowList> rows;
  std::string code;  // empty: the desktop is usable
  std::optional<uint32_t> occluder = std::nullopt;
  bool sessionAvailable = true;
};

class ConsoleFailureTest : public testing::TestWithParam<ConsoleCase> {};

TEST_P(ConsoleFailureTest, JudgesTheSessionAndTheWindowStack) {
  const ConsoleCase& c = GetParam();
  sim::SimDesktop desktop;
  desktop.addApplication({700, "com.example.shade", "Shade", std::nullopt});
  DesktopAccess::ConsoleJudgement judgement;
  judgement.sessionAvailable = c.sessionAvailable;
  judgement.isWindowServer = [](int32_t pid) { return pid == 90; };
  judgement.executablePath = [](int32_t pid) -> std::optional<std::string> {
    const auto found = paths.find(pid);
    if (found == paths.end()) return std::nullopt;
    return found->second;
  };
  judgement.trustedOverlay = [](const WindowListRow& row) {
    return platform::int32Field(row, platform::kCGWindowOwnerPID) == 777;
  };

  const std::optional<Failure> failure =
      DesktopAccess::consoleFailure(c.rows, judgement, desktop, desktop);

  EXPECT_EQ(failure ? failure->code : "", c.code);
  if (failure) {
    EXPECT_FALSE(failure->completedSteps);
    EXPECT_EQ(failure->occluder ? std::optional(failure->occluder->window) : std::nullopt,
              c.occluder);
  }
}

const WindowList normalDesktop = {
    window(1, 90, 24, {0, 0, 1440, 24}, "Window Server"),
    // Rows below the screen-saver level are read for their layer only.
    without(window(11, 501, 0), platform::kCGWindowOwnerPID),
    with(window(12, 502, 0), platform::kCGWindowBounds, "not a rectangle"),
    window(13, -4, 20),
};

std::vector<ConsoleCase> consoleCases() {
  return {
      {"NoRows", WindowList{}, "console_unavailable"},
      {"UnreadableList", std::nullopt, "console_unavailable"},
      {"SessionUnavailable", normalDesktop, "console_unavailable", std::nullopt, false},
      {"NormalDesktop", normalDesktop, ""},
      {"RowWithoutLayerBehindNormalRows",
       WindowList{window(11, 700, 0), without(window(12, 700, 0), platform::kCGWindowLayer)},
       "console_unavailable"},
      {"LayerOfAnotherKind",
       WindowList{with(window(11, 700, 0), platform::kCGWindowLayer, "0")}, "console_unavailable"},
      {"LayerBeyondThirtyTwoBits",
       WindowList{with(window(11, 700, 0), platform::kCGWindowLayer, int64_t{1} << 31)},
       "console_unavailable"},
      {"HighRowWithoutPid",
       WindowList{without(window(11, 700, screenSaver), platform::kCGWindowOwnerPID)},
       "console_unavailable"},
      {"HighRowWithPidZero", WindowList{window(11, 0, screenSaver)}, "console_unavailable"},

      // The window server's cursor window, and each of its three conditions broken.
      {"CursorWindowOfTheWindowServer",
       WindowList{window(2, 90, cursor, {0, 0, 32, 32}, "Window Server"), window(11, 700, 0)}, ""},
      {"CursorWindowOtherOwnerName",
       WindowList{window(2, 90, cursor, {0, 0, 32, 32}, "WindowServer")}, "console_unavailable"},
      {"CursorWindowNotTheWindowServerProcess",
       WindowList{window(2, 91, cursor, {0, 0, 1440, 900}, "Window Server")}, "screen_covered", 2},
      {"WindowServerWindowBelowTheCursorLevel",
       WindowList{window(2, 90, cursor - 1, {0, 0, 32, 32}, "Window Server")},
       "console_unavailable"},

      // Between the screen-saver and the shielding level.
      {"AuthenticationAgentAtTheScreenSaverLevel", WindowList{window(30, 810, screenSaver)},
       "security_prompt_active"},
      {"SecurityAgentAtTheScreenSaverLevel", WindowList{window(30, 811, screenSaver)},
       "security_prompt_active"},
      {"AuthenticationAgentAboveTheScreenSaverLevel", WindowList{window(30, 810, screenSaver + 1)},
       "console_unavailable"},
      {"ThirdPartyWindowBelowTheShieldingLevel", WindowList{window(30, 700, screenSaver + 5)}, ""},
      {"SystemWindowBelowTheShieldingLevel", WindowList{window(30, 800, screenSaver)},
       "console_unavailable"},
      {"RelativeExecutablePath", WindowList{window(30, 820, screenSaver)}, "console_unavailable"},
      {"UnreadableExecutablePath", WindowList{window(30, 999, screenSaver)},
       "console_unavailable"},
      {"UnusableRowBehindAPromptWins",
       WindowList{window(30, 810, screenSaver), window(31, 800, screenSaver)},
       "console_unavailable"},

      // At or above the shielding level.
      {"FrontShieldIsTheOccluder",
       WindowList{window(40, 700, shielding), window(41, 701, shielding), window(11, 700, 0)},
       "screen_covered", 40},
      {"SystemShieldBehindCoveringShields",
       WindowList{window(40, 700, shielding), window(41, 701, shielding),
                  window(42, 801, shielding)},
       "console_unavailable"},
      {"ShieldInFrontOfAPrompt", WindowList{window(40, 700, shielding), window(30, 810, screenSaver)},
       "screen_covered", 40},
      {"ShieldBehindAPrompt", WindowList{window(30, 810, screenSaver), window(40, 700, shielding)},
       "screen_covered", 40},
      {"SmallShieldsSkipped",
       WindowList{window(40, 700, shielding, {0, 0, 4, 2}), window(41, 700, shielding, {9, 9, 2, 4})},
       ""},
      {"SmallShieldOfSystemSoftware", WindowList{window(40, 800, shielding, {0, 0, 1, 1})},
       "console_unavailable"},
      {"TrustedOverlaySkipped", WindowList{window(40, 777, shielding)}, ""},
      {"ShieldWithUnreadableBounds",
       WindowList{with(window(40, 700, shielding), platform::kCGWindowBounds,
                       platform::boundsDictionary({0, 0, -1, 900}))},
       "console_unavailable"},
      {"ShieldWithoutOwnerName",
       WindowList{without(window(40, 700, shielding), platform::kCGWindowOwnerName)},
       "console_unavailable"},
      {"ShieldWithEmptyOwnerName", WindowList{window(40, 700, shielding, {0, 0, 1440, 900}, "")},
       "console_unavailable"},
      {"ShieldWithWindowNumberZero", WindowList{window(0, 700, shielding)}, "console_unavailable"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleFailureTest, testing::ValuesIn(consoleCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleFailureTest, CoveringFailureCarriesTheWholeOccluder) {
  sim::SimDesktop desktop;
  desktop.addApplication({700, "com.example.shade", "Shade", std::nullopt});
  DesktopAccess::ConsoleJudgement judgement{
      true, [](int32_t) { return false; },
      [](int32_t) -> std::optional<std::string> { return "/Applications/Shade.app/Shade"; },
      [](const WindowListRow&) { return false; }};

  const auto failure = DesktopAccess::consoleFailure(
      WindowList{window(40, 700, shielding, {10, 20, 300, 400}, "Shade")}, judgement, desktop,
      desktop);

  ASSERT_TRUE(failure && failure->occluder);
  const WindowOccluder expected{700, "com.example.shade", "Shade", shielding, 40, {10, 20, 300, 400}};
  EXPECT_EQ(*failure->occluder, expected);
}

// --- the session ---

struct SessionCase {
  const char* name;
  std::function<void(sim::SimDesktop&)> change;
  bool requireFrontmost;
  bool available;
};

class ConsoleSessionTest : public testing::TestWithParam<SessionCase> {};

TEST_P(ConsoleSessionTest, IsAvailableOnlyForTheUsersAwakeLoggedInConsole) {
  sim::SimDesktop desktop;
  GetParam().change(desktop);
  EXPECT_EQ(DesktopAccess::consoleSessionAvailable(GetParam().requireFrontmost, desktop,
                                                   sim::SimDesktop::user),
            GetParam().available);
}

void setSessionKey(sim::SimDesktop& desktop, std::string_view key, platform::RowValue value) {
  platform::RowDictionary session = sim::SimDesktop::loggedInSession();
  session.insert_or_assign(std::string(key), std::move(value));
  desktop.setSession(session);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleSessionTest,
    testing::Values(
        SessionCase{"LoggedInConsole", [](sim::SimDesktop&) {}, true, true},
        SessionCase{"NoSession", [](sim::SimDesktop& d) { d.setSession(std::nullopt); }, true, false},
        SessionCase{"AnotherUser",
                    [](sim::SimDesktop& d) { d.setSession(sim::SimDesktop::loggedInSession(1001)); },
                    true, false},
        SessionCase{"UserIdOfAnotherKind",
                    [](sim::SimDesktop& d) { setSessionKey(d, platform::kCGSSessionUserIDKey, "1000"); },
                    true, false},
        SessionCase{"UserIdNotThirtyTwoBits",
                    [](sim::SimDesktop& d) {
                      setSessionKey(d, platform::kCGSSessionUserIDKey, (int64_t{1} << 32) + 1000);
                    },
                    true, false},
        SessionCase{"OffTheConsole",
                    [](sim::SimDesktop& d) { setSessionKey(d, platform::kCGSSessionOnConsoleKey, false); },
                    true, false},
        SessionCase{"OnConsoleAsANumber",
                    [](sim::SimDesktop& d) { setSessionKey(d, platform::kCGSSessionOnConsoleKey, 1); },
                    true, false},
        SessionCase{"LoginNotDone",
                    [](sim::SimDesktop& d) { setSessionKey(d, platform::kCGSessionLoginDoneKey, false); },
                    true, false},
        SessionCase{"MainDisplayAsleep", [](sim::SimDesktop& d) { d.setMainDisplayAsleep(true); },
                    true, false},
        SessionCase{"LoginWindowFrontmost",
                    [](sim::SimDesktop& d) {
                      d.setFrontmost(platform::FrontmostApplication{40, "com.apple.loginwindow"});
                    },
                    true, false},
        SessionCase{"FrontmostWithoutBundleIdentifier",
                    [](sim::SimDesktop& d) {
                      d.setFrontmost(platform::FrontmostApplication{40, std::nullopt});
                    },
                    true, true},
        SessionCase{"NoFrontmostWhenRequired",
                    [](sim::SimDesktop& d) { d.setFrontmost(std::nullopt); }, true, false},
        SessionCase{"NoFrontmostWhenNotRequired",
                    [](sim::SimDesktop& d) { d.setFrontmost(std::nullopt); }, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the gate ---

class DesktopAccessCheckTest : public testing::Test {
 protected:
  DesktopAccess access() {
    return DesktopAccess({desktop.desktop(), desktop.processes,
                          [this] {
                            ++permissionReads;
                            return accessibility;
                          },
                          [this] {
                            ++preflights;
                            return screen.empty() ? true : next();
                          }});
  }
  bool next() {
    const bool granted = screen.front();
    screen.erase(screen.begin());
    return granted;
  }
  std::string code(DesktopAccess& access, std::optional<WindowList> rows = std::nullopt) {
    try {
      access.check(rows);
    } catch (const Failure& failure) {
      return failure.code;
    }
    return "";
  }

  sim::SimDesktop desktop;
  bool accessibility = true;
  std::vector<bool> screen;
  int permissionReads = 0;
  int preflights = 0;
};

TEST_F(DesktopAccessCheckTest, DefaultSceneIsUsableAndReadsTheOnScreenList) {
  DesktopAccess gate = access();
  EXPECT_EQ(code(gate), "");
  const std::pair<uint32_t, uint32_t> request{17, 0};
  EXPECT_EQ(desktop.lastWindowListRequest(), request);
}

TEST_F(DesktopAccessCheckTest, MissingAccessibilityReadsNothingElse) {
  accessibility = false;
  desktop.setWindowListReadable(false);
  DesktopAccess gate = access();
  EXPECT_EQ(code(gate), "accessibility_permission_required");
  const std::pair<uint32_t, uint32_t> untouched{0, 0};
  EXPECT_EQ(desktop.lastWindowListRequest(), untouched);
  EXPECT_EQ(preflights, 0);
}

TEST_F(DesktopAccessCheckTest, ConsoleFailureComesBeforeTheScreenRecordingLatch) {
  screen = {true, false};
  DesktopAccess gate = access();
  ASSERT_EQ(code(gate), "");
  desktop.setWindowListReadable(false);
  EXPECT_EQ(code(gate), "console_unavailable");
  EXPECT_EQ(preflights, 1);
}

TEST_F(DesktopAccessCheckTest, GivenRowsReplaceTheServersList) {
  DesktopAccess gate = access();
  desktop.setWindowListReadable(false);
  EXPECT_EQ(code(gate, desktop.windows()), "");
}

TEST_F(DesktopAccessCheckTest, DefaultJudgesReadTheSceneProcessesApplicationsAndSignatures) {
  desktop.addProcess(700, "/Applications/Shade.app/Contents/MacOS/Shade", 700);
  desktop.addApplication({700, "com.example.shade", "Shade", std::nullopt});
  desktop.addProcess(777, "/Applications/Remote.app/Contents/MacOS/Remote", 777);
  desktop.setSignature(777, TrustedRemoteOverlay::requirement(),
                       {{"kSecCodeInfoTeamIdentifier", "PU9BNSBJW7"},
                        {"kSecCodeInfoIdentifier", "com.netease.uuremote.server"},
                        {"kSecCodeInfoFlags", 0x10000}});
  desktop.addFront(SimWindow{60, 777, "Remote", shielding, {0, 0, 1440, 900}, {}, 0}.row());
  DesktopAccess gate = access();
  ASSERT_EQ(code(gate), "");

  desktop.addFront(SimWindow{50, 700, "Shade", shielding, {0, 0, 1440, 900}}.row());
  try {
    gate.check();
    FAIL() << "a covering window passed";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, "screen_covered");
    ASSERT_TRUE(failure.occluder);
    EXPECT_EQ(failure.occluder->window, 50u);
    EXPECT_EQ(failure.occluder->bundleId, "com.example.shade");
  }
}

TEST_F(DesktopAccessCheckTest, ScreenRecordingLostAfterAGrantFailsForTheRestOfTheProcess) {
  // Preflight answers, one per check, and what each check gives.
  screen = {false, true, false, false, true, false};
  const std::vector<std::string> expected = {
      "", "", "screen_recording_permission_required", "screen_recording_permission_required",
      "", "screen_recording_permission_required"};
  DesktopAccess gate = access();
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(code(gate), expected[i]) << "check " << i;
}

TEST(DesktopAccessConcurrencyTest, WatchdogAndWorkerShareTheLatch) {
  sim::SimDesktop desktop;
  DesktopAccess gate({desktop.desktop(), desktop.processes, [] { return true; }, [] { return true; }});
  auto watchdog = std::thread([&gate] {
    for (int i = 0; i < 200; ++i) gate.check();
  });
  for (int i = 0; i < 200; ++i) {
    gate.check();
    gate.recording(true, true);
  }
  watchdog.join();
  EXPECT_THROW(gate.recording(false, false), Failure);
}

struct RecordingStep {
  bool granted;
  bool required;
  std::string code;
};

TEST(DesktopAccessRecordingTest, SharesTheLatchWithTheGate) {
  sim::SimDesktop desktop;
  bool preflight = false;
  DesktopAccess gate({desktop.desktop(), desktop.processes, [] { return true; },
                      [&preflight] { return preflight; }});
  auto recording = [&gate](bool granted, bool required) -> std::string {
    try {
      gate.recording(granted, required);
    } catch (const Failure& failure) {
      return failure.code;
    }
    return "";
  };

  const std::vector<RecordingStep> steps = {
      {false, false, ""},
      {false, true, "screen_recording_permission_required"},
      {true, true, ""},
      {false, false, "screen_recording_permission_required"},
      {true, false, ""},
  };
  for (const RecordingStep& step : steps) {
    EXPECT_EQ(recording(step.granted, step.required), step.code)
        << "granted " << step.granted << " required " << step.required;
  }
  // The caller's grant holds the gate to Screen Recording too.
  EXPECT_THROW(gate.check(), Failure);
}

TEST(DesktopAccessRequireTest, TrustComesBeforeTheConsole) {
  int consoleCalls = 0;
  const auto covered = [&consoleCalls]() -> std::optional<Failure> {
    ++consoleCalls;
    return Failure("screen_covered", WindowOccluder{7, std::nullopt, "Shade", 1, 2, {}});
  };
  try {
    DesktopAccess::require(false, covered);
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, "accessibility_permission_required");
  }
  EXPECT_EQ(consoleCalls, 0);

  try {
    DesktopAccess::require(true, covered);
    FAIL();
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, "screen_covered");
    ASSERT_TRUE(failure.occluder);
    EXPECT_EQ(failure.occluder->pid, 7);
  }
  EXPECT_NO_THROW(DesktopAccess::require(true, [] { return std::optional<Failure>(); }));
}

// --- the window at a point ---

struct HitCase {
  const char* name;
  std::vector<platform::Screen> screens;
  std::optional<int64_t> number;  // the toolkit's answer; absent: from the scene
  platform::Point point;
  std::optional<uint32_t> hit;
};

class WindowHitTest : public testing::TestWithParam<HitCase> {};

TEST_P(WindowHitTest, AnswersTheToolkitsWindowNumber) {
  const HitCase& c = GetParam();
  sim::SimDesktop desktop;
  desktop.setScreens(c.screens);
  desktop.setWindowNumberAt(c.number);
  EXPECT_EQ(DesktopAccess::windowHit(c.point, desktop), c.hit);
}

const std::vector<platform::Screen> oneScreen = {platform::Screen{{0, 0, 1440, 900}}};

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowHitTest,
    testing::Values(
        HitCase{"NoScreens", {}, 11, {150, 150}, std::nullopt},
        HitCase{"FrontWindowOfTheScene", oneScreen, std::nullopt, {150, 150}, 11},
        HitCase{"WindowBehindWhereTheFrontOneEnds", oneScreen, std::nullopt, {1000, 650}, 21},
        HitCase{"NoWindowIsZero", oneScreen, std::nullopt, {5, 500}, 0},
        HitCase{"NegativeNumber", oneScreen, -1, {150, 150}, std::nullopt},
        HitCase{"LargestWindowNumber", oneScreen, 4294967295, {150, 150}, 4294967295u},
        HitCase{"BeyondThirtyTwoBits", oneScreen, 4294967296, {150, 150}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowHitTest, FlipsThePointAgainstTheFirstScreen) {
  sim::SimDesktop desktop;
  desktop.setScreens({platform::Screen{{0, 0, 1440, 900}}, platform::Screen{{1440, -100, 800, 1200}}});
  (void)DesktopAccess::windowHit({30, 100}, desktop);
  const std::optional<platform::Point> asked = platform::Point{30, 800};
  EXPECT_EQ(desktop.lastWindowNumberPoint(), asked);
}

}  // namespace
}  // namespace velm::link
