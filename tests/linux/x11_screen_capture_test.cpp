#include "platform/linux/x11_screen_capture.hpp"

#include <gtest/gtest.h>
// After GoogleTest: Xlib defines None.
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/linux/linux_accessibility.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "tests/linux/x11_scene.hpp"
#include "tests/support/gtk_fixture_process.hpp"

namespace velm::platform {
namespace {

using testing::GtkFixtureProcess;

// A value handed over from the service's queue.
template <class T>
class Handover {
 public:
  void put(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    ready_.notify_all();
  }
  std::optional<T> take(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, limit, [this] { return value_.has_value(); });
    auto value = std::move(value_);
    value_.reset();
    return value;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
};

class X11ScreenCaptureTest : public testing::X11Scene {
 protected:
  // The screen's pixels at `rect`, grabbed from the root as a person would.
  Image rootGrab(const Rect& rect) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), static_cast<int>(rect.x),
                              static_cast<int>(rect.y), static_cast<unsigned>(rect.width),
                              static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
    Image result = Image::filled(static_cast<int>(rect.width), static_cast<int>(rect.height), 0);
    auto bytes = std::make_shared<std::vector<uint8_t>>(*result.data);
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        uint8_t* out = bytes->data() + (static_cast<size_t>(y) * image->width + x) * 4;
        out[0] = pixel & 0xff;
        out[1] = (pixel >> 8) & 0xff;
        out[2] = (pixel >> 16) & 0xff;
        out[3] = 0xff;
      }
    }
    XDestroyImage(image);
    result.data = bytes;
    return result;
  }

  static bool samePixels(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int y = 0; y < a.height; ++y) {
      const uint8_t* rowA = a.data->data() + y * a.bytesPerRow;
      const uint8_t* rowB = b.data->data() + y * b.bytesPerRow;
      for (int x = 0; x < a.width; ++x) {
        if (std::memcmp(rowA + x * 4, rowB + x * 4, 3) != 0) return false;
      }
    }
    return true;
  }

  std::optional<ShareableWindow> shareable(X11ScreenCapture& capture, uint32_t window) {
    Handover<ShareableContent> content;
    capture.getShareableContent(true, true, [&](std::optional<ShareableContent> c, auto) {
      content.put(c.value_or(ShareableContent{}));
    });
    const auto listed = content.take();
    if (!listed) return std::nullopt;
    for (const ShareableWindow& w : listed->windows) {
      if (w.windowID == window) return w;
    }
    return std::nullopt;
  }
};

// Every path the display offers sees the window's own pixels, which are what the screen
// shows there while nothing covers it.
TEST_F(X11ScreenCaptureTest, EveryPathGrabsTheWindowsPixels) {
  GtkFixtureProcess fixture({"Capture Fixture", 200, 150, 400, 300});
  ASSERT_TRUE(fixture.ready());
  ::usleep(300000);  // drawn
  const Image screen = rootGrab({200, 150, 400, 300});
  const auto paths = X11ScreenCapture().availablePaths();
  ASSERT_FALSE(paths.empty());
  for (const auto path : paths) {
    X11ScreenCapture capture(path);
    std::optional<Image> image = capture.grab(static_cast<uint32_t>(fixture.window()));
    ASSERT_TRUE(image) << static_cast<int>(path);
    EXPECT_EQ(image->width, 400);
    EXPECT_EQ(image->height, 300);
    EXPECT_TRUE(samePixels(*image, screen)) << static_cast<int>(path);
  }
}

// One service grabs window after window by each path: a small one, a larger one (more
// pixels than the last grab held), one partly off the screen, and the first again after
// it was repainted. Each grab has the pixels the window shows then, never an earlier
// grab's; off the screen only XComposite sees the window, the others have black there.
TEST_F(X11ScreenCaptureTest, SuccessiveGrabsHaveEachWindowsPixelsOfTheMoment) {
  const auto paint = [this](Window window, unsigned long rgb) {
    XSetWindowBackground(display_, window, rgb);
    XClearWindow(display_, window);
    XSync(display_, False);
    ::usleep(50000);
  };
  // Whether every pixel of columns [from, to) is `rgb`.
  const auto all = [](const Image& image, uint32_t rgb, int from, int to) {
    for (int y = 0; y < image.height; ++y) {
      for (int x = from; x < to; ++x) {
        uint32_t pixel = 0;
        std::memcpy(&pixel, image.data->data() + y * image.bytesPerRow + x * 4, 4);
        if ((pixel & 0xffffffu) != rgb) return false;
      }
    }
    return true;
  };
  const auto paths = X11ScreenCapture().availablePaths();
  for (const auto path : paths) {
    SCOPED_TRACE(static_cast<int>(path));
    X11ScreenCapture capture(path);
    testing::WindowSpec spec;
    spec.overrideRedirect = true;
    spec.bounds = {50, 60, 120, 80};
    const Window small = create(spec);
    spec.bounds = {300, 200, 500, 400};
    const Window large = create(spec);
    spec.bounds = {-30, 700, 100, 60};
    const Window offScreen = create(spec);
    paint(small, 0x3366cc);
    paint(large, 0xcc6633);
    paint(offScreen, 0x884422);

    auto image = capture.grab(static_cast<uint32_t>(small));
    ASSERT_TRUE(image);
    EXPECT_TRUE(all(*image, 0x3366cc, 0, 120));
    EXPECT_TRUE(samePixels(*image, rootGrab({50, 60, 120, 80})));
    image = capture.grab(static_cast<uint32_t>(large));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 500);
    EXPECT_TRUE(all(*image, 0xcc6633, 0, 500));
    image = capture.grab(static_cast<uint32_t>(offScreen));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 100);
    EXPECT_TRUE(all(*image, 0x884422, 30, 100));
    EXPECT_TRUE(all(*image, path == X11ScreenCapture::Path::composite ? 0x884422 : 0, 0, 30));
    paint(small, 0x22aa44);
    image = capture.grab(static_cast<uint32_t>(small));
    ASSERT_TRUE(image);
    EXPECT_TRUE(all(*image, 0x22aa44, 0, 120));
    for (const Window window : {small, large, offScreen}) destroy(window);
  }
}

// Through XComposite a covered window still shows its own pixels.
TEST_F(X11ScreenCaptureTest, CompositeSeesACoveredWindowsOwnPixels) {
  GtkFixtureProcess fixture({"Covered Fixture", 300, 200, 400, 300});
  ASSERT_TRUE(fixture.ready());
  ::usleep(300000);
  const Image uncovered = rootGrab({300, 200, 400, 300});
  const auto paths = X11ScreenCapture().availablePaths();
  if (std::find(paths.begin(), paths.end(), X11ScreenCapture::Path::composite) == paths.end()) {
    GTEST_SKIP() << "the display has no XComposite";
  }
  X11ScreenCapture capture(X11ScreenCapture::Path::composite);
  ASSERT_TRUE(capture.grab(static_cast<uint32_t>(fixture.window())));
  testing::WindowSpec cover;
  cover.bounds = {350, 250, 200, 150};
  cover.overrideRedirect = true;
  create(cover);
  ASSERT_FALSE(samePixels(rootGrab({300, 200, 400, 300}), uncovered));
  const auto image = capture.grab(static_cast<uint32_t>(fixture.window()));
  ASSERT_TRUE(image);
  EXPECT_TRUE(samePixels(*image, uncovered));
}

// The row, the accessibility window and the shareable window name one rectangle.
TEST_F(X11ScreenCaptureTest, RowAccessibilityAndCaptureFramesAgree) {
  GtkFixtureProcess fixture({"Frames Fixture", 123, 87, 500, 321});
  ASSERT_TRUE(fixture.ready());
  X11ScreenCapture capture;
  const auto window = shareable(capture, static_cast<uint32_t>(fixture.window()));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->frame, (Rect{123, 87, 500, 321}));
  EXPECT_EQ(window->owningApplicationProcessID, fixture.pid());
  EXPECT_EQ(window->title, "Frames Fixture");
  EXPECT_TRUE(window->isOnScreen);

  LinuxDesktop desktop;
  const auto rows = desktop.windowList(0, 0);
  ASSERT_TRUE(rows);
  const RowDictionary* rowBounds = nullptr;
  for (const WindowListRow& row : *rows) {
    if (uint32Field(row, kCGWindowNumber) == fixture.window()) {
      rowBounds = dictionaryField(row, kCGWindowBounds);
    }
  }
  ASSERT_NE(rowBounds, nullptr);
  EXPECT_EQ(*rowBounds, boundsDictionary(window->frame));

  LinuxAccessibility ax;
  std::optional<Rect> axFrame;
  for (int attempt = 0; attempt < 100 && !axFrame; ++attempt) {
    const auto windows = ax.copyAttributeValue(ax.createApplication(fixture.pid()), "AXWindows");
    if (windows.succeeded() && !windows.value->array()->empty()) {
      const auto frame = ax.copyAttributeValue(*windows.value->array()->front().element(), "AXFrame");
      if (frame.succeeded()) axFrame = frame.value->rect();
    }
    if (!axFrame) ::usleep(50000);
  }
  EXPECT_EQ(axFrame, window->frame);
}

TEST_F(X11ScreenCaptureTest, ScreenshotIsScaledToTheConfiguredSize) {
  GtkFixtureProcess fixture({"Scaled Fixture", 40, 40, 400, 300});
  ASSERT_TRUE(fixture.ready());
  X11ScreenCapture capture;
  const auto window = shareable(capture, static_cast<uint32_t>(fixture.window()));
  ASSERT_TRUE(window);
  const ContentFilter filter = capture.desktopIndependentWindow(*window);
  EXPECT_EQ(filter.contentRect, (Rect{0, 0, 400, 300}));
  StreamConfiguration configuration;
  configuration.width = 200;
  configuration.height = 150;
  Handover<std::optional<Image>> shot;
  capture.captureImage(filter, configuration, [&](std::optional<Image> image, auto) { shot.put(image); });
  const auto image = shot.take();
  ASSERT_TRUE(image && *image);
  EXPECT_EQ((*image)->width, 200);
  EXPECT_EQ((*image)->height, 150);

  // A window that is gone cannot be captured.
  ShareableWindow gone = *window;
  gone.windowID = 0x7ffffff;
  capture.captureImage(capture.desktopIndependentWindow(gone), configuration,
                       [&](std::optional<Image> image, auto) { shot.put(image); });
  const auto none = shot.take();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

class RecordingOutput final : public StreamOutput {
 public:
  void didOutputSampleBuffer(const SampleBuffer& sample, StreamOutputType) override {
    if (sample.imageBuffer) frames.put(sample.imageBuffer->width);
  }
  void didStopWithError(const CaptureError& error) override { stops.put(error); }
  Handover<int> frames;
  Handover<CaptureError> stops;
};

TEST_F(X11ScreenCaptureTest, StreamDeliversFramesUntilItsWindowGoes) {
  auto fixture = std::make_unique<GtkFixtureProcess>(GtkFixtureProcess::Options{"Stream Fixture", 60, 60, 320, 240});
  ASSERT_TRUE(fixture->ready());
  X11ScreenCapture capture;
  const auto window = shareable(capture, static_cast<uint32_t>(fixture->window()));
  ASSERT_TRUE(window);
  StreamConfiguration configuration;
  configuration.width = 160;
  configuration.height = 120;
  configuration.minimumFrameInterval = 0.1;
  auto output = std::make_shared<RecordingOutput>();
  auto stream = capture.makeStream(capture.desktopIndependentWindow(*window), configuration, output);
  ASSERT_FALSE(stream->addStreamOutput(output, StreamOutputType::screen, Queue::serial("test.frames")));
  EXPECT_TRUE(stream->addStreamOutput(output, StreamOutputType::audio, Queue::serial("test.audio")));
  Handover<std::optional<CaptureError>> started;
  stream->startCapture([&](std::optional<CaptureError> error) { started.put(error); });
  const auto start = started.take();
  ASSERT_TRUE(start);
  EXPECT_FALSE(*start);
  EXPECT_EQ(output->frames.take(), 160);
  EXPECT_EQ(output->frames.take(), 160);
  fixture.reset();
  const auto stop = output->stops.take();
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->code, SCStreamErrorNoCaptureSource);
  Handover<bool> stopped;
  stream->stopCapture([&](auto) { stopped.put(true); });
  EXPECT_TRUE(stopped.take());
}

}  // namespace
}  // namespace velm::platform
