// Capturing a 1568 x 1000 fixture window on the virtual display (run it under
// scripts/with-desktop) by each path the display offers (XComposite, XShm of the root,
// XGetImage of the window), beside a plain XGetImage of the same area of the root.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/linux/x11_screen_capture.hpp"
#include "tests/support/gtk_fixture_process.hpp"

namespace {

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

BENCHMARK(BM_CapturePath)
    ->Arg(static_cast<int>(X11ScreenCapture::Path::composite))
    ->Arg(static_cast<int>(X11ScreenCapture::Path::sharedMemory))
    ->Arg(static_cast<int>(X11ScreenCapture::Path::getImage))
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainXGetImage)->Unit(benchmark::kMillisecond);

}  // namespace
