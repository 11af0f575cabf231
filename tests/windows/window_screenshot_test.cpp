#include "computer-use/windows/window_screenshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "computer-use/windows/capture_call.hpp"
#include "tests/sim/sim_images.hpp"
#include "tests/sim/sim_screen_capture.hpp"
#include "tests/support/failure_code.hpp"
#include "tests/windows/capture_waits_fixture.hpp"

namespace velm::windows {
namespace {

using namespace std::chrono_literals;

platform::ContentFilter filter(double width, double height, double scale) {
  platform::ContentFilter result;
  result.window.windowID = 11;
  result.contentRect = {0, 0, width, height};
  result.pointPixelScale = scale;
  return result;
}

TEST(WindowScreenshotTest, SizesKeepTheDisplayDensityWithinFifteenSixtyEightASide) {
  struct Case {
    double width, height, scale;
    int pixelsWide, pixelsHigh;
  };
  for (const Case& c : {
           Case{3136, 1000, 2, 1568, 500},  // the width limits: 0.5 < 1.568 < 2
           Case{100, 50, 2, 200, 100},      // never enlarged past the display's pixels
           Case{1568, 1000, 1, 1568, 1000},
           Case{1569, 1000, 1, 1568, 999},
           Case{784, 784, 2, 1568, 1568},
           Case{1, 3000, 1, 1, 1568},  // the short side floors to 0 and is raised to 1
           Case{5000, 1, 1, 1568, 1},
           Case{1, 1, 1, 1, 1},
           Case{2093, 10, 1, 1568, 7},  // 1568 / 2093 x 2093 is a hair below 1568
           Case{0.4, 0.4, 1, 1, 1},
       }) {
    const auto configuration = screenshotConfiguration(filter(c.width, c.height, c.scale));
    EXPECT_EQ(configuration.width, c.pixelsWide) << c.width << "x" << c.height << "@" << c.scale;
    EXPECT_EQ(configuration.height, c.pixelsHigh) << c.width << "x" << c.height << "@" << c.scale;
    EXPECT_FALSE(configuration.showsCursor);
    EXPECT_TRUE(configuration.ignoreShadowsSingleWindow);
    EXPECT_TRUE(configuration.includeChildWindows);
  }
}

TEST(WindowScreenshotTest, UnusableContentOrScaleIsACaptureLimit) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& bad : {filter(0, 100, 1), filter(100, 0, 1), filter(inf, 100, 1),
                          filter(nan, 100, 1), filter(100, 100, 0), filter(100, 100, -1),
                          filter(100, 100, nan)}) {
    EXPECT_EQ(tests::failureCode([&] { (void)screenshotConfiguration(bad); }), "capture_limit");
  }
  auto nullRect = filter(100, 100, 1);
  nullRect.contentRect = platform::Rect::null();
  EXPECT_EQ(tests::failureCode([&] { (void)screenshotConfiguration(nullRect); }),
            "capture_limit");
}

TEST(WindowScreenshotTest, TheImageTravelsAsAPngWithItsSize) {
  sim::SimImages images;
  const auto image = screenshotImage(platform::Image::filled(1568, 2, 0xff112233), images);
  EXPECT_EQ(image.width(), 1568);
  EXPECT_EQ(image.height(), 2);
  EXPECT_EQ(image.png().substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  EXPECT_EQ(tests::failureCode([&] {
              (void)screenshotImage(platform::Image::filled(1569, 2, 0), images);
            }),
            "capture_limit");
  EXPECT_EQ(tests::failureCode([&] {
              (void)screenshotImage(platform::Image::filled(0, 2, 0), images);
            }),
            "capture_limit");
  images.failEncoding = true;
  EXPECT_EQ(tests::failureCode([&] {
              (void)screenshotImage(platform::Image::filled(4, 2, 0), images);
            }),
            "capture_failed");
}

TEST(WindowScreenshotTest, SettleSamplesAreTheRawPixelsOfATinyImage) {
  const auto configuration = settleSampleConfiguration();
  EXPECT_EQ(configuration.width, 48);
  EXPECT_EQ(configuration.height, 32);
  EXPECT_FALSE(configuration.showsCursor);
  EXPECT_TRUE(configuration.includeChildWindows);
  const auto image = platform::Image::filled(48, 32, 0xff010203);
  EXPECT_EQ(samplePixels(image), *image.data);
  auto empty = image;
  empty.data = nullptr;
  EXPECT_EQ(samplePixels(empty), std::nullopt);
}

class CaptureCallTest : public ::testing::Test {
 protected:
  // One shareable-content call through the bridge.
  platform::ShareableContent call(double until = std::numeric_limits<double>::infinity()) {
    return captureCall<platform::ShareableContent>(
        waits, bounds, check, until, [this](CaptureCompletion<platform::ShareableContent> done) {
          ++starts;
          service.getShareableContent(true, true, std::move(done));
        });
  }
  double now() const { return platform::seconds(clock.now()); }

  platform::ManualClock clock;
  CaptureWaits waits = tests::manualWaits(clock);
  CaptureCallBounds bounds;
  sim::SimScreenCapture service;
  int checks = 0;
  int starts = 0;
  std::function<void()> check = [this] { ++checks; };
};

TEST_F(CaptureCallTest, AnAnswerReturnsAtOnceAndAnErrorFailsAtOnce) {
  platform::ShareableWindow window;
  window.windowID = 11;
  window.isOnScreen = true;
  service.setWindows({window});
  EXPECT_EQ(call().windows.size(), 1u);
  service.setContentAnswer(sim::SimAnswer::error);
  const auto begun = clock.now();
  EXPECT_EQ(tests::failureCode([&] { call(); }), "capture_failed");
  EXPECT_EQ(clock.now(), begun);
}

TEST_F(CaptureCallTest, NoAnswerFailsAtTheEarliestOfThreeSecondsUntilAndTheRequestDeadline) {
  service.setContentAnswer(sim::SimAnswer::never);
  struct Case {
    double until;            // seconds from now
    double requestDeadline;  // seconds from now
    std::string code;
    platform::Duration waited;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c : {Case{inf, inf, "capture_failed", 3s}, Case{0.5, inf, "capture_failed", 500ms},
                        Case{inf, 1.0, "request_timeout", 1s}, Case{2.0, 1.0, "request_timeout", 1s},
                        Case{0.5, 0.5, "request_timeout", 500ms}}) {
    SCOPED_TRACE(c.code + " after " + std::to_string(c.waited.count()));
    checks = 0;
    bounds.requestDeadline = now() + c.requestDeadline;
    const auto begun = clock.now();
    EXPECT_EQ(tests::failureCode([&] { call(now() + c.until); }), c.code);
    EXPECT_EQ(clock.now() - begun, c.waited);
    // The check ran first and after every 50 ms slice.
    EXPECT_EQ(checks, 1 + c.waited / 50ms);
  }
  // An answer after the caller gave up lands in a slot nobody reads.
  service.answerHeld();
}

TEST_F(CaptureCallTest, PastTheDeadlineNothingStartsAndTheTimeoutCodeIsTheRequests) {
  bounds.requestDeadline = now();
  bounds.timeoutCode = "action_outcome_unknown";
  EXPECT_EQ(tests::failureCode([&] { call(); }), "action_outcome_unknown");
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(checks, 1);
}

TEST_F(CaptureCallTest, AFailingCheckEndsTheCallBeforeOrDuringTheWait) {
  check = [] { throw link::Failure("session_stopped"); };
  EXPECT_EQ(tests::failureCode([&] { call(); }), "session_stopped");
  EXPECT_EQ(starts, 0);

  service.setContentAnswer(sim::SimAnswer::never);
  int calls = 0;
  check = [&] {
    if (++calls == 3) throw link::Failure("binding_unavailable");
  };
  const auto begun = clock.now();
  EXPECT_EQ(tests::failureCode([&] { call(); }), "binding_unavailable");
  EXPECT_EQ(clock.now() - begun, 100ms);
  service.answerHeld();
}

// The service answers on its own threads; the worker waits for real.
TEST(CaptureCallThreadsTest, AnswersFromAnotherThreadReachTheWaitingCaller) {
  sim::SimScreenCapture service;
  service.asynchronous = true;
  const CaptureWaits waits;
  for (int i = 0; i < 50; ++i) {
    service.setImageColour(0xff000000u + static_cast<uint32_t>(i));
    const auto image = captureCall<platform::Image>(
        waits, {}, {}, std::numeric_limits<double>::infinity(),
        [&](CaptureCompletion<platform::Image> done) {
          service.captureImage({}, settleSampleConfiguration(), std::move(done));
        });
    ASSERT_TRUE(image.data);
    EXPECT_EQ((*image.data)[0], static_cast<uint8_t>(i));
  }
}

}  // namespace
}  // namespace velm::windows
