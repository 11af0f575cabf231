// Screenshots and settle samples of a window binding, over the simulated desktop and a
// scripted capture service.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "tests/support/failure_code.hpp"
#include "tests/windows/windows_scene.hpp"

namespace velm::windows {
namespace {

using namespace std::chrono_literals;
using scene::WindowsScene;

class WindowsCaptureTest : public ::testing::Test {
 protected:
  WindowsCaptureTest() {
    const std::string notes = scene.bind("com.apple.Notes");
    id = scene.onWorker([&] { return scene.windows->select(11, *scene.windows->apps.at(notes)); });
  }
  // The screenshot's size, or the failure's code.
  std::string screenshot() {
    return scene.onWorker([&]() -> std::string {
      try {
        const auto image = scene.windows->capture(scene.windows->bindings.current(id));
        return std::to_string(image.width()) + "x" + std::to_string(image.height());
      } catch (const link::Failure& failure) {
        return failure.code;
      }
    });
  }
  std::optional<std::vector<uint8_t>> sample(double until = std::numeric_limits<double>::infinity()) {
    return scene.onWorker(
        [&] { return scene.windows->settleSample(scene.windows->bindings.current(id), until); });
  }

  WindowsScene scene;
  std::string id;
};

TEST_F(WindowsCaptureTest, AScreenshotIsThePngOfTheWindowAtTheDisplaysDensity) {
  ASSERT_EQ(id.size(), 36u) << id;
  EXPECT_EQ(screenshot(), "800x600");
  scene.capture.setPointPixelScale(2);
  EXPECT_EQ(screenshot(), "1568x1176");
  const auto configuration = scene.capture.lastImageConfiguration();
  ASSERT_TRUE(configuration);
  EXPECT_FALSE(configuration->showsCursor);
  EXPECT_TRUE(configuration->ignoreShadowsSingleWindow);
  // A fresh filter for each screenshot: two content requests for two screenshots.
  EXPECT_EQ(scene.capture.contentRequests(), 3);  // the binding's and the screenshots'
}

TEST_F(WindowsCaptureTest, ScreenshotFailuresByCause) {
  struct Case {
    const char* name;
    std::function<void(WindowsScene&)> arrange;
    std::string code;
    bool imageAsked;
  };
  const std::vector<Case> cases = {
      {"no Screen Recording", [](auto& s) { s.probes.canCapture = false; },
       "screen_recording_permission_required", false},
      {"an unusable scale", [](auto& s) { s.capture.setPointPixelScale(0); }, "capture_limit",
       false},
      {"the window gone from the shareable windows", [](auto& s) { s.capture.setWindows({}); },
       "window_unavailable", false},
      {"a refused screenshot", [](auto& s) { s.capture.setImageAnswer(sim::SimAnswer::error); },
       "capture_failed", true},
      {"an image larger than asked",
       [](auto& s) { s.capture.setImageSize(std::pair{1569, 600}); }, "capture_limit", true},
      {"an image that cannot be encoded", [](auto& s) { s.images.failEncoding = true; },
       "capture_failed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene.probes.canCapture = true;
    scene.capture.setPointPixelScale(1);
    scene.shareScene();
    scene.capture.setImageAnswer(sim::SimAnswer::value);
    scene.capture.setImageSize(std::nullopt);
    scene.images.failEncoding = false;
    const int asked = scene.capture.imageRequests();
    c.arrange(scene);
    EXPECT_EQ(screenshot(), c.code);
    EXPECT_EQ(scene.capture.imageRequests() > asked, c.imageAsked);
  }
}

TEST_F(WindowsCaptureTest, AScreenshotThatNeverComesFailsAtThreeSecondsOrTheDeadline) {
  scene.capture.setImageAnswer(sim::SimAnswer::never);
  auto begun = scene.clock.now();
  EXPECT_EQ(screenshot(), "capture_failed");
  EXPECT_EQ(scene.clock.now() - begun, 3s);

  const std::string code = scene.onWorker([&]() -> std::string {
    scene.windows->requestDeadline = scene.windows->uptime() + 1;
    begun = scene.clock.now();
    try {
      (void)scene.windows->capture(scene.windows->bindings.current(id));
    } catch (const link::Failure& failure) {
      return failure.code;
    }
    return "";
  });
  EXPECT_EQ(code, "request_timeout");
  EXPECT_EQ(scene.clock.now() - begun, 1s);
  scene.capture.answerHeld();
}

TEST_F(WindowsCaptureTest, SettleSamplesAreTinyRawImagesOrNothing) {
  scene.capture.setImageColour(0xff010203);
  const auto first = sample();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 48u * 32u * 4u);
  EXPECT_EQ(sample(), first);
  scene.capture.setImageColour(0xff010204);
  EXPECT_NE(sample(), first);

  scene.capture.setImageHasData(false);
  EXPECT_EQ(sample(), std::nullopt);
  scene.capture.setImageHasData(true);
  scene.capture.setImageAnswer(sim::SimAnswer::error);
  EXPECT_EQ(sample(), std::nullopt);

  // Waiting for a sample ends at `until` without failing, and past the request deadline
  // with the timeout code.
  scene.capture.setImageAnswer(sim::SimAnswer::never);
  const double until = scene.onWorker([&] { return scene.windows->uptime() + 0.2; });
  EXPECT_EQ(sample(until), std::nullopt);
  const std::string code = scene.onWorker([&]() -> std::string {
    scene.windows->requestDeadline = scene.windows->uptime() + 0.1;
    scene.windows->timeoutCode = "action_outcome_unknown";
    try {
      (void)scene.windows->settleSample(scene.windows->bindings.current(id),
                                        std::numeric_limits<double>::infinity());
    } catch (const link::Failure& failure) {
      return failure.code;
    }
    return "";
  });
  EXPECT_EQ(code, "action_outcome_unknown");
  scene.capture.answerHeld();
}

}  // namespace
}  // namespace velm::windows
