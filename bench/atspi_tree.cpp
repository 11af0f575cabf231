// Reading a real GTK window's accessibility tree on the virtual display (run it under
// scripts/with-desktop): fixture windows of 300 and 1,500 buttons, read
//   - by the tree reader of "get" over the AT-SPI accessibility service (the first 56
//     elements of the window section, each with the reader's attribute set): cold, the
//     first read of a fresh service (its own bus connection, an empty cache) of a window
//     already up and read before; warm, later reads through one service,
//   - by a walk of the whole window through the service reading role, title, enabled and
//     focused states, frame and children of every element,
//   - by a plain synchronous libatspi walk of the same window reading the same (role,
//     name, states, extents, children of every node), for comparison.
// Each reports ms_per_element: the time of one read over the elements it read.
#include <atspi/atspi.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "computer-use/windows/element_numbers.hpp"
#include "computer-use/windows/tree_reader.hpp"
#include "computer-use/windows/window_elements.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/linux/linux_accessibility.hpp"
#include "tests/support/gtk_fixture_process.hpp"

namespace {

using velm::platform::AXElement;
using velm::platform::AXValue;
using velm::platform::LinuxAccessibility;
using velm::testing::GtkFixtureProcess;
using Clock = std::chrono::steady_clock;

// One fixture per size, shown for the whole run.
GtkFixtureProcess* fixture(int elements) {
  static std::map<int, std::unique_ptr<GtkFixtureProcess>> fixtures;
  auto& slot = fixtures[elements];
  if (!slot) {
    GtkFixtureProcess::Options options;
    options.title = "Tree " + std::to_string(elements);
    options.elements = elements;
    options.width = 1200;
    options.height = 900;
    slot = std::make_unique<GtkFixtureProcess>(options);
  }
  return slot->ready() ? slot.get() : nullptr;
}

// The fixture of range(0) buttons; none, and the bench skipped, where it cannot be shown.
GtkFixtureProcess* fixtureFor(benchmark::State& state) {
  GtkFixtureProcess* app = fixture(static_cast<int>(state.range(0)));
  if (app == nullptr || std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no display or fixture: run under scripts/with-desktop");
    return nullptr;
  }
  return app;
}

// The elements one iteration read, and the time of a read over the elements it read.
void countElements(benchmark::State& state, double totalMs, size_t elements) {
  state.counters["elements"] = static_cast<double>(elements) / static_cast<double>(state.iterations());
  state.counters["ms_per_element"] = totalMs / static_cast<double>(std::max<size_t>(1, elements));
}

const LinuxAccessibility& service() {
  static const LinuxAccessibility* ax = new LinuxAccessibility;
  return *ax;
}

AXElement windowOf(const LinuxAccessibility& ax, int32_t pid) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto windows = ax.copyAttributeValue(ax.createApplication(pid), "AXWindows");
    if (windows.succeeded() && windows.value->array() && !windows.value->array()->empty()) {
      return *windows.value->array()->front().element();
    }
    usleep(50000);
  }
  return {};
}


double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

velm::windows::TreeWalk readTree(const LinuxAccessibility& ax, int32_t pid, const AXElement& window) {
  velm::windows::TreeReadServices services{ax, velm::platform::systemClock(), [] {}, {}};
  velm::windows::ElementNumbers numbers;
  velm::windows::WindowElements table(window);
  return velm::windows::walkTree(services, pid, window, numbers, table, std::nullopt, 1 << 20);
}

// One read of the window by the tree reader, timed as the iteration: its milliseconds
// added to `total`, the elements it read to `elements`.
void timedRead(benchmark::State& state, const LinuxAccessibility& ax, int32_t pid, const AXElement& window,
               double& total, size_t& elements) {
  const auto start = Clock::now();
  const auto walk = readTree(ax, pid, window);
  const double ms = msSince(start);
  state.SetIterationTime(ms / 1000.0);
  total += ms;
  elements += walk.refs.size();
  benchmark::DoNotOptimize(walk.tree.data());
}

// The first read of a fresh service (its own bus connection, an empty cache) of a window
// that is already up and was read before: what "get" costs right after "bind".
void BM_GetTreeCold(benchmark::State& state) {
  GtkFixtureProcess* app = fixtureFor(state);
  if (app == nullptr) return;
  // The application makes its accessible objects on first demand: not counted here.
  (void)readTree(service(), app->pid(), windowOf(service(), app->pid()));
  double total = 0;
  double connect = 0;
  size_t elements = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto ax = std::make_unique<LinuxAccessibility>();
    const AXElement window = windowOf(*ax, app->pid());
    connect += msSince(start);
    timedRead(state, *ax, app->pid(), window, total, elements);
  }
  state.counters["bind_ms"] = connect / static_cast<double>(state.iterations());
  countElements(state, total, elements);
}

// Later reads of the same window through one service: back to back (range 1 = 0), or
// 100 ms apart (range 1 = 100), when the application must vouch for what is kept again and
// the kept lists of shown children are checked against where their containers lie.
void BM_GetTree(benchmark::State& state) {
  GtkFixtureProcess* app = fixtureFor(state);
  if (app == nullptr) return;
  const LinuxAccessibility& ax = service();
  const AXElement window = windowOf(ax, app->pid());
  (void)readTree(ax, app->pid(), window);
  double total = 0;
  size_t elements = 0;
  for (auto _ : state) {
    if (state.range(1) > 0) usleep(static_cast<useconds_t>(state.range(1)) * 1000);
    timedRead(state, ax, app->pid(), window, total, elements);
  }
  countElements(state, total, elements);
}

size_t serviceWalk(const LinuxAccessibility& ax, const AXElement& element) {
  size_t count = 1;
  benchmark::DoNotOptimize(ax.copyAttributeValue(element, "AXRole"));
  benchmark::DoNotOptimize(ax.copyAttributeValue(element, "AXTitle"));
  benchmark::DoNotOptimize(ax.copyAttributeValue(element, "AXEnabled"));
  benchmark::DoNotOptimize(ax.copyAttributeValue(element, "AXFocused"));
  benchmark::DoNotOptimize(ax.copyMultipleAttributeValues(element, {"AXPosition", "AXSize"}, 0));
  const auto children = ax.copyAttributeValue(element, "AXChildren");
  if (children.succeeded() && children.value->array()) {
    for (const AXValue& child : *children.value->array()) {
      if (child.element() != nullptr) count += serviceWalk(ax, *child.element());
    }
  }
  return count;
}

void BM_ServiceWalk(benchmark::State& state) {
  GtkFixtureProcess* app = fixtureFor(state);
  if (app == nullptr) return;
  const LinuxAccessibility& ax = service();
  const AXElement window = windowOf(ax, app->pid());
  auto start = Clock::now();
  const size_t cold = serviceWalk(ax, window);
  state.counters["cold_ms_per_element"] = msSince(start) / static_cast<double>(cold);
  double total = 0;
  size_t elements = 0;
  for (auto _ : state) {
    start = Clock::now();
    elements += serviceWalk(ax, window);
    total += msSince(start);
  }
  countElements(state, total, elements);
}

size_t plainWalk(AtspiAccessible* node) {
  size_t count = 1;
  GError* error = nullptr;
  benchmark::DoNotOptimize(atspi_accessible_get_role(node, &error));
  g_clear_error(&error);
  g_free(atspi_accessible_get_name(node, &error));
  g_clear_error(&error);
  if (AtspiStateSet* states = atspi_accessible_get_state_set(node)) g_object_unref(states);
  if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
    g_free(atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error));
    g_clear_error(&error);
    g_object_unref(component);
  }
  const gint children = atspi_accessible_get_child_count(node, &error);
  g_clear_error(&error);
  for (gint i = 0; i < children; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &error);
    g_clear_error(&error);
    if (child == nullptr) continue;
    count += plainWalk(child);
    g_object_unref(child);
  }
  return count;
}

void BM_PlainLibatspiWalk(benchmark::State& state) {
  GtkFixtureProcess* app = fixtureFor(state);
  if (app == nullptr) return;
  atspi_init();
  AtspiAccessible* window = nullptr;
  for (int attempt = 0; attempt < 100 && window == nullptr; ++attempt) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const gint count = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < count && window == nullptr; ++i) {
      AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
      if (application == nullptr) continue;
      if (atspi_accessible_get_process_id(application, nullptr) == static_cast<guint>(app->pid()) &&
          atspi_accessible_get_child_count(application, nullptr) > 0) {
        window = atspi_accessible_get_child_at_index(application, 0, nullptr);
      }
      g_object_unref(application);
    }
    g_object_unref(desktop);
    if (window == nullptr) usleep(50000);
  }
  if (window == nullptr) {
    state.SkipWithError("the fixture is not on the accessibility bus");
    return;
  }
  double total = 0;
  size_t elements = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    elements += plainWalk(window);
    total += msSince(start);
  }
  g_object_unref(window);
  countElements(state, total, elements);
}

BENCHMARK(BM_GetTreeCold)->Arg(300)->Arg(1500)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_GetTree)
    ->Args({300, 0})
    ->Args({1500, 0})
    ->Args({300, 100})
    ->Args({1500, 100})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);
BENCHMARK(BM_ServiceWalk)->Arg(300)->Arg(1500)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainLibatspiWalk)->Arg(300)->Arg(1500)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
