#include "quick-start/pick_mode.hpp"

#include <algorithm>
#include <cmath>

#include "quick-start/coordinates.hpp"
#include "quick-start/pick_reader.hpp"
#include "quick-start/strings.hpp"

namespace velm::quickstart {
namespace {

// The system's grey: the outline over an application whose picks are refused.
constexpr Rgba systemGray{142.0 / 255, 142.0 / 255, 147.0 / 255, 1};

}  // namespace

PickMode::PickMode(Services services)
    : source_(std::move(services.source)),
      manual_(std::move(services.manual)),
      workspace_(services.workspace),
      windows_(services.windows),
      queues_(std::move(services.queues)),
      viewEnvironment_(std::move(services.view)),
      self_(std::make_shared<PickMode*>(this)),
      sink_(std::make_shared<OverlayEventSink*>(this)) {}

PickMode::~PickMode() {
  self_.reset();
  sink_.reset();
  for (auto& overlay : leaving_) overlay->window->orderOut();
  for (auto& overlay : overlays_) overlay->window->orderOut();
}

void PickMode::setTexts(std::string cantPick, std::string areaLabel) {
  cantPick_ = std::move(cantPick);
  areaLabel_ = std::move(areaLabel);
}

void PickMode::setCallbacks(std::function<void(const Pick&)> onPicked, std::function<void()> onCancel) {
  onPicked_ = std::move(onPicked);
  onCancel_ = std::move(onCancel);
}

double PickMode::primary() const { return primaryHeight(workspace_.screens()); }

platform::Point PickMode::mouse() const { return topLeft(workspace_.mouseLocation(), primary()); }

std::string PickMode::sizeText(const platform::Rect& area) { return PickReader::sizeText(area, " \u00D7 "); }

void PickMode::start() {
  end();
  active_ = true;
  choosing_ = false;
  const std::vector<platform::PanelScreen> screens = workspace_.screens();
  for (const platform::PanelScreen& screen : screens) {
    auto overlay = std::make_shared<Overlay>();
    overlay->view = std::make_unique<OverlayView>(screen.frame, viewEnvironment_);
    overlay->view->setMode(sink_);
    overlay->window = windows_.create(screen.frame, screen.scale, mark_);
    OverlayView* view = overlay->view.get();
    auto now = viewEnvironment_.now;
    overlay->window->setContent([view, now] { return view->frame(now ? now() : 0); },
                                [view, now] { return view->animating(now ? now() : 0); }, view);
    overlay->window->orderFront();
    overlays_.push_back(std::move(overlay));
  }
  const platform::Point location = workspace_.mouseLocation();
  std::shared_ptr<Overlay> key;
  for (const auto& overlay : overlays_) {
    if (mouseInRect(location, overlay->window->frame())) {
      key = overlay;
      break;
    }
  }
  if (!key && !overlays_.empty()) key = overlays_.front();
  if (key) key->window->makeKey();
  placeBadge();
  if (!choosing_ && !dragStart_) {
    pending_ = mouse();
    if (!hovering_) hoverNext();
  }
}

void PickMode::moved() {
  if (!active_) return;
  placeBadge();
  if (choosing_ || dragStart_) return;
  pending_ = mouse();
  if (!hovering_) hoverNext();
}

void PickMode::hoverNext() {
  if (!pending_) return;
  const platform::Point point = *pending_;
  pending_.reset();
  hovering_ = true;
  std::weak_ptr<PickMode*> weak = self_;
  queues_.reader([weak, point, source = source_, manual = manual_, main = queues_.main] {
    bool switched = false;
    std::optional<Pick> result =
        source->element(point, false, [&](int32_t pid) { switched = manual->ensure(pid); });
    main([weak, result = std::move(result), switched]() mutable {
      if (auto self = weak.lock(); self && *self) (*self)->hovered(std::move(result), switched);
    });
  });
}

void PickMode::hovered(std::optional<Pick> result, bool switched) {
  hovering_ = false;
  if (!active_) return;
  if (!dragStart_ && !choosing_) {
    hovered_ = std::move(result);
    redraw(true);
  }
  if (switched) {
    std::weak_ptr<PickMode*> weak = self_;
    for (double delay : rehovers) {
      queues_.mainAfter(delay, [weak] {
        if (auto self = weak.lock(); self && *self) (*self)->moved();
      });
    }
  }
  hoverNext();
}

void PickMode::down() {
  if (!active_ || choosing_) return;
  dragStart_ = mouse();
  dragRect_.reset();
}

void PickMode::dragged() {
  if (!active_ || !dragStart_) return;
  placeBadge();
  const platform::Point m = mouse();
  if (!dragRect_ && std::hypot(m.x - dragStart_->x, m.y - dragStart_->y) < dragDistance) return;
  platform::Rect rect{std::min(dragStart_->x, m.x), std::min(dragStart_->y, m.y),
                      std::fabs(m.x - dragStart_->x), std::fabs(m.y - dragStart_->y)};
  const std::vector<platform::PanelScreen> screens = workspace_.screens();
  const double height = primaryHeight(screens);
  const platform::Point start{dragStart_->x, height - dragStart_->y};
  for (const platform::PanelScreen& screen : screens) {
    if (mouseInRect(start, screen.frame)) {
      const platform::Rect& f = screen.frame;
      const platform::Rect clip{f.minX(), height - f.maxY(), f.width, f.height};
      const platform::Rect clipped = rect.intersection(clip);
      // A zero-width drag along the screen's edge still meets it.
      if (!clipped.isNull()) rect = clipped;
      break;
    }
  }
  dragRect_ = rect;
  hovered_.reset();
  redraw(false);
}

void PickMode::up() {
  if (!active_ || !dragStart_) return;
  dragStart_.reset();
  const std::optional<platform::Rect> area = std::exchange(dragRect_, std::nullopt);
  choosing_ = true;
  const platform::Point point = mouse();
  std::weak_ptr<PickMode*> weak = self_;
  const std::string label =
      area ? replacing(areaLabel_, "{size}", sizeText(*area)) : std::string();
  queues_.reader([weak, area, point, label, source = source_, manual = manual_,
                  main = queues_.main] {
    std::optional<Pick> result;
    if (area && area->width >= smallestArea && area->height >= smallestArea) {
      result = source->area(*area, label);
    } else {
      result = source->element(point, true, [&](int32_t pid) { (void)manual->ensure(pid); });
    }
    main([weak, result = std::move(result)]() mutable {
      if (auto self = weak.lock(); self && *self) (*self)->chosen(std::move(result));
    });
  });
}

void PickMode::chosen(std::optional<Pick> result) {
  if (!active_) return;
  choosing_ = false;
  if (!result || result->blocked) {
    workspace_.beep();
    moved();
    return;
  }
  finish(*result);
}

void PickMode::finish(const Pick& pick) {
  stop();
  std::vector<std::shared_ptr<Overlay>> taken = std::exchange(overlays_, {});
  for (const auto& overlay : taken) {
    overlay->window->ignoreMouseEvents();
    overlay->window->lowerToFloating();
  }
  if (workspace_.reduceMotion()) {
    for (const auto& overlay : taken) overlay->window->orderOut();
  } else {
    const platform::Rect global = bottomLeft(pick.frame, primary());
    for (const auto& overlay : taken) {
      const platform::Rect origin = overlay->window->frame();
      overlay->view->picked(platform::Rect{global.x - origin.x, global.y - origin.y, global.width,
                                           global.height});
      overlay->window->setNeedsDisplay();
      leaving_.push_back(overlay);
    }
    std::weak_ptr<PickMode*> weak = self_;
    queues_.mainAfter(removal, [weak, taken] {
      for (const auto& overlay : taken) overlay->window->orderOut();
      auto self = weak.lock();
      if (!self || !*self) return;
      auto& leaving = (*self)->leaving_;
      leaving.erase(std::remove_if(leaving.begin(), leaving.end(),
                                   [&](const std::shared_ptr<Overlay>& overlay) {
                                     return std::find(taken.begin(), taken.end(), overlay) != taken.end();
                                   }),
                    leaving.end());
    });
  }
  if (onPicked_) onPicked_(pick);
}

void PickMode::cancel() {
  if (!active_) return;
  end();
  if (onCancel_) onCancel_();
}

void PickMode::end() {
  for (const auto& overlay : leaving_) overlay->window->orderOut();
  leaving_.clear();
  if (!active_) return;
  stop();
  for (const auto& overlay : overlays_) overlay->window->orderOut();
  // Released after the event being handled, which may come from one of these views.
  queues_.main([gone = std::exchange(overlays_, {})] {});
}

void PickMode::stop() {
  active_ = false;
  hovered_.reset();
  pending_.reset();
  dragStart_.reset();
  dragRect_.reset();
  queues_.reader([manual = manual_] { manual->restore(); });
}

void PickMode::restoreAndWait(platform::Duration limit) {
  auto done = std::make_shared<platform::Semaphore>();
  queues_.reader([manual = manual_, done] {
    manual->restore();
    done->signal();
  });
  (void)done->wait(platform::UptimeClock::now() + limit);
}

void PickMode::redraw(bool animated) {
  std::optional<platform::Rect> rect;
  Rgba color = velmOrange;
  std::string caption;
  if (dragRect_) {
    rect = dragRect_;
    caption = replacing(areaLabel_, "{size}", sizeText(*dragRect_));
  } else if (hovered_) {
    rect = hovered_->frame;
    if (hovered_->blocked) {
      color = systemGray;
      caption = replacing(cantPick_, "{app}", hovered_->appName);
    }
  }
  const double height = primary();
  for (const auto& overlay : overlays_) {
    std::optional<platform::Rect> local;
    if (rect) {
      const platform::Rect global = bottomLeft(*rect, height);
      const platform::Rect origin = overlay->window->frame();
      local = platform::Rect{global.x - origin.x, global.y - origin.y, global.width, global.height};
    }
    overlay->view->show(local, color, caption, animated && !dragRect_);
    overlay->window->setNeedsDisplay();
  }
}

void PickMode::placeBadge() {
  const platform::Point location = workspace_.mouseLocation();
  for (const auto& overlay : overlays_) {
    const platform::Rect frame = overlay->window->frame();
    if (mouseInRect(location, frame)) {
      overlay->view->placeBadge(platform::Point{location.x - frame.x, location.y - frame.y});
    } else {
      overlay->view->placeBadge(std::nullopt);
    }
    overlay->window->setNeedsDisplay();
  }
}

}  // namespace velm::quickstart
