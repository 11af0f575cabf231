#include "computer-use/input/pointer_animation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velm::input {
namespace {

using platform::Point;
using Feedback = WindowInput::PointerFeedback;

constexpr double pressDuration = 0.32;
constexpr double scrollDuration = 0.4;

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

double PointerAnimation::Pulse::duration() const {
  return std::holds_alternative<Cue::Press>(kind) ? pressDuration : scrollDuration;
}

double PointerAnimation::Pulse::progress(double t) const {
  return std::min(std::max((t - startedAt) / duration(), 0.0), 1.0);
}

std::optional<PointerAnimation::Cue> PointerAnimation::Pulse::visibleCue(double t) const {
  if (startedAt <= t && t < startedAt + duration()) return Cue{kind, progress(t)};
  return std::nullopt;
}

PointerAnimation::PointerAnimation(Point point, double now, const platform::Rect& bounds, uint64_t seed)
    : motion_(point, point, now, bounds, /*reduceMotion=*/true, /*followingDrag=*/false, seed),
      bounds_(bounds) {}

void PointerAnimation::retarget(Point p, double now, bool reduceMotion, bool followingDrag,
                                std::optional<double> deadline) {
  motion_ = motion_.retarget(p, now, bounds_, reduceMotion, followingDrag, deadline);
}

double PointerAnimation::pulseStart(const std::optional<Pulse>& existing, double now) const {
  const double glideEnd = std::max(now, motion_.endsAt());
  if (!existing) return glideEnd;
  const bool finished = (now - existing->startedAt) / existing->duration() >= 1;
  return finished ? glideEnd : now;
}

void PointerAnimation::receive(const Feedback& feedback, double now, bool reduceMotion) {
  idleSince_.reset();
  std::visit(
      Overloaded{
          [&](const Feedback::Move& move) {
            drag_.reset();
            retarget(move.point, now, reduceMotion, false);
          },
          [&](const Feedback::Approach& approach) {
            drag_.reset();
            retarget(approach.point, now, reduceMotion, false, approach.until);
          },
          [&](const Feedback::Click& click) {
            drag_.reset();
            retarget(click.point, now, reduceMotion, false);
            double start = pulseStart(click_, now);
            // A double click that arrives during the glide joins the cue still waiting for
            // the pointer to arrive.
            if (click.clickCount >= 2 && click_ && now < click_->startedAt &&
                PointerMotion::sameDestination(click_->point, click.point)) {
              start = std::max(now, motion_.endsAt());
            }
            click_ = Pulse{click.point, start, Cue::Press{click.button, click.clickCount}};
          },
          [&](const Feedback::Scroll& scroll) {
            drag_.reset();
            retarget(scroll.point, now, reduceMotion, false);
            const double start = pulseStart(scroll_, now);
            scroll_ = Pulse{scroll.point, start,
                            Cue::Scroll{PointerMotion::scrollDirection(scroll.horizontal, scroll.vertical)}};
          },
          [&](const Feedback::DragStart& start) {
            drag_ = Drag{start.button, start.point, start.point, std::nullopt, false};
            retarget(start.point, now, reduceMotion, false);
          },
          [&](const Feedback::DragMove& move) {
            if (!drag_) return;
            drag_->destination = move.point;
            if (drag_->visibleSince) retarget(move.point, now, reduceMotion, true);
          },
          [&](const Feedback::DragEnd& end) {
            if (!drag_) return;
            drag_->destination = end.point;
            drag_->ended = true;
            if (drag_->visibleSince) retarget(end.point, now, reduceMotion, true);
          },
          [&](const Feedback::DragCancel& cancel) {
            drag_.reset();
            retarget(cancel.point, now, reduceMotion, false);
          },
      },
      feedback.cue);
}

void PointerAnimation::advance(double now, bool reduceMotion) {
  if (reduceMotion && now < motion_.endsAt()) {
    const PointerMotion::Sample s = motion_.sample(now);
    motion_ = PointerMotion(s.position, motion_.to(), now, motion_.bounds(), true, false, motion_.seed() + 1,
                            s.velocity);
  }

  if (drag_) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const double shownUntil = drag_->visibleSince ? *drag_->visibleSince + 0.12 : infinity;
    if (drag_->ended && now >= std::max(motion_.endsAt() + 1.0 / 60, shownUntil)) {
      drag_.reset();
    } else if (!drag_->visibleSince && now >= motion_.endsAt()) {
      // The pointer reached the drag's start: from now on it follows the drag.
      drag_->visibleSince = now;
      retarget(drag_->destination, now, reduceMotion, true);
    }
  }

  if (click_ && now >= click_->startedAt + pressDuration) click_.reset();
  if (scroll_ && now >= scroll_->startedAt + scrollDuration) scroll_.reset();

  if (click_ || scroll_ || drag_ || now < motion_.endsAt()) {
    idleSince_.reset();
  } else if (!idleSince_) {
    idleSince_ = now;
  }
}

std::optional<WindowInput::Button> PointerAnimation::pressed() const {
  if (drag_ && drag_->visibleSince) return drag_->button;
  return std::nullopt;
}

bool PointerAnimation::isAnimating(double t) const {
  return t < motion_.endsAt() || drag_ || click_ || scroll_;
}

double PointerAnimation::idleOpacity(double t, bool reduceMotion) const {
  if (reduceMotion || isAnimating(t) || !idleSince_) return 1;
  return std::min(std::max((*idleSince_ + idleDuration - t) / fadeDuration, 0.0), 1.0);
}

bool PointerAnimation::shouldDismiss(double t) const {
  return !isAnimating(t) && idleSince_ && t - *idleSince_ >= idleDuration;
}

bool PointerAnimation::needsHighFrequency(double t, bool reduceMotion) const {
  if (isAnimating(t)) return true;
  return !reduceMotion && idleSince_ && t - *idleSince_ >= idleDuration - fadeDuration;
}

}  // namespace velm::input
