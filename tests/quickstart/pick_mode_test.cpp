#include "quick-start/pick_mode.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "tests/quickstart/fake_panel.hpp"

namespace velm::quickstart {
namespace {

using platform::Point;
using platform::Rect;

// Runs nothing by itself: the test decides when reader and main work runs and when time
// passes for the delayed work.
struct ManualQueues {
  std::deque<platform::Work> reader;
  std::deque<platform::Work> main;
  std::vector<std::pair<double, platform::Work>> later;
  double now = 0;

  PickMode::Queues queues() {
    return {[this](platform::Work w) { reader.push_back(std::move(w)); },
            [this](platform::Work w) { main.push_back(std::move(w)); },
            [this](double s, platform::Work w) { later.emplace_back(now + s, std::move(w)); }};
  }
  void runReader() {
    while (!reader.empty()) {
      auto w = std::move(reader.front());
      reader.pop_front();
      w();
    }
  }
  void runMain() {
    while (!main.empty()) {
      auto w = std::move(main.front());
      main.pop_front();
      w();
    }
  }
  void runAll() {
    while (!reader.empty() || !main.empty()) {
      runReader();
      runMain();
    }
  }
  void advance(double seconds) {
    now += seconds;
    std::vector<std::pair<double, platform::Work>> due;
    for (auto it = later.begin(); it != later.end();) {
      if (it->first <= now) {
        due.push_back(std::move(*it));
        it = later.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [when, work] : due) work();
  }
};

struct FakeSource final : PickSource {
  std::vector<std::pair<Point, bool>> reads;
  std::vector<std::pair<Rect, std::string>> areas;
  std::function<std::optional<Pick>(Point)> answer = [](Point p) {
    return Pick{{}, {p.x - 10, p.y - 10, 20, 20}, {}, "App", 600, false, "App"};
  };
  int32_t pid = 600;
  std::optional<Pick> element(Point point, bool full, const std::function<void(int32_t)>& before) override {
    reads.emplace_back(point, full);
    if (before) before(pid);
    return answer(point);
  }
  Pick area(const Rect& rect, const std::string& label) override {
    areas.emplace_back(rect, label);
    return Pick{{{"area", "x"}}, rect, {}, "", 0, false, label};
  }
};

struct FakeSwitch final : AccessibilitySwitch {
  std::vector<int32_t> ensured;
  int restores = 0;
  bool switches = false;
  bool ensure(int32_t pid) override {
    ensured.push_back(pid);
    return switches;
  }
  void restore() override { ++restores; }
};

struct FakeWindow final : platform::PickOverlayWindow {
  Rect box;
  bool front = false, key = false, ignores = false, floating = false;
  int draws = 0;
  platform::OverlayEvents* events = nullptr;
  std::function<platform::OverlayFrame()> content;
  // Outlives the window: pick mode destroys its windows once they have gone.
  std::shared_ptr<bool> onScreen = std::make_shared<bool>(false);
  explicit FakeWindow(Rect frame) : box(frame) {}
  void setContent(std::function<platform::OverlayFrame()> frame, std::function<bool()>,
                  platform::OverlayEvents* e) override {
    content = std::move(frame);
    events = e;
  }
  void setNeedsDisplay() override { ++draws; }
  void orderFront() override { front = *onScreen = true; }
  void makeKey() override { key = true; }
  void orderOut() override { front = *onScreen = false; }
  void ignoreMouseEvents() override { ignores = true; }
  void lowerToFloating() override { floating = true; }
  Rect frame() const override { return box; }
};

struct FakeWindows final : platform::PickOverlayWindows {
  std::vector<FakeWindow*> made;  // owned by pick mode; valid while it keeps them
  std::vector<std::shared_ptr<bool>> onScreen;
  std::unique_ptr<platform::PickOverlayWindow> create(Rect frame, double,
                                                      const std::optional<std::string>&) override {
    auto window = std::make_unique<FakeWindow>(frame);
    made.push_back(window.get());
    onScreen.push_back(window->onScreen);
    return window;
  }
};

// Two screens side by side: the primary 1440x900 and a second 1000x800 to its right whose
// bottom lines up with the primary's.
struct ModeFixture {
  testing::FakeWorkspace workspace;
  FakeWindows windows;
  ManualQueues queues;
  std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
  std::shared_ptr<FakeSwitch> manual = std::make_shared<FakeSwitch>();
  std::vector<Pick> picked;
  int cancels = 0;
  std::unique_ptr<PickMode> mode;

  ModeFixture() {
    workspace.screenList = {{{0, 0, 1440, 900}, {0, 0, 1440, 875}, 2},
                            {{1440, 0, 1000, 800}, {1440, 0, 1000, 800}, 1}};
    mode = std::make_unique<PickMode>(PickMode::Services{
        source, manual, workspace, windows, queues.queues(),
        {[](const std::string& t) { return platform::Size{7.0 * t.size(), 15}; },
         [this] { return queues.now; }, [this] { return workspace.reduce; }}});
    mode->setCallbacks([this](const Pick& p) { picked.push_back(p); }, [this] { ++cancels; });
  }
  // Moves the pointer to a global top-left point.
  void pointer(double x, double y) { workspace.mouse = {x, 900 - y}; }
};

TEST(PickMode, StartCoversEveryScreenAndKeysTheOneUnderThePointer) {
  ModeFixture f;
  f.pointer(1500, 300);
  f.mode->start();
  ASSERT_EQ(f.windows.made.size(), 2u);
  EXPECT_TRUE(f.windows.made[0]->front && f.windows.made[1]->front);
  EXPECT_FALSE(f.windows.made[0]->key);
  EXPECT_TRUE(f.windows.made[1]->key);
  // The badge shows only on the screen under the pointer, in its coordinates.
  EXPECT_FALSE(f.windows.made[0]->content().badge);
  EXPECT_EQ(f.windows.made[1]->content().badge, (Point{60 + 12, 600 - 16}));
  // The first hover read is queued at once.
  f.queues.runAll();
  EXPECT_EQ(f.source->reads, (std::vector<std::pair<Point, bool>>{{{1500, 300}, false}}));

  // No screens: no overlay and nothing keyed.
  ModeFixture g;
  g.workspace.screenList.clear();
  g.mode->start();
  EXPECT_EQ(g.mode->overlayCount(), 0u);
}

TEST(PickMode, MovesDuringOneReadGiveOneMoreReadAtTheLastPosition) {
  ModeFixture f;
  f.pointer(100, 100);
  f.mode->start();
  for (int i = 1; i <= 10; ++i) {
    f.pointer(100 + i, 100);
    f.windows.made[0]->events->mouseMoved();
  }
  f.queues.runAll();
  EXPECT_EQ(f.source->reads, (std::vector<std::pair<Point, bool>>{{{100, 100}, false}, {{110, 100}, false}}));
  ASSERT_TRUE(f.mode->hovered());
  EXPECT_EQ(f.mode->hovered()->frame, (Rect{100, 90, 20, 20}));
  // The outline glides onto the element: (100, 90) top-left is (100, 790) bottom-left.
  f.queues.advance(OverlayView::glideTime);
  EXPECT_EQ(f.windows.made[0]->content().box->rect, (Rect{100, 790, 20, 20}));
}

TEST(PickMode, ASwitchedApplicationIsReadAgainFourTimes) {
  ModeFixture f;
  f.manual->switches = true;
  f.mode->start();
  f.queues.runAll();
  f.manual->switches = false;
  for (double at : {0.25, 0.8, 1.6, 3.0}) {
    f.queues.advance(at - f.queues.now);
    f.queues.runAll();
  }
  EXPECT_EQ(f.source->reads.size(), 5u);
}

TEST(PickMode, ClicksDragsAndAreas) {
  struct Case {
    const char* name;
    Point from;
    std::vector<Point> path;  // the drag, the last point being the release
    std::optional<Rect> area; // the area read, or none for an element read
  };
  const Case cases[] = {
      {"click", {200, 200}, {}, std::nullopt},
      {"wiggle within 4 points", {200, 200}, {{203, 200}, {200, 202}, {201, 201}}, std::nullopt},
      {"7.9 by 100", {200, 200}, {{207.9, 300}}, std::nullopt},
      {"8 by 8", {200, 200}, {{208, 208}}, Rect{200, 200, 8, 8}},
      {"back inside 4 points once begun", {200, 200}, {{230, 230}, {202, 201}}, std::nullopt},
      {"across screens, clipped to the first", {1400, 100}, {{1600, 200}}, Rect{1400, 100, 40, 100}},
  };
  for (const Case& c : cases) {
    ModeFixture f;
    f.pointer(c.from.x, c.from.y);
    f.mode->start();
    f.queues.runAll();
    f.source->reads.clear();
    auto* events = f.windows.made[0]->events;
    events->leftMouseDown();
    for (const Point& p : c.path) {
      f.pointer(p.x, p.y);
      events->mouseDragged();
    }
    events->leftMouseUp();
    EXPECT_TRUE(f.mode->choosing()) << c.name;
    f.queues.runAll();
    ASSERT_EQ(f.picked.size(), 1u) << c.name;
    if (c.area) {
      ASSERT_EQ(f.source->areas.size(), 1u) << c.name;
      EXPECT_EQ(f.source->areas[0].first, *c.area) << c.name;
      EXPECT_EQ(f.source->areas[0].second, "Area " + PickMode::sizeText(*c.area)) << c.name;
      EXPECT_TRUE(f.source->reads.empty()) << c.name;
    } else {
      const Point release = c.path.empty() ? c.from : c.path.back();
      EXPECT_EQ(f.source->reads, (std::vector<std::pair<Point, bool>>{{release, true}})) << c.name;
      EXPECT_TRUE(f.source->areas.empty()) << c.name;
    }
  }
  EXPECT_EQ(PickMode::sizeText({0, 0, 200.5, 99.5}), "201 \u00D7 100");
}

TEST(PickMode, WhileChoosingPressesAreIgnoredAndABlockedResultBeepsAndHoversOn) {
  ModeFixture f;
  f.source->answer = [](Point p) {
    return Pick{{}, {p.x, p.y, 50, 50}, {}, "Vault", 700, true, "Vault"};
  };
  f.mode->setTexts("No picks in {app}", "Area {size}");
  f.mode->start();
  f.queues.runAll();
  // Hovering a refused application: grey outline and its caption.
  EXPECT_EQ(f.windows.made[0]->content().captionText, "No picks in Vault");
  auto* events = f.windows.made[0]->events;
  events->leftMouseDown();
  events->leftMouseUp();
  events->leftMouseDown();  // ignored: the final read is in flight
  events->leftMouseUp();
  f.queues.runAll();
  EXPECT_EQ(f.workspace.beeps, 1);
  EXPECT_TRUE(f.picked.empty());
  EXPECT_TRUE(f.mode->active());
  EXPECT_FALSE(f.mode->choosing());
  // Hovering resumed at the pointer.
  EXPECT_EQ(f.source->reads.back().second, false);
}

TEST(PickMode, FinishTellsThePanelBeforeTheOverlaysLeave) {
  ModeFixture f;
  f.mode->start();
  f.queues.runAll();
  auto* first = f.windows.made[0];
  first->events->leftMouseDown();
  first->events->leftMouseUp();
  f.queues.runAll();
  ASSERT_EQ(f.picked.size(), 1u);
  EXPECT_FALSE(f.mode->active());
  EXPECT_EQ(f.mode->leavingCount(), 2u);
  EXPECT_TRUE(first->front && first->ignores && first->floating);
  EXPECT_EQ(f.manual->restores, 1);
  const auto shown = f.windows.onScreen[0];
  f.queues.advance(0.69);
  EXPECT_TRUE(*shown);
  f.queues.advance(0.01);
  EXPECT_FALSE(*shown);
  EXPECT_EQ(f.mode->leavingCount(), 0u);

  // Reduce motion: gone at once.
  ModeFixture g;
  g.workspace.reduce = true;
  g.mode->start();
  g.queues.runAll();
  auto* window = g.windows.made[0];
  window->events->leftMouseDown();
  window->events->leftMouseUp();
  g.queues.runAll();
  EXPECT_FALSE(*g.windows.onScreen[0]);
  EXPECT_EQ(g.mode->leavingCount(), 0u);
}

TEST(PickMode, CancelCallsBackOnceAndEndOrRestartCallsNothing) {
  ModeFixture f;
  f.mode->start();
  f.windows.made[0]->events->keyDown(false);
  EXPECT_TRUE(f.mode->active());
  f.windows.made[0]->events->keyDown(true);
  EXPECT_EQ(f.cancels, 1);
  EXPECT_EQ(f.mode->overlayCount(), 0u);

  // The right button cancels in any state, here while the button is held.
  f.mode->start();
  f.windows.made.back()->events->leftMouseDown();
  f.windows.made.back()->events->rightMouseDown();
  EXPECT_EQ(f.cancels, 2);

  f.mode->start();
  f.mode->start();  // a restart replaces the overlays without a callback
  f.mode->end();
  f.queues.runAll();
  EXPECT_EQ(f.cancels, 2);
  EXPECT_TRUE(f.picked.empty());
  EXPECT_EQ(f.manual->restores, 4);
}

TEST(PickMode, DestroyedWithAReadInFlightIsSafe) {
  ModeFixture f;
  f.mode->start();
  f.mode.reset();
  f.queues.runAll();  // the read runs, its result finds nobody
  EXPECT_EQ(f.source->reads.size(), 1u);
  EXPECT_TRUE(f.picked.empty());
}

}  // namespace
}  // namespace velm::quickstart
