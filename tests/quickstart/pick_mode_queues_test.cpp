// Pick mode on real queues: the reader on a serial queue of its own, the main queue's work
// on another, as the program runs it; checked under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/dispatch/dispatch.hpp"
#include "quick-start/pick_mode.hpp"
#include "tests/quickstart/fake_panel.hpp"

namespace velm::quickstart {
namespace {

using platform::Point;
using platform::Rect;

struct BlockingSource final : PickSource {
  platform::Semaphore entered;
  platform::Semaphore release;
  std::atomic<int> reads{0};
  std::optional<Pick> element(Point p, bool, const std::function<void(int32_t)>& before) override {
    ++reads;
    entered.signal();
    (void)release.wait();
    if (before) before(600);
    return Pick{{}, {p.x, p.y, 10, 10}, {}, "App", 600, false, "App"};
  }
  Pick area(const Rect& rect, const std::string& label) override { return Pick{{}, rect, {}, "", 0, false, label}; }
};

struct CountingSwitch final : AccessibilitySwitch {
  std::atomic<int> restores{0};
  bool ensure(int32_t) override { return false; }
  void restore() override { ++restores; }
};

struct NullWindows final : platform::PickOverlayWindows {
  struct Window final : platform::PickOverlayWindow {
    Rect box;
    explicit Window(Rect r) : box(r) {}
    void setContent(std::function<platform::OverlayFrame()>, std::function<bool()>, platform::OverlayEvents*) override {}
    void setNeedsDisplay() override {}
    void orderFront() override {}
    void makeKey() override {}
    void orderOut() override {}
    void ignoreMouseEvents() override {}
    void lowerToFloating() override {}
    Rect frame() const override { return box; }
  };
  std::unique_ptr<platform::PickOverlayWindow> create(Rect frame, double, const std::optional<std::string>&) override {
    return std::make_unique<Window>(frame);
  }
};

TEST(PickModeOnQueues, DestroyedWhileAReadRunsAndRestoresAtTheEndOfInput) {
  testing::FakeWorkspace workspace;
  NullWindows windows;
  auto source = std::make_shared<BlockingSource>();
  auto manual = std::make_shared<CountingSwitch>();
  auto reader = platform::Queue::serial("test.reader");
  auto main = platform::Queue::serial("test.main");
  std::unique_ptr<PickMode> mode;
  main->sync([&] {
    mode = std::make_unique<PickMode>(PickMode::Services{
        source, manual, workspace, windows,
        {[reader](platform::Work w) { reader->async(std::move(w)); },
         [main](platform::Work w) { main->async(std::move(w)); },
         [main](double, platform::Work w) { main->async(std::move(w)); }},
        {[](const std::string&) { return platform::Size{}; }, [] { return 0.0; }, [] { return false; }}});
    mode->start();
  });
  ASSERT_TRUE(source->entered.wait(platform::UptimeClock::now() + std::chrono::seconds(5)));

  // The end of input while the read still runs: the wait is bounded.
  const auto before = platform::UptimeClock::now();
  mode->restoreAndWait(std::chrono::milliseconds(50));
  EXPECT_GE(platform::UptimeClock::now() - before, std::chrono::milliseconds(50));
  EXPECT_EQ(manual->restores.load(), 0);

  main->sync([&] { mode.reset(); });  // pick mode goes while its read is in flight
  source->release.signal();
  reader->sync([] {});
  main->sync([] {});
  EXPECT_EQ(source->reads.load(), 1);
  // Destroying pick mode restores nothing by itself; the queued restore ran after the read.
  EXPECT_EQ(manual->restores.load(), 1);
}

}  // namespace
}  // namespace velm::quickstart
