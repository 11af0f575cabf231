#include "computer-use/windows/screen_control_capture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "tests/sim/sim_screen_capture.hpp"
#include "tests/support/failure_code.hpp"
#include "tests/windows/capture_waits_fixture.hpp"

namespace velm::windows {
namespace {

using namespace std::chrono_literals;
using platform::CaptureError;
using sim::SimAnswer;
using sim::SimCaptureStream;

CaptureError streamError(int64_t code) {
  return {std::string(platform::SCStreamErrorDomain), code};
}

platform::ContentFilter filterOf(double width, double height, double scale = 2) {
  platform::ShareableWindow window;
  window.windowID = 11;
  window.owningApplicationProcessID = 501;
  window.isOnScreen = true;
  window.frame = {100, 100, width, height};
  return {window, {0, 0, width, height}, scale};
}

class ScreenControlCaptureTest : public ::testing::Test {
 protected:
  std::unique_ptr<ScreenControlCapture> make(const platform::ContentFilter& filter) {
    return std::make_unique<ScreenControlCapture>(
        filter, [this] { ++ends; }, service, tests::manualWaits(clock),
        std::make_shared<tests::InlineQueue>());
  }
  std::unique_ptr<ScreenControlCapture> make() { return make(filterOf(800, 600)); }
  std::shared_ptr<SimCaptureStream> stream() { return service.streams().back(); }

  platform::ManualClock clock;
  sim::SimScreenCapture service;
  std::atomic<int> ends{0};
  int checks = 0;
  ControlCapture::Check countChecks = [this] { ++checks; };
};

TEST_F(ScreenControlCaptureTest, ConfigurationFitsSixHundredFortyByFourEightyAndTheDisplay) {
  struct Case {
    double width, height, scale;
    int pixelsWide, pixelsHigh;
  };
  for (const Case c : {Case{1280, 800, 2, 640, 400}, Case{100, 50, 2, 200, 100},
                       Case{333, 333, 1, 332, 332}, Case{1, 1, 1, 2, 2},
                       Case{4000, 10, 1, 640, 2}, Case{300, 3000, 2, 48, 480}}) {
    const auto configuration =
        ScreenControlCapture::configuration({0, 0, c.width, c.height}, c.scale);
    EXPECT_EQ(configuration.width, c.pixelsWide) << c.width << "x" << c.height;
    EXPECT_EQ(configuration.height, c.pixelsHigh) << c.width << "x" << c.height;
    EXPECT_EQ(configuration.minimumFrameInterval, 1);
    EXPECT_EQ(configuration.queueDepth, 3);
    EXPECT_FALSE(configuration.showsCursor);
    EXPECT_FALSE(configuration.capturesAudio);
    EXPECT_FALSE(configuration.captureMicrophone);
    EXPECT_TRUE(configuration.ignoreShadowsSingleWindow);
    EXPECT_TRUE(configuration.includeChildWindows);
  }
}

TEST_F(ScreenControlCaptureTest, UnusableRectanglesAndScalesFailBeforeAnyStreamIsMade) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& filter : {filterOf(0, 600), filterOf(800, -1), filterOf(800, 600, 0),
                             filterOf(800, 600, nan), filterOf(800, 600, inf),
                             filterOf(inf, 600), filterOf(nan, 600)}) {
    EXPECT_EQ(tests::failureCode([&] { make(filter); }), "capture_limit");
  }
  EXPECT_TRUE(service.streams().empty());
}

TEST_F(ScreenControlCaptureTest, RefusedOutputFailsTheConstructionWithTheSystemError) {
  service.setStreamScript({.refuseOutput = true});
  EXPECT_THROW(make(), std::runtime_error);
}

TEST_F(ScreenControlCaptureTest, StartWaitsForTheFirstCompleteFrameThenIsActive) {
  auto capture = make();
  EXPECT_FALSE(capture->isActive());
  capture->start(countChecks);
  EXPECT_TRUE(capture->isActive());
  EXPECT_TRUE(capture->latestFrame());
  EXPECT_EQ(stream()->configuration.width, 640);
  EXPECT_EQ(stream()->configuration.height, 480);
  EXPECT_TRUE(stream()->running());
  EXPECT_EQ(ends, 0);
}

TEST_F(ScreenControlCaptureTest, OnlyCompleteScreenFramesCount) {
  // An idle first frame: the start waits for a complete one until its 3 s deadline.
  service.setStreamScript({.firstFrame = platform::SCFrameStatusIdle});
  auto capture = make();
  const auto begun = clock.now();
  EXPECT_EQ(tests::failureCode([&] { capture->start(countChecks); }), "capture_failed");
  EXPECT_GE(clock.now() - begun, 3s);
  EXPECT_LT(clock.now() - begun, 3s + 50ms);
  EXPECT_GE(checks, 100);  // every 25 ms

  // Samples that are not complete screen frames leave the output without a frame.
  ScreenControlCapture::Output output([] {});
  ASSERT_TRUE(output.didStart());
  auto frame = platform::SampleBuffer::frame(platform::Image::filled(2, 2, 0));
  auto invalid = frame;
  invalid.isValid = false;
  auto notReady = frame;
  notReady.dataIsReady = false;
  auto noImage = frame;
  noImage.imageBuffer = nullptr;
  auto noAttachments = frame;
  noAttachments.attachments = std::nullopt;
  auto emptyAttachments = frame;
  emptyAttachments.attachments->clear();
  auto textStatus = frame;
  textStatus.attachments = std::vector<platform::RowDictionary>{
      {{std::string(platform::SCStreamFrameInfoStatus), platform::RowValue("0")}}};
  for (const auto& sample : {invalid, notReady, noImage, noAttachments, emptyAttachments,
                             textStatus, platform::SampleBuffer::frame(
                                             platform::Image::filled(2, 2, 0),
                                             platform::SCFrameStatusBlank)}) {
    output.didOutputSampleBuffer(sample, platform::StreamOutputType::screen);
    EXPECT_FALSE(output.latestFrame());
  }
  output.didOutputSampleBuffer(frame, platform::StreamOutputType::audio);
  EXPECT_FALSE(output.latestFrame());
  output.didOutputSampleBuffer(frame, platform::StreamOutputType::screen);
  EXPECT_TRUE(output.latestFrame());
  // An idle frame after a complete one keeps the complete one.
  output.didOutputSampleBuffer(
      platform::SampleBuffer::frame(platform::Image::filled(2, 2, 0), platform::SCFrameStatusIdle),
      platform::StreamOutputType::screen);
  EXPECT_EQ(output.latestFrame(), frame.imageBuffer);
}

TEST_F(ScreenControlCaptureTest, RefusedStartFailsAtOnceWithoutTellingTheOwner) {
  service.setStreamScript({.start = SimAnswer::error});
  auto capture = make();
  const auto begun = clock.now();
  EXPECT_EQ(tests::failureCode([&] { capture->start(countChecks); }), "capture_failed");
  EXPECT_EQ(clock.now(), begun);
  EXPECT_EQ(ends, 0);
  EXPECT_FALSE(capture->isActive());
}

TEST_F(ScreenControlCaptureTest, StartThatNeverCompletesFailsAtTheDeadline) {
  service.setStreamScript({.start = SimAnswer::never});
  auto capture = make();
  const auto begun = clock.now();
  EXPECT_EQ(tests::failureCode([&] { capture->start(countChecks); }), "capture_failed");
  EXPECT_GE(clock.now() - begun, 3s);
  EXPECT_LT(clock.now() - begun, 3s + 50ms);
}

TEST_F(ScreenControlCaptureTest, FailingCheckEndsTheWaitAtOnceWithItsError) {
  service.setStreamScript({.start = SimAnswer::never});
  auto capture = make();
  EXPECT_EQ(tests::failureCode([&] {
              capture->start([] { throw link::Failure("request_timeout"); });
            }),
            "request_timeout");
}

TEST_F(ScreenControlCaptureTest, StopBeforeStartSendsNoStartRequest) {
  auto capture = make();
  capture->stop();
  EXPECT_EQ(tests::failureCode([&] { capture->start(countChecks); }), "capture_failed");
  EXPECT_EQ(checks, 1);
  EXPECT_FALSE(stream()->startRequested());
  EXPECT_EQ(stream()->stopRequests(), 0);
}

TEST_F(ScreenControlCaptureTest, StopWhileTheStartIsOutstandingStopsTheStreamWhenItStarts) {
  service.setStreamScript({.start = SimAnswer::never});
  auto capture = make();
  EXPECT_EQ(tests::failureCode([&] {
              capture->start([&] {
                if (checks++ > 0) return;
                capture->stop();
                EXPECT_EQ(stream()->stopRequests(), 0);  // not started: nothing to stop yet
                stream()->completeStart(std::nullopt);
              });
            }),
            "capture_failed");
  EXPECT_EQ(stream()->stopRequests(), 1);
  EXPECT_FALSE(capture->isActive());
  EXPECT_EQ(ends, 0);
}

TEST_F(ScreenControlCaptureTest, EndsTellTheOwnerOnlyWhenSomeoneElseCausedThem) {
  struct Case {
    int64_t code;
    bool afterStart;
    int ends;
  };
  for (const Case c : {Case{platform::SCStreamErrorUserStopped, true, 1},
                       Case{platform::SCStreamErrorUserStopped, false, 1},
                       Case{platform::SCStreamErrorSystemStoppedStream, true, 1},
                       Case{platform::SCStreamErrorSystemStoppedStream, false, 1},
                       Case{platform::SCStreamErrorNoCaptureSource, true, 1},
                       Case{platform::SCStreamErrorNoCaptureSource, false, 0}}) {
    ends = 0;
    std::unique_ptr<ScreenControlCapture> capture;
    if (c.afterStart) {
      service.setStreamScript({});
      capture = make();
      capture->start(countChecks);
      stream()->stopWithError(streamError(c.code));
    } else {
      service.setStreamScript({.start = SimAnswer::never});
      capture = make();
      EXPECT_EQ(tests::failureCode([&] {
                  capture->start([&] { stream()->stopWithError(streamError(c.code)); });
                }),
                "capture_failed");
    }
    EXPECT_EQ(ends, c.ends) << c.code << (c.afterStart ? " after" : " before") << " the start";
    EXPECT_FALSE(capture->isActive());
    // Already ended: stop() asks nothing of the stream, and nobody is told again.
    capture->stop();
    capture.reset();
    EXPECT_EQ(stream()->stopRequests(), 0);
    EXPECT_EQ(ends, c.ends);
  }
  // An error of another domain with the same code is a failure, not a stop.
  ScreenControlCapture::Output output([this] { ++ends; });
  ends = 0;
  output.failed({"NSOSStatusErrorDomain", platform::SCStreamErrorUserStopped});
  EXPECT_EQ(ends, 0);
}

TEST_F(ScreenControlCaptureTest, EndHappensOnceAndReportsWhetherTheStreamHadStarted) {
  ScreenControlCapture::Output output([this] { ++ends; });
  EXPECT_TRUE(output.didStart());
  EXPECT_TRUE(output.end(ScreenControlCapture::Output::EndReason::systemStop));
  EXPECT_FALSE(output.end(ScreenControlCapture::Output::EndReason::systemStop));
  EXPECT_FALSE(output.end(ScreenControlCapture::Output::EndReason::failure));
  EXPECT_EQ(ends, 1);
  EXPECT_TRUE(output.hasEnded());
  EXPECT_FALSE(output.didStart());
  // A frame that arrives after the end is dropped.
  output.didOutputSampleBuffer(platform::SampleBuffer::frame(platform::Image::filled(2, 2, 0)),
                               platform::StreamOutputType::screen);
  EXPECT_FALSE(output.latestFrame());
}

TEST_F(ScreenControlCaptureTest, StopAndDestructionAskAStartedStreamToStopOnce) {
  auto capture = make();
  capture->start(countChecks);
  capture->stop();
  EXPECT_FALSE(capture->isActive());
  EXPECT_EQ(stream()->stopRequests(), 1);
  capture.reset();
  EXPECT_EQ(stream()->stopRequests(), 1);

  auto second = make();
  second->start(countChecks);
  second.reset();
  EXPECT_EQ(stream()->stopRequests(), 1);
  EXPECT_EQ(ends, 0);
}

// The stream's threads against the owner's: the start on one thread with the real clock,
// frames on the frames queue, the end from another thread, readers everywhere.
TEST(ScreenControlCaptureThreadsTest, EndRacingFramesAndReadersTellsTheOwnerOnce) {
  for (int round = 0; round < 20; ++round) {
    sim::SimScreenCapture service;
    service.asynchronous = true;
    std::atomic<int> ends{0};
    auto capture = std::make_unique<ScreenControlCapture>(filterOf(320, 200),
                                                          [&ends] { ++ends; }, service);
    capture->start({});
    ASSERT_TRUE(capture->isActive());
    const auto stream = service.streams().back();
    std::atomic<bool> done{false};
    std::thread frames([&] {
      while (!done) stream->deliver();
    });
    std::thread reader([&] {
      while (!done) (void)capture->latestFrame();
    });
    std::thread system([&] { stream->stopWithError(streamError(platform::SCStreamErrorUserStopped)); });
    system.join();
    capture->stop();
    done = true;
    frames.join();
    reader.join();
    EXPECT_FALSE(capture->isActive());
    capture.reset();
    EXPECT_EQ(ends, 1);
  }
}

}  // namespace
}  // namespace velm::windows
