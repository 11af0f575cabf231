#include "computer-use/desktop/window_server_rows.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <limits>
#include <optional>
#include <string>

#include "tests/sim/sim_desktop.hpp"

namespace velm::link {
namespace {

using platform::RowDictionary;
using platform::RowValue;
using platform::WindowListRow;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct BoundsCase {
  const char* name;
  std::optional<RowValue> value;  // kCGWindowBounds; absent: no such key
  std::optional<platform::Rect> bounds;
};

class RowBoundsTest : public testing::TestWithParam<BoundsCase> {};

TEST_P(RowBoundsTest, ReadsOnlyAFiniteNonNegativeRectangle) {
  WindowListRow row = {{"kCGWindowNumber", 4}};
  if (GetParam().value) row.emplace("kCGWindowBounds", *GetParam().value);
  EXPECT_EQ(WindowServerRows::bounds(row), GetParam().bounds);
}

RowDictionary rect(RowValue x, RowValue y, RowValue width, RowValue height) {
  return {{"X", x}, {"Y", y}, {"Width", width}, {"Height", height}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowBoundsTest,
    testing::Values(
        BoundsCase{"Reals", rect(-10.5, 20.0, 300.0, 400.25), platform::Rect{-10.5, 20, 300, 400.25}},
        BoundsCase{"Integers", rect(1, 2, 3, 4), platform::Rect{1, 2, 3, 4}},
        BoundsCase{"ZeroSize", rect(5, 6, 0, 0), platform::Rect{5, 6, 0, 0}},
        BoundsCase{"NegativeWidth", rect(0, 0, -1, 4), std::nullopt},
        BoundsCase{"NegativeHeight", rect(0, 0, 1, -0.5), std::nullopt},
        BoundsCase{"NotFiniteWidth", rect(0, 0, inf, 4), std::nullopt},
        BoundsCase{"NotANumberX", rect(nan, 0, 1, 4), std::nullopt},
        BoundsCase{"MissingKey", std::nullopt, std::nullopt},
        BoundsCase{"NotADictionary", RowValue("0 0 1 1"), std::nullopt},
        BoundsCase{"MissingHeight", RowDictionary{{"X", 0}, {"Y", 0}, {"Width", 1}}, std::nullopt},
        BoundsCase{"HeightOfAnotherKind", rect(0, 0, 1, "4"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExecutablePathTest, ReadsUpTo4096BytesOfUTF8) {
  sim::FakeProcessInformation processes;
  const std::string longPath = "/" + std::string(5000, 'a');
  processes.setProcess(10, sim::FakeProcessInformation::process(10, 1000, "/usr/bin/true"));
  processes.setProcess(11, sim::FakeProcessInformation::process(11, 1000, longPath));
  processes.setProcess(12, sim::FakeProcessInformation::process(12, 1000, "/Apps/\xff"));
  // A multi-byte character cut by the buffer's end is no longer UTF-8.
  processes.setProcess(13, sim::FakeProcessInformation::process(
                               13, 1000, std::string(4095, 'b') + "\xc3\xa9"));
  processes.setProcess(14, sim::FakeProcessInformation::process(14, 1000, "/Apps/Caf\xc3\xa9"));
  processes.setProcess(15, sim::FakeProcessInformation::process(15, 1000, ""));

  EXPECT_EQ(WindowServerRows::executablePath(10, processes), "/usr/bin/true");
  EXPECT_EQ(WindowServerRows::executablePath(11, processes), longPath.substr(0, 4096));
  EXPECT_EQ(WindowServerRows::executablePath(12, processes), std::nullopt);
  EXPECT_EQ(WindowServerRows::executablePath(13, processes), std::nullopt);
  EXPECT_EQ(WindowServerRows::executablePath(14, processes), "/Apps/Caf\xc3\xa9");
  EXPECT_EQ(WindowServerRows::executablePath(15, processes), std::nullopt);
  EXPECT_EQ(WindowServerRows::executablePath(99, processes), std::nullopt) << "exited process";
}

TEST(ExecutablePathTest, SystemTableReadsThisProcessAndNotAnExitedOne) {
  const ExecutablePath path = WindowServerRows::systemExecutablePath();
  const std::optional<std::string> own = path(getpid());
  ASSERT_TRUE(own);
  EXPECT_EQ(own->front(), '/');
  EXPECT_EQ(path(0), std::nullopt);
  EXPECT_EQ(path(-1), std::nullopt);
}

TEST(IsWindowServerTest, ComparesTheProcessPathWithTheServersPath) {
  const ExecutablePath path = [](int32_t pid) -> std::optional<std::string> {
    if (pid == 90) return "/System/WindowServer";
    if (pid == 91) return "/private/System/WindowServer";
    return std::nullopt;
  };
  EXPECT_TRUE(WindowServerRows::isWindowServer(90, path, "/System/WindowServer"));
  EXPECT_FALSE(WindowServerRows::isWindowServer(91, path, "/System/WindowServer"));
  EXPECT_FALSE(WindowServerRows::isWindowServer(92, path, "/System/WindowServer"));
  EXPECT_FALSE(WindowServerRows::isWindowServer(90, path, std::nullopt));
}

struct OccluderCase {
  const char* name;
  WindowListRow row;
  std::optional<WindowOccluder> occluder;
};

class RowOccluderTest : public testing::TestWithParam<OccluderCase> {};

TEST_P(RowOccluderTest, NeedsPidLayerWindowAndOwnerName) {
  sim::SimDesktop desktop;
  EXPECT_EQ(windowOccluder(GetParam().row, {1, 2, 3, 4}, desktop), GetParam().occluder);
}

WindowListRow occluderRow(RowValue pid, RowValue layer, RowValue number, RowValue owner) {
  return {{"kCGWindowOwnerPID", pid},
          {"kCGWindowLayer", layer},
          {"kCGWindowNumber", number},
          {"kCGWindowOwnerName", owner},
          {"kCGWindowBounds", platform::boundsDictionary({0, 0, 1440, 900})}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowOccluderTest,
    testing::Values(
        // The bounds reported are the ones given, not the row's own.
        OccluderCase{"KnownApplication", occluderRow(501, -7, 11, "Notes"),
                     WindowOccluder{501, "com.apple.Notes", "Notes", -7, 11, {1, 2, 3, 4}}},
        OccluderCase{"UnknownApplication", occluderRow(640, 0, 4294967295, "Shade"),
                     WindowOccluder{640, std::nullopt, "Shade", 0, 4294967295u, {1, 2, 3, 4}}},
        OccluderCase{"PidZero", occluderRow(0, 0, 11, "Notes"), std::nullopt},
        OccluderCase{"PidBeyondThirtyTwoBits", occluderRow(int64_t{1} << 31, 0, 11, "Notes"),
                     std::nullopt},
        OccluderCase{"LayerOfAnotherKind", occluderRow(501, "0", 11, "Notes"), std::nullopt},
        OccluderCase{"WindowZero", occluderRow(501, 0, 0, "Notes"), std::nullopt},
        OccluderCase{"WindowNegative", occluderRow(501, 0, -11, "Notes"), std::nullopt},
        OccluderCase{"EmptyOwner", occluderRow(501, 0, 11, ""), std::nullopt},
        OccluderCase{"OwnerOfAnotherKind", occluderRow(501, 0, 11, 5), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velm::link
