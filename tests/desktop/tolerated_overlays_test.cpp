#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "computer-use/common/process_identity.hpp"
#include "computer-use/desktop/small_shield_windows.hpp"
#include "computer-use/desktop/trusted_dock_overlay.hpp"
#include "computer-use/desktop/trusted_remote_overlay.hpp"
#include "platform/process_information.hpp"
#include "tests/sim/sim_desktop.hpp"

extern char** environ;

namespace velm::link {
namespace {

using platform::RowDictionary;
using platform::RowValue;
using platform::WindowList;
using platform::WindowListRow;
using sim::SimWindow;

constexpr int32_t shielding = 2147483628;
constexpr int32_t screenSaver = 1000;
constexpr int32_t dockLevel = 20;

WindowListRow shield(int32_t pid, platform::Rect bounds, int32_t layer = shielding) {
  return SimWindow{40, pid, "Owner", layer, bounds}.row();
}

// --- small shields ---

struct SmallShieldCase {
  const char* name;
  WindowList rows;
  std::set<int32_t> owners;
};

class SmallShieldTest : public testing::TestWithParam<SmallShieldCase> {};

TEST_P(SmallShieldTest, ToleratesOnlyTinyShieldsOfOrdinaryApplications) {
  sim::SimDesktop desktop;
  const std::map<int32_t, std::string> paths = {
      {700, "/Applications/Tiny.app/Contents/MacOS/Tiny"},
      {701, "/Applications/Other.app/Contents/MacOS/Other"},
      {800, "/usr/libexec/tinyd"},
      {801, "/System/Library/CoreServices/Tiny"},
      {820, "Tiny"},
  };
  const ExecutablePath path = [&paths](int32_t pid) -> std::optional<std::string> {
    const auto found = paths.find(pid);
    if (found == paths.end()) return std::nullopt;
    return found->second;
  };
  EXPECT_EQ(SmallShieldWindows::owners(GetParam().rows, desktop, path), GetParam().owners);
}

WindowListRow unreadableBounds(int32_t pid) {
  WindowListRow row = shield(pid, {});
  row.insert_or_assign("kCGWindowBounds", "none");
  return row;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmallShieldTest,
    testing::Values(
        SmallShieldCase{"SixteenSquarePointsTogether",
                        {shield(700, {0, 0, 4, 2}), shield(700, {50, 50, 2, 4})}, {700}},
        SmallShieldCase{"OnePixelMore",
                        {shield(700, {0, 0, 4, 2}), shield(700, {50, 50, 2, 4}),
                         shield(700, {90, 90, 1, 1})},
                        {}},
        SmallShieldCase{"EachProcessCountedApart",
                        {shield(700, {0, 0, 4, 4}), shield(701, {0, 0, 4, 4})}, {700, 701}},
        SmallShieldCase{"WindowsBelowTheShieldingLevelDoNotCount",
                        {shield(700, {0, 0, 1440, 900}, screenSaver), shield(700, {0, 0, 1, 1})},
                        {700}},
        SmallShieldCase{"ZeroSizeShield", {shield(700, {10, 10, 0, 0})}, {700}},
        SmallShieldCase{"LibexecProcess", {shield(800, {0, 0, 1, 1})}, {}},
        SmallShieldCase{"SystemProcess", {shield(801, {0, 0, 1, 1})}, {}},
        SmallShieldCase{"RelativePath", {shield(820, {0, 0, 1, 1})}, {}},
        SmallShieldCase{"UnreadablePath", {shield(999, {0, 0, 1, 1})}, {}},
        SmallShieldCase{"AnotherShieldWithUnreadableBounds",
                        {shield(700, {0, 0, 1, 1}), unreadableBounds(700)}, {}},
        SmallShieldCase{"HugeAreaIsNotSmall",
                        {shield(700, {0, 0, 1e308, 1e308}), shield(700, {0, 0, 1e308, 1e308})}, {}},
        SmallShieldCase{"PidZeroIgnored", {shield(0, {0, 0, 1, 1})}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the remote-desktop overlay ---

using Identity = TrustedRemoteOverlay::SigningIdentity;
const Identity trusted{"PU9BNSBJW7", "com.netease.uuremote.server", 0x10000 | 0x2};

struct RemoteCase {
  const char* name;
  WindowListRow row;
  std::optional<Identity> signature;
  bool matches;
  bool verifies;  // whether the signature is consulted at all
};

class RemoteOverlayTest : public testing::TestWithParam<RemoteCase> {};

TEST_P(RemoteOverlayTest, MatchesOnlyTheSignedUnsharedOverlay) {
  const RemoteCase& c = GetParam();
  sim::SimDesktop desktop;
  int verifications = 0;
  const bool matches = TrustedRemoteOverlay::matches(c.row, desktop, [&](int32_t pid) {
    ++verifications;
    EXPECT_EQ(pid, 777);
    return c.signature;
  });
  EXPECT_EQ(matches, c.matches);
  EXPECT_EQ(verifications, c.verifies ? 1 : 0);
}

WindowListRow overlay(RowValue layer, std::optional<RowValue> sharing = RowValue(0),
                      RowValue pid = 777) {
  WindowListRow row = {{"kCGWindowLayer", layer}, {"kCGWindowOwnerPID", pid}};
  if (sharing) row.emplace("kCGWindowSharingState", *sharing);
  return row;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteOverlayTest,
    testing::Values(
        RemoteCase{"SignedAtTheScreenSaverLevel", overlay(screenSaver), trusted, true, true},
        RemoteCase{"SignedAtTheShieldingLevel", overlay(shielding), trusted, true, true},
        RemoteCase{"BelowTheScreenSaverLevel", overlay(screenSaver - 1), trusted, false, false},
        RemoteCase{"SharedWithCapture", overlay(shielding, RowValue(1)), trusted, false, false},
        RemoteCase{"NoSharingState", overlay(shielding, std::nullopt), trusted, false, false},
        RemoteCase{"PidZero", overlay(shielding, RowValue(0), 0), trusted, false, false},
        RemoteCase{"NoSignature", overlay(shielding), std::nullopt, false, true},
        RemoteCase{"WithoutHardenedRuntime", overlay(shielding),
                   Identity{"PU9BNSBJW7", "com.netease.uuremote.server", 0x2}, false, true},
        RemoteCase{"OtherTeam", overlay(shielding),
                   Identity{"AAAAAAAAAA", "com.netease.uuremote.server", 0x10000}, false, true},
        RemoteCase{"OtherIdentifier", overlay(shielding),
                   Identity{"PU9BNSBJW7", "com.netease.uuremote.client", 0x10000}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string remoteRequirement =
    "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] and certificate "
    "leaf[field.1.2.840.113635.100.6.1.13] and certificate leaf[subject.OU] = \"PU9BNSBJW7\" and "
    "identifier \"com.netease.uuremote.server\"";

RowDictionary signingInformation(RowValue team, RowValue identifier, RowValue flags) {
  return {{"kSecCodeInfoTeamIdentifier", team},
          {"kSecCodeInfoIdentifier", identifier},
          {"kSecCodeInfoFlags", flags}};
}

class RemoteOverlayVerifyTest : public testing::Test {
 protected:
  RemoteOverlayVerifyTest() { desktop.addProcess(777, "/Applications/Remote.app/Remote", 777); }
  std::optional<Identity> verify() {
    return TrustedRemoteOverlay::verify(777, desktop, desktop.processes);
  }
  sim::SimDesktop desktop;
};

TEST_F(RemoteOverlayVerifyTest, ChecksTheDeveloperIdRequirementAndReadsTheSigningInformation) {
  EXPECT_EQ(TrustedRemoteOverlay::requirement(), remoteRequirement);
  desktop.setSignature(777, remoteRequirement,
                       signingInformation("PU9BNSBJW7", "com.netease.uuremote.server", 0x10002));
  EXPECT_EQ(verify(), (Identity{"PU9BNSBJW7", "com.netease.uuremote.server", 0x10002}));
}

TEST_F(RemoteOverlayVerifyTest, MissingOrMistypedInformationIsNoIdentity) {
  for (const RowDictionary& information : {
           signingInformation(7, "com.netease.uuremote.server", 0x10000),
           signingInformation("PU9BNSBJW7", true, 0x10000),
           signingInformation("PU9BNSBJW7", "com.netease.uuremote.server", "65536"),
           signingInformation("PU9BNSBJW7", "com.netease.uuremote.server", int64_t{1} << 32),
           RowDictionary{{"kSecCodeInfoIdentifier", "com.netease.uuremote.server"}},
       }) {
    desktop.setSignature(777, remoteRequirement, information);
    EXPECT_EQ(verify(), std::nullopt);
  }
}

TEST_F(RemoteOverlayVerifyTest, ProcessGoneOrReplacedDuringTheCheckIsNoIdentity) {
  desktop.setSignature(777, remoteRequirement,
                       signingInformation("PU9BNSBJW7", "com.netease.uuremote.server", 0x10000));
  ASSERT_TRUE(verify());

  // Once the identity has been pinned, the pid is handed to another process.
  sim::FakeProcessInformation& processes = desktop.processes;
  processes.clearCalls();
  ASSERT_NO_THROW((void)ProcessIdentity::read(777, processes));
  const size_t callsPerRead = processes.calls().size();
  processes.clearCalls();
  size_t calls = 0;
  processes.onCall([&](std::string_view) {
    if (++calls == callsPerRead) {
      processes.setProcess(777, sim::FakeProcessInformation::process(
                                    777, sim::SimDesktop::user, "/Applications/Remote.app/Remote", 4242));
    }
  });
  EXPECT_EQ(verify(), std::nullopt);

  processes.onCall({});
  processes.removeProcess(777);
  EXPECT_EQ(verify(), std::nullopt);
}

// --- the Dock ---

using DockIdentity = TrustedDockOverlay::Identity;
const std::string dockPath = "/System/Library/CoreServices/Dock.app/Contents/MacOS/Dock";
const std::string canonicalDock = "/private/System/Dock";

struct DockCase {
  const char* name;
  WindowListRow row;
  std::optional<std::string> expected;
  std::optional<DockIdentity> identity;
  bool trusted;
};

class DockOverlayTest : public testing::TestWithParam<DockCase> {};

TEST_P(DockOverlayTest, TrustsOnlyTheSignedDockAtTheDockLevel) {
  const DockCase& c = GetParam();
  sim::SimDesktop desktop;
  const auto recheck = TrustedDockOverlay::verified(
      c.row, c.expected, desktop, [&c](int32_t) -> std::optional<TrustedDockOverlay::Verified> {
        if (!c.identity) return std::nullopt;
        return TrustedDockOverlay::Verified{*c.identity, [] { return true; }};
      });
  EXPECT_EQ(recheck.has_value(), c.trusted);
}

WindowListRow dockRow(RowValue layer = dockLevel, RowValue number = 5, RowValue pid = 300) {
  return {{"kCGWindowLayer", layer}, {"kCGWindowNumber", number}, {"kCGWindowOwnerPID", pid}};
}

const DockIdentity signedDock{dockPath, canonicalDock, "com.apple.dock"};

INSTANTIATE_TEST_SUITE_P(
    Cases, DockOverlayTest,
    testing::Values(
        DockCase{"SignedDock", dockRow(), canonicalDock, signedDock, true},
        DockCase{"RunningFromTheCanonicalPath", dockRow(), canonicalDock,
                 DockIdentity{canonicalDock, canonicalDock, "com.apple.dock"}, true},
        DockCase{"NoExpectedPath", dockRow(), std::nullopt, signedDock, false},
        DockCase{"EmptyExpectedPath", dockRow(), "", signedDock, false},
        DockCase{"OtherLevel", dockRow(dockLevel + 1), canonicalDock, signedDock, false},
        DockCase{"WindowNumberZero", dockRow(dockLevel, 0), canonicalDock, signedDock, false},
        DockCase{"PidZero", dockRow(dockLevel, 5, 0), canonicalDock, signedDock, false},
        DockCase{"NotSigned", dockRow(), canonicalDock, std::nullopt, false},
        DockCase{"OtherCanonicalPath", dockRow(), canonicalDock,
                 DockIdentity{dockPath, "/Users/me/Dock", "com.apple.dock"}, false},
        DockCase{"UnresolvedPath", dockRow(), canonicalDock,
                 DockIdentity{dockPath, std::nullopt, "com.apple.dock"}, false},
        DockCase{"RunningFromAnotherPath", dockRow(), canonicalDock,
                 DockIdentity{"/Users/me/Dock.app/Contents/MacOS/Dock", canonicalDock,
                              "com.apple.dock"},
                 false},
        DockCase{"OtherIdentifier", dockRow(), canonicalDock,
                 DockIdentity{dockPath, canonicalDock, "com.example.dock"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A real child process stands in for the Dock: its path and identity are the kernel's.
class RealDockTest : public testing::Test {
 protected:
  void SetUp() override {
    char program[] = "/bin/sleep";
    char seconds[] = "60";
    char* argv[] = {program, seconds, nullptr};
    ASSERT_EQ(posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
  }
  void TearDown() override {
    if (child > 0) end();
  }
  void end() {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    child = 0;
  }
  void sign(const std::string& identifier) {
    desktop.setSignature(child, "anchor apple and identifier \"com.apple.dock\"",
                         {{"kSecCodeInfoIdentifier", identifier}});
  }

  sim::SimDesktop desktop;
  pid_t child = 0;
};

TEST_F(RealDockTest, RecheckTurnsFalseOnceTheDockProcessExits) {
  sign("com.apple.dock");
  const platform::ProcessInformation& processes = platform::systemProcessInformation();
  const std::optional<std::string> canonical = [&]() -> std::optional<std::string> {
    // The child's identity is read once it runs its own executable, not the test's.
    for (int attempt = 0; attempt < 200; ++attempt) {
      const ProcessIdentity identity = ProcessIdentity::read(child, processes);
      if (identity.executable.ends_with("sleep")) return canonicalPath(identity.executable);
      usleep(5000);
    }
    return std::nullopt;
  }();
  ASSERT_TRUE(canonical);

  const auto recheck = TrustedDockOverlay::verified(
      dockRow(dockLevel, 5, child), canonical, desktop,
      [&](int32_t pid) { return TrustedDockOverlay::verify(pid, desktop, processes); });
  ASSERT_TRUE(recheck);
  EXPECT_TRUE((*recheck)());
  EXPECT_TRUE((*recheck)());

  end();
  EXPECT_FALSE((*recheck)());
}

TEST_F(RealDockTest, ProcessSignedAsAnotherIdentifierIsNoDock) {
  sign("com.example.dock");
  EXPECT_FALSE(TrustedDockOverlay::verify(child, desktop, platform::systemProcessInformation()));
}

TEST(DockRequirementTest, IsAnAppleAnchoredDockRequirement) {
  EXPECT_EQ(TrustedDockOverlay::requirement(), "anchor apple and identifier \"com.apple.dock\"");
}

}  // namespace
}  // namespace velm::link
