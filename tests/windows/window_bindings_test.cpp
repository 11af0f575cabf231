#include "computer-use/windows/window_bindings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include "platform/dispatch/manual_clock.hpp"
#include "tests/sim/recording_pointer.hpp"
#include "tests/support/failure_code.hpp"

namespace velm::windows {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// A capture that logs what is asked of it into a log it shares with the test.
class FakeCapture final : public ControlCapture {
 public:
  FakeCapture(std::string name, std::shared_ptr<Strings> log, bool failStart = false)
      : name_(std::move(name)), log_(std::move(log)), failStart_(failStart) {}

  bool isActive() const override { return active; }
  void start(const Check& check) override {
    log_->push_back("start " + name_);
    check();
    if (failStart_) throw link::Failure("capture_failed");
    active = true;
  }
  void stop() override {
    log_->push_back("stop " + name_);
    active = false;
  }

  std::atomic<bool> active{false};
  std::function<void()> onEnd;

 private:
  std::string name_;
  std::shared_ptr<Strings> log_;
  bool failStart_;
};

using Bindings = WindowBindings<std::string>;

class WindowBindingsTest : public ::testing::Test {
 protected:
  // Binds `window` with a capture named after it; the capture is kept in `captures`.
  std::string bind(uint32_t window, std::optional<std::string> owner = std::nullopt,
                   bool failStart = false) {
    return bindings.bind(window, "context " + std::to_string(window), std::move(owner),
                         maker("w" + std::to_string(window), failStart), onEnd, check);
  }
  Bindings::MakeCapture maker(std::string name, bool failStart = false) {
    return [this, name, failStart](Bindings::EndCallback end) {
      auto capture = std::make_shared<FakeCapture>(name, log, failStart);
      capture->onEnd = std::move(end);
      captures[name] = capture;
      return capture;
    };
  }

  std::shared_ptr<sim::RecordingPointer> pointer = std::make_shared<sim::RecordingPointer>();
  Bindings bindings{pointer};
  std::shared_ptr<Strings> log = std::make_shared<Strings>();
  std::map<std::string, std::shared_ptr<FakeCapture>> captures;
  Strings ended;
  Bindings::OnEnd onEnd = [this](const std::string& id) { ended.push_back(id); };
  int checks = 0;
  Bindings::Check check = [this] { ++checks; };
  platform::ManualClock clock;
};

TEST_F(WindowBindingsTest, BindStartsACaptureChecksTwiceAndStoresTheBinding) {
  const std::string id = bind(11, "7");
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[8], '-');
  EXPECT_EQ(id[23], '-');
  EXPECT_NE(bind(12), id);
  const auto binding = bindings.current(id);
  EXPECT_EQ(binding.window, 11u);
  EXPECT_EQ(binding.owner, "7");
  EXPECT_EQ(binding.context, "context 11");
  EXPECT_EQ(binding.captureGeneration, 1u);
  EXPECT_TRUE(binding.capture->isActive());
  // Once before the capture is made, once while it starts, once after.
  EXPECT_EQ(checks, 6);
  EXPECT_EQ(bindings.currentCaptureGeneration(), 2u);
  // The end callback names the binding.
  captures["w11"]->onEnd();
  EXPECT_EQ(ended, Strings{id});
}

TEST_F(WindowBindingsTest, AWindowHasOneBindingEvenWhenItsCaptureStopped) {
  const std::string id = bind(11);
  captures["w11"]->active = false;
  EXPECT_EQ(tests::failureCode([&] { bind(11); }), "window_already_bound");
  EXPECT_EQ(bindings.count(), 1u);
  EXPECT_EQ(bindings.currentCaptureGeneration(), 1u);
  // bound() with a context that no longer matches removes the binding.
  EXPECT_FALSE(bindings.bound(11, [](const std::string&) { return false; }));
  EXPECT_EQ(bindings.count(), 0u);
  EXPECT_EQ(pointer->calls(), Strings{"hide " + id});
  EXPECT_NO_THROW(bind(11));
}

TEST_F(WindowBindingsTest, TheThirtyThirdBindingIsBusyBeforeAnythingRuns) {
  for (uint32_t window = 1; window <= 32; ++window) bind(window);
  checks = 0;
  log->clear();
  EXPECT_EQ(tests::failureCode([&] { bind(33); }), "busy");
  EXPECT_EQ(checks, 0);
  EXPECT_TRUE(log->empty());
  EXPECT_EQ(bindings.currentCaptureGeneration(), 32u);
  // A window already bound is refused as bound, not as busy.
  EXPECT_EQ(tests::failureCode([&] { bind(5); }), "window_already_bound");
  // With one gone, the 33rd window binds under the next generation.
  bindings.remove(bindings.bound(1, [](const std::string&) { return true; })->id);
  const auto id = bind(33);
  EXPECT_EQ(bindings.current(id).captureGeneration, 33u);
}

TEST_F(WindowBindingsTest, AFailedStartStoresNothingStopsItsCaptureAndUsesItsGeneration) {
  EXPECT_EQ(tests::failureCode([&] { bind(11, std::nullopt, true); }), "capture_failed");
  EXPECT_EQ(*log, (Strings{"start w11", "stop w11"}));
  EXPECT_EQ(bindings.count(), 0u);
  EXPECT_FALSE(bindings.bound(11, [](const std::string&) { return true; }));
  // A check that fails after the start stops the started capture too.
  int calls = 0;
  EXPECT_EQ(tests::failureCode([&] {
              bindings.bind(12, "c", std::nullopt, maker("w12"), onEnd, [&] {
                if (++calls == 3) throw link::Failure("app_blocked");
              });
            }),
            "app_blocked");
  EXPECT_FALSE(captures["w12"]->active);
  EXPECT_EQ(bindings.count(), 0u);
  // A maker that throws passes its error on; the generation is still used.
  EXPECT_THROW(bindings.bind(13, "c", std::nullopt,
                             [](Bindings::EndCallback) -> std::shared_ptr<ControlCapture> {
                               throw std::runtime_error("refused");
                             },
                             onEnd, check),
               std::runtime_error);
  EXPECT_EQ(bind(14).size(), 36u);
  EXPECT_EQ(bindings.currentCaptureGeneration(), 4u);
}

TEST_F(WindowBindingsTest, AStaleWindowEntryDoesNotCountAndIsOverwritten) {
  const std::string first = bind(11);
  // update() under another id for the same window leaves the window table alone, so
  // detaching the first binding's row by hand leaves a stale entry behind.
  auto copy = bindings.current(first);
  bindings.detach(first);
  copy.id = "other";
  bindings.update(copy);
  EXPECT_FALSE(bindings.bound(11, [](const std::string&) { return true; }));
  const std::string second = bind(11);
  EXPECT_EQ(bindings.bound(11, [](const std::string&) { return true; })->id, second);
}

TEST_F(WindowBindingsTest, RemovingHidesThePointerThenStopsTheCapture) {
  const std::string id = bind(11);
  struct Ordered : input::PointerOverlayControlling {
    std::shared_ptr<Strings> log;
    double approach(platform::Point, const std::string&, uint32_t, int32_t,
                    const platform::Rect&, double) override {
      return 0;
    }
    void show(const input::WindowInput::PointerFeedback&, const std::string&, uint32_t, int32_t,
              const platform::Rect&) override {}
    void hide(const std::string&) override { log->push_back("hide"); }
    void hideAll() override { log->push_back("hideAll"); }
  };
  auto ordered = std::make_shared<Ordered>();
  ordered->log = log;
  Bindings table(ordered);
  const std::string other =
      table.bind(12, "c", std::nullopt, maker("w12"), onEnd, check);
  log->clear();
  table.remove(other);
  EXPECT_EQ(*log, (Strings{"hide", "stop w12"}));
  table.remove(other);  // nothing left: nothing happens
  EXPECT_EQ(log->size(), 2u);
  EXPECT_EQ(tests::failureCode([&] { table.unbind(other); }), "binding_not_found");
  bindings.unbind(id);
  EXPECT_EQ(bindings.count(), 0u);
  EXPECT_EQ(tests::failureCode([&] { (void)bindings.current(id); }), "binding_unavailable");
}

TEST_F(WindowBindingsTest, ReleaseRemovesOnlyTheOwnersBinding) {
  struct Case {
    std::optional<std::string> owner;
    std::optional<std::string> asked;
    bool removed;
  };
  for (const Case& c : {Case{"7", "7", true}, Case{"7", "8", false}, Case{"7", std::nullopt, false},
                       Case{std::nullopt, "7", false}, Case{std::nullopt, std::nullopt, true}}) {
    const std::string id = bind(11, c.owner);
    bindings.release(id, c.asked);
    EXPECT_EQ(bindings.count(), c.removed ? 0u : 1u);
    bindings.stopAll();
  }
}

TEST_F(WindowBindingsTest, StopAllEmptiesTheTableHidesThePointerOnceAndStopsEveryCapture) {
  bindings.stopAll();
  EXPECT_EQ(pointer->calls(), Strings{"hideAll"});
  bind(11);
  bind(12);
  pointer->clear();
  bindings.stopAll();
  EXPECT_EQ(pointer->calls(), Strings{"hideAll"});
  EXPECT_FALSE(captures["w11"]->active);
  EXPECT_FALSE(captures["w12"]->active);
  EXPECT_EQ(bindings.count(), 0u);
  EXPECT_NO_THROW(bind(11));
}

TEST_F(WindowBindingsTest, StopCapturesStopsWhatExistedThroughTheGenerationAndHidesAccordingly) {
  const std::string a = bind(11);  // generation 1
  const std::string b = bind(12);  // generation 2
  const std::string c = bind(13);  // generation 3
  struct Case {
    uint64_t through;
    Strings stopped;
    Strings pointer;
  };
  const uint64_t all = std::numeric_limits<uint64_t>::max();
  for (const Case& test : {Case{0, {}, {}}, Case{2, {"w11", "w12"}, {}}, Case{3, {"w13"}, {}},
                           Case{all, {}, {"hideAll"}}}) {
    SCOPED_TRACE(test.through);
    log->clear();
    pointer->clear();
    bindings.stopCaptures(test.through);
    Strings stops;
    for (const auto& entry : *log) stops.push_back(entry.substr(5));
    std::sort(stops.begin(), stops.end());  // the table's order is the ids'
    EXPECT_EQ(stops, test.stopped);
    if (test.through == 2) {
      EXPECT_EQ(pointer->calls(), (Strings{"hide " + std::min(a, b), "hide " + std::max(a, b)}));
    } else if (test.through == 3) {
      EXPECT_EQ(pointer->calls(), Strings{"hideAll"});  // nothing active is left
    } else if (test.through == 0) {
      EXPECT_TRUE(pointer->calls().empty());  // others are active: nobody is hidden
    } else {
      EXPECT_EQ(pointer->calls(), test.pointer);
    }
  }
  // Every binding stays, with a stopped placeholder and its old generation.
  EXPECT_EQ(bindings.count(), 3u);
  EXPECT_EQ(bindings.current(b).captureGeneration, 2u);
  EXPECT_FALSE(bindings.current(c).capture->isActive());
  EXPECT_EQ(tests::failureCode([&] { bindings.current(a).capture->start(check); }),
            "capture_failed");
  EXPECT_TRUE(bindings.activeContexts().empty());
  EXPECT_EQ(bindings.contexts().size(), 3u);
}

TEST_F(WindowBindingsTest, StopCapturesWithTheDefaultStopsEverythingAndHidesThePointerOnce) {
  bind(11);
  bind(12);
  bindings.stopCaptures();
  EXPECT_EQ(pointer->calls(), Strings{"hideAll"});
  EXPECT_EQ(bindings.count(), 2u);
  EXPECT_TRUE(bindings.activeContexts().empty());
}

TEST_F(WindowBindingsTest, RestartKeepsAnActiveCaptureAndReplacesAStoppedOne) {
  const std::string id = bind(11);
  log->clear();
  auto same = bindings.restart(id, "new context", maker("again"), onEnd, check);
  EXPECT_TRUE(log->empty());
  EXPECT_EQ(same.context, "context 11");
  EXPECT_EQ(same.captureGeneration, 1u);

  bindings.stopCaptures();
  auto failed = [&] { bindings.restart(id, "new context", maker("bad", true), onEnd, check); };
  EXPECT_EQ(tests::failureCode(failed), "capture_failed");
  EXPECT_EQ(bindings.current(id).context, "context 11");
  EXPECT_EQ(bindings.current(id).captureGeneration, 1u);

  const auto restarted = bindings.restart(id, "new context", maker("again"), onEnd, check);
  EXPECT_EQ(restarted.id, id);
  EXPECT_EQ(restarted.context, "new context");
  EXPECT_EQ(restarted.captureGeneration, 3u);  // the failed start used 2
  EXPECT_TRUE(bindings.current(id).capture->isActive());
  captures["again"]->onEnd();
  EXPECT_EQ(ended, Strings{id});
  EXPECT_EQ(tests::failureCode([&] { bindings.restart("gone", "", maker("x"), onEnd, check); }),
            "binding_unavailable");
}

TEST_F(WindowBindingsTest, BatchCaptureKeepsAnActiveBindingAndReplacesAnInactiveOne) {
  const std::string id = bind(11);
  int starts = 0;
  const auto start = [&] {
    ++starts;
    return bind(11);
  };
  EXPECT_EQ(bindings.batchCapture(id, start), id);
  EXPECT_EQ(starts, 0);
  captures["w11"]->active = false;
  const std::string replaced = bindings.batchCapture(id, start);
  EXPECT_NE(replaced, id);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(bindings.count(), 1u);
  EXPECT_EQ(bindings.batchCapture(std::nullopt, [] { return std::string("started"); }),
            "started");
}

// The retry and drop policy, one row per way a read can keep failing.
TEST_F(WindowBindingsTest, ValidateRetriesDropsOrPassesOnByFailure) {
  struct Case {
    std::string code;
    bool gone;
    std::string result;
    bool kept;
    int reads;
    bool askedGone;
  };
  // 0.75 s in sleeps of 50 ms: the first read and 15 retries.
  for (const Case& c : {
           Case{"window_unavailable", false, "window_unavailable", true, 16, true},
           Case{"window_unavailable", true, "binding_unavailable", false, 16, true},
           Case{"window_focus_unavailable", true, "window_focus_unavailable", true, 16, false},
           Case{"process_identity_changed", true, "process_identity_changed", false, 1, false},
           Case{"binding_unavailable", false, "binding_unavailable", false, 1, false},
           Case{"app_blocked", false, "app_blocked", false, 1, false},
           Case{"accessibility_permission_required", false, "accessibility_permission_required",
                false, 1, false},
           Case{"screen_recording_permission_required", false,
                "screen_recording_permission_required", false, 1, false},
           Case{"window_occluded", true, "window_occluded", true, 1, false},
           Case{"request_timeout", true, "request_timeout", true, 1, false},
       }) {
    SCOPED_TRACE(c.code);
    const std::string id = bind(11);
    int reads = 0;
    bool askedGone = false;
    const auto begun = clock.now();
    std::optional<link::Failure> thrown;
    try {
      bindings.validate(
          bindings.current(id),
          [&] {
            askedGone = true;
            return c.gone;
          },
          clock,
          [&]() -> int {
            ++reads;
            throw link::Failure(c.code, std::nullopt, 4);
          });
    } catch (const link::Failure& failure) {
      thrown = failure;
    }
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->code, c.result);
    // Passed on unchanged; a binding_unavailable of the gone window is a new failure.
    EXPECT_EQ(thrown->completedSteps,
              c.result == "binding_unavailable" && c.code != c.result ? std::nullopt
                                                                       : std::optional<int64_t>(4));
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(askedGone, c.askedGone);
    EXPECT_EQ(bindings.count(), c.kept ? 1u : 0u);
    EXPECT_EQ(clock.now() - begun, c.reads > 1 ? 750ms : 0ms);
    bindings.stopAll();
  }
}

TEST_F(WindowBindingsTest, ValidateReturnsTheFirstSuccessAndKeepsTheFirstFailuresDeadline) {
  const std::string id = bind(11);
  int reads = 0;
  const auto begun = clock.now();
  const int value = bindings.validate(bindings.current(id), [] { return false; }, clock, [&] {
    if (++reads < 4) {
      throw link::Failure(reads % 2 ? "window_unavailable" : "window_focus_unavailable");
    }
    return 42;
  });
  EXPECT_EQ(value, 42);
  EXPECT_EQ(clock.now() - begun, 150ms);

  // A read that spends time itself: the deadline still counts from the first failure.
  reads = 0;
  const auto second = clock.now();
  EXPECT_EQ(tests::failureCode([&] {
              bindings.validate(bindings.current(id), [] { return false; }, clock, [&] {
                ++reads;
                clock.sleepFor(300ms);
                throw link::Failure("window_unavailable");
              });
            }),
            "window_unavailable");
  // Failures at 0.3 s (the deadline becomes 1.05 s), 0.65, 1.0 and 1.35 s.
  EXPECT_EQ(reads, 4);
  EXPECT_EQ(clock.now() - second, 1350ms);
}

TEST_F(WindowBindingsTest, ValidateOfAMissingOrVanishingBindingIsUnavailable) {
  const std::string id = bind(11);
  const auto binding = bindings.current(id);
  int reads = 0;
  // Removed by the read itself between two attempts.
  EXPECT_EQ(tests::failureCode([&] {
              bindings.validate(binding, [] { return false; }, clock, [&] {
                ++reads;
                bindings.remove(id);
                throw link::Failure("window_unavailable");
              });
            }),
            "binding_unavailable");
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(tests::failureCode([&] {
              bindings.validate(binding, [] { return true; }, clock, [&] { ++reads; });
            }),
            "binding_unavailable");
  EXPECT_EQ(reads, 1);
  // Errors that are not failures pass on and keep the binding.
  const std::string kept = bind(12);
  EXPECT_THROW(bindings.validate(bindings.current(kept), [] { return true; }, clock,
                                 []() -> int { throw std::runtime_error("odd"); }),
               std::runtime_error);
  EXPECT_EQ(bindings.count(), 1u);
}

// End callbacks read the generation from their own threads while the worker binds,
// restarts and stops.
TEST(WindowBindingsThreadsTest, TheGenerationIsReadSafelyFromOtherThreads) {
  auto worker = platform::Queue::serial("test.window");
  auto pointer = std::make_shared<sim::RecordingPointer>();
  Bindings bindings(pointer);
  auto log = std::make_shared<Strings>();
  std::atomic<bool> done{false};
  std::atomic<uint64_t> seen{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      uint64_t last = 0;
      while (!done) {
        const uint64_t now = bindings.currentCaptureGeneration();
        EXPECT_GE(now, last);
        last = now;
      }
      seen = last;
    });
  }
  worker->sync([&] {
    for (uint32_t round = 0; round < 200; ++round) {
      const auto id = bindings.bind(
          round % 32 + 1, "c", std::nullopt,
          [&](Bindings::EndCallback) { return std::make_shared<FakeCapture>("c", log); },
          [](const std::string&) {}, [] {});
      if (round % 3 == 0) bindings.stopCaptures(bindings.currentCaptureGeneration() - 1);
      bindings.remove(id);
    }
  });
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(bindings.currentCaptureGeneration(), 200u);
}

}  // namespace
}  // namespace velm::windows
