// Reading the on-screen window list (run it under scripts/with-desktop) when window
// manager frames hold the windows: ten top-levels made as Openbox makes its frames, each
// holding 55 small windows of its own and, topmost, the application's window with WM_STATE,
// its pid and a title. Times are wall clock, the X server's round trips included.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <vector>

#include "computer-use/windows/windows_on_screen.hpp"
#include "platform/linux/linux_desktop.hpp"

namespace {

constexpr int frames = 10;
constexpr int decorationWindows = 55;

class FramedScene {
 public:
  FramedScene() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    const Window root = DefaultRootWindow(display_);
    const Atom wmState = XInternAtom(display_, "WM_STATE", False);
    const Atom netWmPid = XInternAtom(display_, "_NET_WM_PID", False);
    const long state[2] = {1, 0};
    const long pid = ::getpid();
    for (int i = 0; i < frames; ++i) {
      const Window frame = XCreateSimpleWindow(display_, root, 40 + 60 * i, 40 + 40 * i, 400, 300, 0, 0, 0);
      for (int part = 0; part < decorationWindows; ++part) {
        XMapWindow(display_, XCreateSimpleWindow(display_, frame, part, 0, 1, 1, 0, 0, 0));
      }
      const Window client = XCreateSimpleWindow(display_, frame, 1, 20, 398, 279, 0, 0, 0);
      XChangeProperty(display_, client, wmState, wmState, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(state), 2);
      XChangeProperty(display_, client, netWmPid, XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&pid), 1);
      XStoreName(display_, client, "Framed");
      XMapWindow(display_, client);
      XMapRaised(display_, frame);
    }
    XSync(display_, False);
  }
  ~FramedScene() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ready() const { return display_ != nullptr; }

 private:
  Display* display_;
};

void BM_OnScreenListOfFramedWindows(benchmark::State& state) {
  static FramedScene scene;
  if (!scene.ready()) {
    state.SkipWithError("no X display");
    return;
  }
  velm::platform::LinuxDesktop desktop;
  for (auto _ : state) {
    auto rows = velm::windows::onScreen(desktop);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_OnScreenListOfFramedWindows)->Unit(benchmark::kMillisecond);

}  // namespace
