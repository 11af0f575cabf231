#include "platform/event_posting.hpp"

#include <cmath>

namespace velm::platform {
namespace {

constexpr double pixelsPerLine = 10;

int64_t lines(int32_t pixels) {
  if (pixels == 0) return 0;
  const auto rounded = static_cast<int64_t>(std::llround(pixels / pixelsPerLine));
  if (rounded != 0) return rounded;
  return pixels > 0 ? 1 : -1;
}

int64_t fixedPointLines(int32_t pixels) {
  return static_cast<int64_t>(std::llround(pixels / pixelsPerLine * 65536.0));
}

}  // namespace

Event pixelScrollTemplate(EventSourceState source, int32_t wheel1, int32_t wheel2) {
  Event event;
  event.type = kCGEventScrollWheel;
  event.source = source;
  event.setField(kCGScrollWheelEventIsContinuous, 1);
  event.setField(kCGScrollWheelEventDeltaAxis1, lines(wheel1));
  event.setField(kCGScrollWheelEventDeltaAxis2, lines(wheel2));
  event.setField(kCGScrollWheelEventPointDeltaAxis1, wheel1);
  event.setField(kCGScrollWheelEventPointDeltaAxis2, wheel2);
  event.setField(kCGScrollWheelEventFixedPtDeltaAxis1, fixedPointLines(wheel1));
  event.setField(kCGScrollWheelEventFixedPtDeltaAxis2, fixedPointLines(wheel2));
  event.setField(kCGScrollWheelEventMomentumPhase, 0);
  event.setField(kCGScrollWheelEventScrollPhase, 0);
  return event;
}

}  // namespace velm::platform
