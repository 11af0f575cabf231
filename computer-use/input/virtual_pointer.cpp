#include "computer-use/input/virtual_pointer.hpp"

#include <cmath>
#include <vector>

#include "computer-use/input/pointer_animation.hpp"
#include "computer-use/input/pointer_motion.hpp"
#include "computer-use/input/pointer_view.hpp"
#include "computer-use/windows/windows_on_screen.hpp"

namespace velm::input {
namespace {

using platform::Point;
using platform::Rect;
using platform::WindowOrdering;
using Feedback = WindowInput::PointerFeedback;

constexpr double frameInterval60 = 1.0 / 60;
constexpr double restingInterval = 0.1;
constexpr double visibilityCheckInterval = 0.12;

platform::Duration durationOf(double seconds) {
  return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

bool VirtualPointer::Target::isVisible(const platform::WindowList& list) const {
  for (const platform::WindowListRow& row : list) {
    const std::optional<uint32_t> number = platform::uint32Field(row, platform::kCGWindowNumber);
    const std::optional<int32_t> owner = platform::int32Field(row, platform::kCGWindowOwnerPID);
    if (number && owner && *number == window && *owner == pid) return true;
  }
  return false;
}

double VirtualPointer::GlidePlan::arrival(Point point, const std::string& binding, double now,
                                          bool reduceMotion, double until) {
  Point current = point;
  if (const auto found = glides_.find(binding); found != glides_.end()) {
    const Glide& glide = found->second;
    const double u = now < glide.arrival ? (now - glide.start) / (glide.arrival - glide.start) : 1;
    current = {glide.from.x + (glide.to.x - glide.from.x) * u, glide.from.y + (glide.to.y - glide.from.y) * u};
  }
  double arrival = now;
  if (!reduceMotion && !PointerMotion::sameDestination(current, point)) {
    arrival = now + PointerMotion::glideDuration(std::hypot(point.x - current.x, point.y - current.y));
  }
  arrival = std::max(now, std::min(until, arrival));
  glides_[binding] = Glide{current, point, now, arrival};
  return arrival;
}

void VirtualPointer::GlidePlan::settle(Point point, const std::string& binding, double now) {
  glides_[binding] = Glide{point, point, now, now};
}

void VirtualPointer::IdleHistory::record(const std::string& binding, Target target, Point point, uint64_t seed) {
  anchors_[binding] = Anchor{target, point, seed};
}

std::pair<Point, uint64_t> VirtualPointer::IdleHistory::takeStart(const std::string& binding, Target target,
                                                                  const Rect& bounds, Point fallback) {
  const uint64_t seed = seedFor(binding);
  const auto found = anchors_.find(binding);
  if (found == anchors_.end()) return {fallback, seed};
  const Anchor anchor = found->second;
  anchors_.erase(found);
  if (anchor.target == target && bounds.contains(anchor.point)) return {anchor.point, anchor.seed};
  return {fallback, seed};
}

uint64_t VirtualPointer::seedFor(const std::string& binding) {
  uint64_t hash = 14695981039346656037ULL;
  for (const char c : binding) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

// One binding's pointer on screen.
struct Overlay {
  VirtualPointer::Target target;
  std::unique_ptr<PointerPanel> cursor;
  std::unique_ptr<PointerPanel> click;
  std::unique_ptr<PointerPanel> scroll;
  PointerAnimation animation;

  void closePanels() {
    for (std::unique_ptr<PointerPanel>* panel : {&cursor, &click, &scroll}) {
      if (*panel) (*panel)->close();
      panel->reset();
    }
  }

  // Cursor just above the target window, the cue panels just below the cursor.
  void orderPanels() {
    cursor->window().order(WindowOrdering::above, target.window);
    if (const std::optional<uint32_t> id = cursor->windowID()) {
      for (std::unique_ptr<PointerPanel>* panel : {&click, &scroll}) {
        if (*panel) (*panel)->window().order(WindowOrdering::below, *id);
      }
    }
  }

  std::unique_ptr<PointerPanel> updatePulse(const std::optional<PointerAnimation::Pulse>& pulse,
                                            std::unique_ptr<PointerPanel> panel, platform::DrawnWindows& windows,
                                            double now, double height, bool reduceMotion) {
    const std::optional<uint32_t> cursorID = cursor->windowID();
    const std::optional<PointerAnimation::Cue> cue = pulse ? pulse->visibleCue(now) : std::nullopt;
    if (cursorID && cue) {
      if (!panel) panel = PointerPanel::make(windows, PointerView::effectSize, false);
      if (panel) {
        panel->view().setReduceMotion(reduceMotion);
        panel->view().setCue(cue);
        panel->place(pulse->point, height, WindowOrdering::below, *cursorID);
      }
      return panel;
    }
    if (panel) panel->close();
    return nullptr;
  }

  // One frame; true when the next frames are needed at 60 Hz.
  bool update(double now, double height, bool reduceMotion, platform::DrawnWindows& windows) {
    animation.advance(now, reduceMotion);
    if (animation.shouldDismiss(now)) return false;
    PointerView& view = cursor->view();
    view.setReduceMotion(reduceMotion);
    if (const std::optional<WindowInput::Button> button = animation.pressed()) {
      view.setCue(PointerAnimation::Cue{PointerAnimation::Cue::Press{*button, 1}, 0});
    } else {
      view.setCue(std::nullopt);
    }
    cursor->window().setAlpha(animation.idleOpacity(now, reduceMotion));
    cursor->place(animation.position(now), height, WindowOrdering::above, target.window);
    click = updatePulse(animation.click(), std::move(click), windows, now, height, reduceMotion);
    scroll = updatePulse(animation.scroll(), std::move(scroll), windows, now, height, reduceMotion);
    if (animation.click() || animation.scroll() || animation.pressed()) orderPanels();
    return animation.needsHighFrequency(now, reduceMotion);
  }
};

// Everything the main queue owns. A separate object so that teardown can run there after the
// pointer itself is gone.
struct VirtualPointer::Storage : std::enable_shared_from_this<Storage> {
  explicit Storage(const Services& services) : services(services) {}

  Services services;
  std::map<std::string, Overlay, std::less<>> overlays;
  IdleHistory idleHistory;
  std::shared_ptr<platform::Timer> timer;
  double frameInterval = 0;
  double nextVisibilityCheck = 0;

  double now() const { return platform::seconds(services.clock.now()); }
  double height() const { return services.windows->mainDisplayHeight(); }
  platform::WindowList onScreen() const {
    return windows::onScreen(services.windowServer).value_or(platform::WindowList{});
  }

  void stopTimer() {
    if (timer) timer->cancel();
    timer.reset();
    nextVisibilityCheck = 0;
  }

  void remove(const std::string& binding) {
    const auto found = overlays.find(binding);
    if (found == overlays.end()) return;
    found->second.closePanels();
    overlays.erase(found);
    if (overlays.empty()) stopTimer();
  }

  void dismiss(const std::string& binding) {
    idleHistory.clear(binding);
    remove(binding);
  }

  void tearDown() {
    if (timer) timer->cancel();
    timer.reset();
    nextVisibilityCheck = 0;
    idleHistory.clearAll();
    for (auto& [binding, overlay] : overlays) overlay.closePanels();
    overlays.clear();
  }

  void schedule(double interval) {
    if (timer && frameInterval == interval) return;
    if (timer) timer->cancel();
    frameInterval = interval;
    const platform::Duration every = durationOf(interval);
    std::weak_ptr<Storage> weak = weak_from_this();
    timer = services.timers.schedule(services.main, services.timers.now() + every, every, platform::Duration(0),
                                     [weak] {
                                       if (const std::shared_ptr<Storage> storage = weak.lock()) storage->tick();
                                     });
  }

  void show(const Feedback& feedback, const std::string& binding, Target target, const Rect& bounds) {
    if (!services.windows) return;
    const double time = now();
    const bool reduceMotion = services.motion.shouldReduceMotion();
    auto found = overlays.find(binding);
    if (found == overlays.end() || !(found->second.target == target)) {
      if (found != overlays.end()) {
        dismiss(binding);
      }
      if (!target.isVisible(onScreen())) {
        idleHistory.clear(binding);
        return;
      }
      const auto [start, seed] = idleHistory.takeStart(binding, target, bounds, feedback.point());
      std::unique_ptr<PointerPanel> cursor = PointerPanel::make(*services.windows, PointerView::cursorSize, true);
      if (!cursor) return;
      found = overlays
                  .emplace(binding, Overlay{target, std::move(cursor), nullptr, nullptr,
                                            PointerAnimation(start, time, bounds, seed)})
                  .first;
    }
    Overlay& overlay = found->second;
    overlay.animation.setBounds(bounds);
    overlay.animation.receive(feedback, time, reduceMotion);
    const bool fast = overlay.update(time, height(), reduceMotion, *services.windows);
    if (fast || !timer) schedule(frameInterval60);
  }

  void tick() {
    if (!services.windows) return;
    const double time = now();
    const bool reduceMotion = services.motion.shouldReduceMotion();
    if (time >= nextVisibilityCheck) {
      nextVisibilityCheck = time + visibilityCheckInterval;
      const platform::WindowList list = onScreen();
      std::vector<std::string> gone;
      for (auto& [binding, overlay] : overlays) {
        if (!overlay.target.isVisible(list)) {
          gone.push_back(binding);
        } else if (overlay.cursor->window().isVisible()) {
          overlay.orderPanels();
        }
      }
      for (const std::string& binding : gone) dismiss(binding);
    }
    const double h = height();
    bool fast = false;
    std::vector<std::string> idled;
    for (auto& [binding, overlay] : overlays) {
      const bool wantsFast = overlay.update(time, h, reduceMotion, *services.windows);
      if (!overlay.animation.shouldDismiss(time)) {
        fast = fast || wantsFast;
      } else {
        idled.push_back(binding);
      }
    }
    for (const std::string& binding : idled) {
      Overlay& overlay = overlays.at(binding);
      idleHistory.record(binding, overlay.target, overlay.animation.position(time), overlay.animation.nextSeed());
      remove(binding);
    }
    if (!overlays.empty()) schedule(fast ? frameInterval60 : restingInterval);
  }
};

VirtualPointer::VirtualPointer(Services services)
    : services_(services), storage_(std::make_shared<Storage>(services)) {}

VirtualPointer::~VirtualPointer() {
  services_.main.async([storage = storage_] { storage->tearDown(); });
}

double VirtualPointer::now() const { return platform::seconds(services_.clock.now()); }

double VirtualPointer::approach(Point point, const std::string& binding, uint32_t window, int32_t pid,
                                const Rect& bounds, double until) {
  const bool reduceMotion = services_.motion.shouldReduceMotion();
  double arrival = 0;
  {
    platform::MutexLock hold(lock_);
    arrival = glides_.arrival(point, binding, now(), reduceMotion, until);
  }
  show({Feedback::Approach{point, arrival - 1.0 / 60}}, binding, window, pid, bounds);
  return arrival;
}

void VirtualPointer::show(const Feedback& feedback, const std::string& binding, uint32_t window, int32_t pid,
                          const Rect& bounds) {
  const Point* settled = nullptr;
  if (const auto* end = std::get_if<Feedback::DragEnd>(&feedback.cue)) settled = &end->point;
  if (const auto* cancel = std::get_if<Feedback::DragCancel>(&feedback.cue)) settled = &cancel->point;
  if (settled) {
    platform::MutexLock hold(lock_);
    glides_.settle(*settled, binding, now());
  }
  services_.main.async([storage = storage_, feedback, binding, target = Target{window, pid}, bounds] {
    storage->show(feedback, binding, target, bounds);
  });
}

void VirtualPointer::hide(const std::string& binding) {
  {
    platform::MutexLock hold(lock_);
    glides_.clear(binding);
  }
  services_.main.async([storage = storage_, binding] { storage->dismiss(binding); });
}

void VirtualPointer::hideAll() {
  {
    platform::MutexLock hold(lock_);
    glides_.clearAll();
  }
  services_.main.async([storage = storage_] { storage->tearDown(); });
}

}  // namespace velm::input
