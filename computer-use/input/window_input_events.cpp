// Event synthesis: the groups of events that perform one operation, their fields and
// numbers, the pauses of a drag and the release of a button held by a drag that failed.
#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <chrono>
#include <limits>
#include <memory>
#include <random>

#include "computer-use/common/failure.hpp"
#include "computer-use/common/process_identity.hpp"
#include "computer-use/input/key_names.hpp"
#include "computer-use/input/window_input.hpp"

namespace velm::input {
namespace {

using platform::Event;
using platform::EventSourceState;
using platform::Point;

constexpr size_t unitLimit = 16;
constexpr size_t textBatchLimit = 32;
constexpr auto dragPause = std::chrono::milliseconds(8);

// The scroll fields a posted scroll event takes from its template, in copying order.
constexpr uint32_t scrollFields[] = {
    platform::kCGScrollWheelEventIsContinuous,      platform::kCGScrollWheelEventDeltaAxis1,
    platform::kCGScrollWheelEventDeltaAxis2,        platform::kCGScrollWheelEventPointDeltaAxis1,
    platform::kCGScrollWheelEventPointDeltaAxis2,   platform::kCGScrollWheelEventFixedPtDeltaAxis1,
    platform::kCGScrollWheelEventFixedPtDeltaAxis2, platform::kCGScrollWheelEventMomentumPhase,
    platform::kCGScrollWheelEventScrollPhase,
};

[[noreturn]] void rejected() { throw link::Failure("action_rejected"); }

int32_t negated(int32_t amount) {
  if (amount == std::numeric_limits<int32_t>::min()) rejected();
  return -amount;
}

// Builds the events of one call: the private source for keyboard and scroll events, and
// mouse events as the toolkit's mouse-event constructor makes them.
class Builder {
 public:
  Builder(uint32_t window, const platform::Rect& bounds, const WindowInput::Synthesis& synthesis,
          EventFlags flags)
      : window_(window), bounds_(bounds), synthesis_(synthesis), flags_(flags) {}

  int64_t eventNumber = 0;

  Event mouse(uint32_t type, Point at, WindowInput::Button button, int count) const {
    // Mouse events come from the toolkit's constructor, not from the call's private source.
    std::optional<Event> event = synthesis_.posting.createEvent(EventSourceState::combinedSession, type);
    if (!event) rejected();
    event->location = at;
    event->windowLocation =
        Point{at.x - bounds_.minX(), synthesis_.mainDisplayHeight - (at.y - bounds_.minY())};
    event->flags = flags_;
    event->timestamp = platform::seconds(synthesis_.clock.now());
    event->windowNumber = window_;
    event->setField(platform::kCGMouseEventNumber, eventNumber);
    event->setField(platform::kCGMouseEventClickState, count);
    event->pressure = count != 0 && type != button.events().up ? 1.0 : 0.0;
    event->setField(platform::kCGMouseEventButtonNumber, button.button());
    return *event;
  }

  // A key-down and a key-up of `code`.
  std::vector<Event> key(uint16_t code, EventFlags flags, const std::u16string& chars) const {
    std::vector<Event> events;
    for (const bool down : {true, false}) {
      std::optional<Event> event = synthesis_.posting.createEvent(
          EventSourceState::privateState, down ? platform::kCGEventKeyDown : platform::kCGEventKeyUp);
      if (!event) rejected();
      event->setField(platform::kCGKeyboardEventKeycode, code);
      event->flags = flags;
      event->timestamp = platform::seconds(synthesis_.clock.now());
      if (!chars.empty()) event->unicode = chars;
      events.push_back(std::move(*event));
    }
    return events;
  }

 private:
  uint32_t window_;
  platform::Rect bounds_;
  const WindowInput::Synthesis& synthesis_;
  EventFlags flags_;
};

std::u16string utf16(std::string_view text) {
  const icu::UnicodeString units = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  return {units.getBuffer(), static_cast<size_t>(units.length())};
}

// The extended grapheme clusters of a text, in order.
std::vector<icu::UnicodeString> characters(std::string_view text) {
  const icu::UnicodeString units = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::vector<icu::UnicodeString> clusters;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) {
    // Without cluster rules every scalar is a character of its own.
    for (int32_t i = 0; i < units.length(); i = units.moveIndex32(i, 1)) {
      clusters.emplace_back(units, i, units.moveIndex32(i, 1) - i);  // a copy: `units` dies here
    }
    return clusters;
  }
  breaks->setText(units);
  int32_t start = breaks->first();
  for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next()) {
    clusters.emplace_back(units, start, end - start);  // a copy: `units` dies here
  }
  return clusters;
}

std::vector<std::u16string> payloads(const icu::UnicodeString& cluster) {
  if (static_cast<size_t>(cluster.length()) <= unitLimit) {
    return {std::u16string(cluster.getBuffer(), static_cast<size_t>(cluster.length()))};
  }
  std::vector<std::u16string> units;
  for (int32_t i = 0; i < cluster.length(); i = cluster.moveIndex32(i, 1)) {
    const int32_t next = cluster.moveIndex32(i, 1);
    units.emplace_back(cluster.getBuffer() + i, static_cast<size_t>(next - i));
  }
  return units;
}

}  // namespace

int64_t WindowInput::randomEventNumber() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_int_distribution<int64_t>(0, 999'999'999)(engine) + 1;
}

std::vector<std::u16string> WindowInput::unicodePayloads(std::string_view character) {
  const icu::UnicodeString units =
      icu::UnicodeString::fromUTF8(icu::StringPiece(character.data(), static_cast<int32_t>(character.size())));
  return payloads(units);
}

void WindowInput::releaseDrag(const Event& event, const link::ProcessIdentity& identity,
                              const std::function<void(const Event&)>& post,
                              const platform::ProcessInformation& info) {
  identity.verify(info);
  post(event);
}

void WindowInput::execute(uint32_t window, const platform::Rect& windowBounds, const Synthesis& synthesis,
                          const Locate& locate, const LookupKey& lookupKey, const Send& send,
                          const Release& release, const Approach& approach, const OnPointer& onPointer) const {
  if (!synthesis.posting.createSource(EventSourceState::privateState)) rejected();
  Builder build(window, windowBounds, synthesis, flags_);
  build.eventNumber = synthesis.firstEventNumber();

  if (const auto* click = std::get_if<Click>(&operation_)) {
    const Point p = locate(click->point);
    approach(p);
    const Button::Events types = click->button.events();
    for (int i = 1; i <= click->clickCount; ++i) {
      Event down = build.mouse(types.down, p, click->button, i);
      Event up = build.mouse(types.up, p, click->button, i);
      send(p, {std::move(down), std::move(up)});
      ++build.eventNumber;
      onPointer({PointerFeedback::Click{p, click->button, i}});
    }
    return;
  }

  if (const auto* drag = std::get_if<Drag>(&operation_)) {
    const Point s = locate(drag->from);
    const Point e = locate(drag->to);
    approach(s);
    send(e, {});
    const Button::Events types = drag->button.events();
    Event pending = build.mouse(types.up, s, drag->button, 1);
    Event down = build.mouse(types.down, s, drag->button, 1);
    send(s, {std::move(down)});
    onPointer({PointerFeedback::DragStart{s, drag->button}});
    try {
      for (int i = 1; i <= drag->steps; ++i) {
        synthesis.clock.sleepFor(dragPause);
        const Point p = i == drag->steps
                            ? e
                            : Point{s.x + (e.x - s.x) * i / drag->steps, s.y + (e.y - s.y) * i / drag->steps};
        Event nextUp = build.mouse(types.up, p, drag->button, 1);
        Event dragged = build.mouse(types.drag, p, drag->button, 1);
        send(p, {std::move(dragged)});
        pending = std::move(nextUp);
        onPointer({PointerFeedback::DragMove{p}});
      }
      send(e, {pending});
    } catch (...) {
      try {
        release(pending);
      } catch (...) {
        // The drag's own failure is the one the caller hears of.
      }
      onPointer({PointerFeedback::DragCancel{pending.location}});
      throw;
    }
    onPointer({PointerFeedback::DragEnd{e}});
    return;
  }

  if (const auto* scroll = std::get_if<Scroll>(&operation_)) {
    const Point p = locate(scroll->point);
    std::optional<Event> scrollTemplate = synthesis.posting.createScrollWheelEvent(
        EventSourceState::privateState, negated(scroll->vertical), negated(scroll->horizontal));
    if (!scrollTemplate) rejected();
    approach(p);
    Event event = build.mouse(platform::kCGEventMouseMoved, p, Button::left, 0);
    event.type = platform::kCGEventScrollWheel;
    for (const uint32_t field : scrollFields) event.setField(field, scrollTemplate->field(field));
    send(p, {std::move(event)});
    onPointer({PointerFeedback::Scroll{p, scroll->horizontal, scroll->vertical}});
    return;
  }

  if (const auto* key = std::get_if<Key>(&operation_)) {
    std::vector<Event> events;
    if (const std::optional<uint16_t> code = namedKeyCode(lowerCased(key->key))) {
      events = build.key(*code, flags_, {});
    } else if (const std::optional<PhysicalKey> found = lookupKey(key->key, flags_)) {
      events = build.key(found->keyCode, found->flags, {});
    } else if (flags_ != 0) {
      throw link::Failure("key_unavailable");
    } else {
      events = build.key(0, 0, utf16(key->key));
    }
    send(std::nullopt, events);
    return;
  }

  const auto& text = std::get<Text>(operation_);
  std::vector<Event> batch;
  for (const icu::UnicodeString& character : characters(text.text)) {
    for (const std::u16string& unit : payloads(character)) {
      for (Event& event : build.key(0, 0, unit)) batch.push_back(std::move(event));
      if (batch.size() == textBatchLimit) {
        send(std::nullopt, batch);
        batch.clear();
      }
    }
  }
  if (!batch.empty()) send(std::nullopt, batch);
}

}  // namespace velm::input
