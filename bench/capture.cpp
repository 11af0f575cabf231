// Capturing a 1568 x 1000 fixture window on the virtual display (run it under
// scripts/with-desktop) by each path the display offers (XComposite, XShm of the root,
// XGetImage of the window), beside a plain XGetImage of the same area of the root; and a
// whole screenshot as the window worker takes one: the service's single image at the
// window's size (or shrunk to 1568 across for a window that fills the display), then its
// PNG. Times are wall clock; "CPU" is this process's, all its
// threads (the X server's is not in it). The "bytes" counter is the PNG size.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>

#include "platform/linux/x11_screen_capture.hpp"
#include "tests/support/gtk_fixture_process.hpp"

namespace {

using velm::platform::Image;
using velm::platform::X11ScreenCapture;
using velm::testing::GtkFixtureProcess;

constexpr int width = 1568;
constexpr int height = 1000;
constexpr int left = 20;
constexpr int top = 30;

GtkFixtureProcess* fixture() {
  static std::unique_ptr<GtkFixtureProcess> shown;
  if (!shown) {
    GtkFixtureProcess::Options options;
    options.title = "Capture 1568x1000";
    options.x = left;
    options.y = top;
    options.width = width;
    options.height = height;
    shown = std::make_unique<GtkFixtureProcess>(options);
    usleep(300000);
  }
  return shown->ready() ? shown.get() : nullptr;
}

void BM_CapturePath(benchmark::State& state) {
  GtkFixtureProcess* app = std::getenv("DISPLAY") != nullptr ? fixture() : nullptr;
  if (app == nullptr) {
    state.SkipWithError("no display or fixture: run under scripts/with-desktop");
    return;
  }
  const auto path = static_cast<X11ScreenCapture::Path>(state.range(0));
  X11ScreenCapture capture(path);
  const auto paths = capture.availablePaths();
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) {
    state.SkipWithError("the display does not offer this path");
    return;
  }
  const auto window = static_cast<uint32_t>(app->window());
  if (!capture.grab(window)) {  // the first capture through XComposite redirects the window
    state.SkipWithError("the window could not be captured");
    return;
  }
  for (auto _ : state) {
    auto image = capture.grab(window);
    if (!image) {
      state.SkipWithError("capture failed");
      return;
    }
    benchmark::DoNotOptimize(image->data->data());
  }
  state.SetLabel(path == X11ScreenCapture::Path::composite      ? "XComposite"
                 : path == X11ScreenCapture::Path::sharedMemory ? "XShm of the root"
                                                                : "XGetImage of the window");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height * 4);
}

void BM_PlainXGetImage(benchmark::State& state) {
  GtkFixtureProcess* app = std::getenv("DISPLAY") != nullptr ? fixture() : nullptr;
  Display* display = app != nullptr ? XOpenDisplay(nullptr) : nullptr;
  if (display == nullptr) {
    state.SkipWithError("no display or fixture: run under scripts/with-desktop");
    return;
  }
  for (auto _ : state) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), left, top, width, height,
                              AllPlanes, ZPixmap);
    benchmark::DoNotOptimize(image);
    if (image != nullptr) XDestroyImage(image);
  }
  XCloseDisplay(display);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width * height * 4);
}

// A window that fills the virtual display (1920 x 1080), shown only for the last bench,
// over the others.
GtkFixtureProcess* fullScreenFixture() {
  static std::unique_ptr<GtkFixtureProcess> shown;
  if (!shown) {
    GtkFixtureProcess::Options options;
    options.title = "Capture 1920x1080";
    options.x = 0;
    options.y = 0;
    options.width = 1920;
    options.height = 1080;
    shown = std::make_unique<GtkFixtureProcess>(options);
    usleep(300000);
  }
  return shown->ready() ? shown.get() : nullptr;
}

// The screenshot of a window of `frame`'s size at `outWidth` x `outHeight`.
std::optional<Image> screenshot(X11ScreenCapture& capture, uint32_t window, velm::platform::Rect frame,
                                int outWidth, int outHeight) {
  velm::platform::ShareableWindow shared;
  shared.windowID = window;
  shared.frame = frame;
  velm::platform::StreamConfiguration configuration;
  configuration.width = outWidth;
  configuration.height = outHeight;
  configuration.showsCursor = false;
  configuration.ignoreShadowsSingleWindow = true;
  configuration.includeChildWindows = true;
  std::promise<std::optional<Image>> answer;
  capture.captureImage(capture.desktopIndependentWindow(shared), configuration,
                       [&answer](std::optional<Image> image, auto) { answer.set_value(std::move(image)); });
  return answer.get_future().get();
}

// A screenshot of a window of `frame`'s size at `outWidth` x `outHeight`, then its PNG.
void screenshotAndPng(benchmark::State& state, GtkFixtureProcess* app, velm::platform::Rect frame,
                      int outWidth, int outHeight) {
  if (app == nullptr) {
    state.SkipWithError("no display or fixture: run under scripts/with-desktop");
    return;
  }
  X11ScreenCapture capture;
  const auto window = static_cast<uint32_t>(app->window());
  if (!capture.grab(window)) {
    state.SkipWithError("the window could not be captured");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    auto image = screenshot(capture, window, frame, outWidth, outHeight);
    auto png = image ? velm::platform::systemImages().png(*image) : std::nullopt;
    if (!png) {
      state.SkipWithError("capture or encoding failed");
      return;
    }
    bytes = png->size();
    benchmark::DoNotOptimize(png);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_ScreenshotAndPng(benchmark::State& state) {
  screenshotAndPng(state, std::getenv("DISPLAY") != nullptr ? fixture() : nullptr, {left, top, width, height},
                   width, height);
}
// Shrunk to the screenshot's 1568 pixels across on the way.
void BM_FullScreenScreenshotAndPng(benchmark::State& state) {
  screenshotAndPng(state, std::getenv("DISPLAY") != nullptr ? fullScreenFixture() : nullptr, {0, 0, 1920, 1080},
                   1568, 882);
}

BENCHMARK(BM_CapturePath)
    ->Arg(static_cast<int>(X11ScreenCapture::Path::composite))
    ->Arg(static_cast<int>(X11ScreenCapture::Path::sharedMemory))
    ->Arg(static_cast<int>(X11ScreenCapture::Path::getImage))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainXGetImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenshotAndPng)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_FullScreenScreenshotAndPng)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
