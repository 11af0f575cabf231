// Reading the tree of a simulated window of 1,000 and 5,000 elements. The read numbers at
// most 96 elements, so the figure that matters is the cost per numbered element
// ("per_element"): on a real desktop everything beyond it is the accessibility bus.
#include <benchmark/benchmark.h>

#include <limits>
#include <string>
#include <vector>

#include "computer-use/windows/tree_reader.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "tests/sim/sim_accessibility.hpp"

namespace {

using velm::platform::AXElement;
using velm::platform::AXValue;

constexpr int32_t pid = 501;

// A window of `count` elements: rows of labelled controls in groups of ten, as a form or a
// table shows them, each reporting the window as its "AXWindow".
struct Window {
  velm::sim::SimAccessibility ax;
  AXElement app = ax.application(pid);
  AXElement window = ax.addWindow(pid, {0, 0, 1200, 900}, "Orders");

  explicit Window(int count) {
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
};

void readWindow(benchmark::State& state) {
  Window scene(static_cast<int>(state.range(0)));
  scene.ax.setLogging(false);
  velm::windows::ElementNumbers numbers;
  velm::windows::WindowElements table(scene.window);
  const velm::windows::TreeReadServices services{scene.ax, velm::platform::systemClock(), [] {}, {},
                                                  std::numeric_limits<double>::infinity(),
                                                  "request_timeout"};
  size_t numbered = 0;
  for (auto _ : state) {
    velm::windows::TreeWalk walk =
        velm::windows::walkTree(services, pid, scene.window, numbers, table, std::nullopt, 188416);
    numbered = walk.refs.size();
    benchmark::DoNotOptimize(walk.tree.data());
  }
  state.counters["numbered"] = static_cast<double>(numbered);
  state.counters["per_element"] = benchmark::Counter(
      static_cast<double>(numbered), benchmark::Counter::kIsIterationInvariantRate |
                                         benchmark::Counter::kInvert);
}
BENCHMARK(readWindow)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
