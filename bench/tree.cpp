// Reading a simulated window of 1,000 and 5,000 elements. "get" is the whole path of a host's
// "get": the request routed on the window worker, the window binding selected and validated,
// the window found again, the tree read and the reply frame written. "walk" is the tree read
// alone. A read numbers at most 96 elements, so the figure that matters is the cost per
// numbered element ("per_element", CPU time): on a real desktop everything beyond it is the
// accessibility bus.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "computer-use/desktop/desktop_access.hpp"
#include "computer-use/link/wire.hpp"
#include "computer-use/link/wire_request.hpp"
#include "computer-use/windows/tree_reader.hpp"
#include "computer-use/windows/windows.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/dispatch/manual_clock.hpp"
#include "platform/json.hpp"
#include "tests/sim/sim_accessibility.hpp"
#include "tests/sim/sim_desktop.hpp"
#include "tests/sim/sim_images.hpp"
#include "tests/sim/sim_screen_capture.hpp"
#include "tests/windows/capture_waits_fixture.hpp"

namespace {

using velm::platform::AXElement;
using velm::platform::Json;

// The simulated desktop's Notes (pid 501), whose row #11 lies at 100,100 800x600.
constexpr int32_t pid = 501;
constexpr uint32_t windowNumber = 11;

// Notes' window "Shopping" holding `count` elements: the window, then rows of labelled
// controls in groups of ten, as a form or a table shows them, each reporting the window as
// its "AXWindow".
void fillWindow(velm::sim::SimAccessibility& ax, const AXElement& window, int count) {
  const AXElement app = ax.application(pid);
  ax.set(app, "AXRole", "AXApplication");
  ax.set(app, "AXFocusedWindow", window);
  ax.set(app, "AXMainWindow", window);
  ax.set(window, "AXWindow", window);
  std::vector<AXElement> groups;
  int inGroup = 10;
  for (int made = 1; made < count; ++made) {
    if (inGroup == 10) {
      inGroup = 0;
      groups.push_back(ax.addChild(window, {{"AXRole", "AXGroup"}, {"AXWindow", window},
                                            {"AXDescription", "row " + std::to_string(made)}}));
      continue;
    }
    ++inGroup;
    const AXElement control = ax.addChild(groups.back(), {{"AXRole", "AXTextField"},
                                                          {"AXWindow", window},
                                                          {"AXTitle", "Quantity"},
                                                          {"AXValue", std::to_string(made)},
                                                          {"AXEnabled", true}});
    ax.setActions(control, {"AXConfirm", "AXShowMenu"});
    ax.setSettable(control, "AXValue", true);
  }
}

// The window worker over the simulated desktop with Notes bound, answering on the calling
// thread (the benchmark runs inside the worker queue's sync).
struct Desktop {
  velm::platform::ManualClock clock;
  velm::sim::SimDesktop sim;
  velm::sim::SimAccessibility ax;
  velm::sim::SimScreenCapture capture;
  velm::sim::SimImages images;
  std::shared_ptr<velm::platform::Queue> worker =
      velm::platform::Queue::serial("velm.computer-use.window");
  std::shared_ptr<velm::link::DesktopAccess> access;
  std::shared_ptr<velm::windows::Windows> windows;
  AXElement window = ax.addWindow(pid, {100, 100, 800, 600}, "Shopping");
  std::string binding;

  explicit Desktop(int count) {
    fillWindow(ax, window, count);
    ax.setLogging(false);
    velm::platform::ShareableWindow shareable;
    shareable.windowID = windowNumber;
    shareable.owningApplicationProcessID = pid;
    shareable.isOnScreen = true;
    shareable.frame = {100, 100, 800, 600};
    capture.setWindows({shareable});
    access = std::make_shared<velm::link::DesktopAccess>(velm::link::DesktopAccess::Environment{
        sim.desktop(), sim.processes, [] { return true; }, [] { return true; }});
    velm::windows::WindowsServices services{
        .desktop = sim.desktop(),
        .accessibility = ax,
        .processes = sim.processes,
        .clock = clock,
        .screenCapturePreflight = [] { return true; },
        .canonicalPath = [](const std::string& path) { return std::optional<std::string>(path); },
        .watchExit = [](int32_t, velm::platform::Queue&, velm::platform::Work) {
          return std::shared_ptr<velm::platform::ProcessExitSource>();
        },
        .ownPid = 4000,
        .screenCapture = &capture,
        .images = &images,
        .waits = velm::tests::manualWaits(clock),
        .captureControlQueue = std::make_shared<velm::tests::InlineQueue>(),
    };
    windows = velm::windows::Windows::make(worker, access, [] {}, std::move(services),
                                           [] { return true; });
    const Json bound = send({{"method", "bind"},
                             {"params", {{"bundleId", "com.apple.Notes"}, {"windows", Json::array()}}}});
    binding = bound["result"].value("binding", "");
  }
  ~Desktop() {
    worker->sync([this] { windows.reset(); });
  }

  // A request as the hub sends it, answered on the worker queue; the reply's JSON.
  Json send(Json request) {
    request["v"] = 1;
    request["id"] = "r";
    request["owner"] = "1";
    std::string frame;
    worker->sync([&] {
      frame = windows->respond(velm::link::Wire::request(velm::platform::writeJson(request)),
                               std::nullopt, {}).bytes();
    });
    const uint32_t json = velm::link::Wire::integer(std::string_view(frame).substr(0, 4));
    return velm::platform::parseJson(std::string_view(frame).substr(8, json));
  }
};

// Element lines of a tree text (section lines have no number).
size_t numberedLines(const std::string& tree) {
  size_t count = 0;
  size_t start = 0;
  while (start <= tree.size()) {
    size_t end = tree.find('\n', start);
    if (end == std::string::npos) end = tree.size();
    const size_t first = tree.find_first_not_of(' ', start);
    if (first < end && tree[first] >= '0' && tree[first] <= '9') ++count;
    start = end + 1;
  }
  return count;
}

void perElement(benchmark::State& state, size_t numbered) {
  state.counters["numbered"] = static_cast<double>(numbered);
  state.counters["per_element"] = benchmark::Counter(
      static_cast<double>(numbered),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void get(benchmark::State& state) {
  Desktop desktop(static_cast<int>(state.range(0)));
  const Json request = {{"v", 1}, {"id", "g"}, {"owner", "1"}, {"method", "get"},
                        {"params", {{"binding", desktop.binding}, {"window", windowNumber}}}};
  const Json first = desktop.send(request);
  if (first.value("ok", false) != true) {
    std::cerr << "get failed: " << first.dump() << "\n";
    std::abort();
  }
  const size_t numbered = numberedLines(first["result"]["tree"].get<std::string>());
  const velm::link::Request decoded = velm::link::Wire::request(velm::platform::writeJson(request));
  // On the worker queue, so the CPU time measured is the worker's.
  desktop.worker->sync([&] {
    for (auto _ : state) {
      velm::link::Wire::Frame reply = desktop.windows->respond(decoded, std::nullopt, {});
      benchmark::DoNotOptimize(reply);
    }
  });
  perElement(state, numbered);
}
BENCHMARK(get)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

void walk(benchmark::State& state) {
  velm::sim::SimAccessibility ax;
  const AXElement window = ax.addWindow(pid, {100, 100, 800, 600}, "Shopping");
  fillWindow(ax, window, static_cast<int>(state.range(0)));
  ax.setLogging(false);
  velm::windows::ElementNumbers numbers;
  velm::windows::WindowElements table(window);
  const velm::windows::TreeReadServices services{ax, velm::platform::systemClock(), [] {}, {},
                                                  std::numeric_limits<double>::infinity(),
                                                  "request_timeout"};
  size_t numbered = 0;
  for (auto _ : state) {
    velm::windows::TreeWalk read =
        velm::windows::walkTree(services, pid, window, numbers, table, std::nullopt, 188416);
    numbered = read.refs.size();
    benchmark::DoNotOptimize(read.tree.data());
  }
  perElement(state, numbered);
}
BENCHMARK(walk)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
