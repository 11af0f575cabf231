// Events posted per second through the Linux XTest service, beside bare XTest calls of the
// same events in the same run: a pointer click (move, press, release) and a key stroke,
// aimed at the root window's top-left corner, where nothing listens. Needs a display
// (scripts/with-desktop); without one every benchmark reports an error.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/event_posting.hpp"
#include "platform/linux/xtest_event_posting.hpp"
#include "tests/sim/sim_system_log.hpp"

namespace {

using velm::platform::Event;
using velm::platform::XTestEventPosting;

std::vector<Event> events() {
  std::vector<Event> list;
  const auto mouse = [&](uint32_t type) {
    Event event;
    event.type = type;
    event.location = {4, 4};
    event.setField(velm::platform::kCGMouseEventButtonNumber, 0);
    list.push_back(event);
  };
  mouse(velm::platform::kCGEventMouseMoved);
  mouse(velm::platform::kCGEventLeftMouseDown);
  mouse(velm::platform::kCGEventLeftMouseUp);
  for (const uint32_t type : {velm::platform::kCGEventKeyDown, velm::platform::kCGEventKeyUp}) {
    Event event;
    event.type = type;
    event.setField(velm::platform::kCGKeyboardEventKeycode, 0x69);  // F13: no application binds it
    list.push_back(event);
  }
  return list;
}

void service(benchmark::State& state, bool ownPointer) {
  velm::sim::SimSystemLog log;
  std::unique_ptr<XTestEventPosting> posting = XTestEventPosting::open(log, "com.velm.desktop", ownPointer);
  if (!posting || (ownPointer && posting->pointerPath() != XTestEventPosting::PointerPath::ownPointer)) {
    state.SkipWithError("no display with XTest (and XInput 2.2 for the own pointer)");
    return;
  }
  const std::vector<Event> list = events();
  size_t next = 0;
  for (auto _ : state) {
    posting->postToPid(1, list[next]);
    next = (next + 1) % list.size();
  }
  posting->synchronize();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_ServiceOwnPointer(benchmark::State& state) { service(state, true); }
void BM_ServiceCorePointerPutBack(benchmark::State& state) { service(state, false); }

void BM_RawXTest(benchmark::State& state) {
  std::unique_ptr<velm::platform::RawXTest> raw = velm::platform::RawXTest::open();
  if (!raw) {
    state.SkipWithError("no display");
    return;
  }
  const std::vector<Event> list = events();
  size_t next = 0;
  for (auto _ : state) {
    raw->post(list[next]);
    next = (next + 1) % list.size();
  }
  raw->synchronize();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_RawXTest)->UseRealTime();
BENCHMARK(BM_ServiceOwnPointer)->UseRealTime();
BENCHMARK(BM_ServiceCorePointerPutBack)->UseRealTime();

}  // namespace
