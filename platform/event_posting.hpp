// Synthetic input events and their posting: the event model (pointer, keyboard and scroll
// events with the fields the input code sets), the public per-process posting, and the
// window server's private functions where a platform has them.
//
// Implementations: platform/linux (XTest: events go to whatever window is under the point
// or holds the keyboard focus; there are no private functions) and tests/sim (records every
// posted event per process). Callers: the input code on the window worker queue and the
// benchmarks; every method may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.hpp"

namespace velm::platform {

// Event types, numbered as the input code's event model numbers them.
inline constexpr uint32_t kCGEventLeftMouseDown = 1;
inline constexpr uint32_t kCGEventLeftMouseUp = 2;
inline constexpr uint32_t kCGEventRightMouseDown = 3;
inline constexpr uint32_t kCGEventRightMouseUp = 4;
inline constexpr uint32_t kCGEventMouseMoved = 5;
inline constexpr uint32_t kCGEventLeftMouseDragged = 6;
inline constexpr uint32_t kCGEventRightMouseDragged = 7;
inline constexpr uint32_t kCGEventKeyDown = 10;
inline constexpr uint32_t kCGEventKeyUp = 11;
inline constexpr uint32_t kCGEventScrollWheel = 22;
inline constexpr uint32_t kCGEventOtherMouseDown = 25;
inline constexpr uint32_t kCGEventOtherMouseUp = 26;
inline constexpr uint32_t kCGEventOtherMouseDragged = 27;

// Integer value fields of an event, by number. Fields without a name here (51, 58) are
// set by number by the private path.
inline constexpr uint32_t kCGMouseEventNumber = 0;
inline constexpr uint32_t kCGMouseEventClickState = 1;
inline constexpr uint32_t kCGMouseEventButtonNumber = 3;
inline constexpr uint32_t kCGMouseEventSubtype = 7;
inline constexpr uint32_t kCGKeyboardEventKeycode = 9;
inline constexpr uint32_t kCGScrollWheelEventDeltaAxis1 = 11;  // lines, vertical, up positive
inline constexpr uint32_t kCGScrollWheelEventDeltaAxis2 = 12;  // lines, horizontal, left positive
inline constexpr uint32_t kCGEventTargetUnixProcessID = 40;
inline constexpr uint32_t kCGScrollWheelEventIsContinuous = 88;
inline constexpr uint32_t kCGMouseEventWindowUnderMousePointer = 91;
inline constexpr uint32_t kCGMouseEventWindowUnderMousePointerThatCanHandleThisEvent = 92;
inline constexpr uint32_t kCGScrollWheelEventFixedPtDeltaAxis1 = 93;  // lines, 16.16 fixed point
inline constexpr uint32_t kCGScrollWheelEventFixedPtDeltaAxis2 = 94;
inline constexpr uint32_t kCGScrollWheelEventPointDeltaAxis1 = 96;  // pixels, vertical, up positive
inline constexpr uint32_t kCGScrollWheelEventPointDeltaAxis2 = 97;  // pixels, horizontal, left positive
inline constexpr uint32_t kCGScrollWheelEventScrollPhase = 99;
inline constexpr uint32_t kCGScrollWheelEventMomentumPhase = 123;

// Modifier flags of an event (the masks of the input code's modifier table).
using EventFlagMask = uint64_t;
inline constexpr EventFlagMask kCGEventFlagMaskShift = 0x20000;
inline constexpr EventFlagMask kCGEventFlagMaskControl = 0x40000;
inline constexpr EventFlagMask kCGEventFlagMaskAlternate = 0x80000;
inline constexpr EventFlagMask kCGEventFlagMaskCommand = 0x100000;

// The state table an event source reads modifier and button state from.
enum class EventSourceState : int32_t { privateState = -1, combinedSession = 0, hidSystem = 1 };

// One synthetic event. A plain value: builders fill it, posting reads it.
struct Event {
  uint32_t type = 0;
  EventSourceState source = EventSourceState::privateState;
  // Where the event happens: a global screen point (top-left origin, y downward).
  Point location;
  // The point inside the target window as its builder set it, when one did (the public
  // mouse builder: from the window's bottom-left corner, y upward; the private path:
  // from its top-left corner, y downward).
  std::optional<Point> windowLocation;
  // The window the event is aimed at; 0 for none (keyboard and scroll-template events).
  uint32_t windowNumber = 0;
  EventFlagMask flags = 0;
  double timestamp = 0;  // system uptime in seconds when built
  double pressure = 0;   // mouse events: 1 pressed, 0 released
  std::map<uint32_t, int64_t> fields;
  // Keyboard events: the text the key types, as UTF-16 code units (empty: the key's own).
  std::u16string unicode;

  // An integer field's value; 0 when it was never set.
  [[nodiscard]] int64_t field(uint32_t number) const {
    const auto found = fields.find(number);
    return found == fields.end() ? 0 : found->second;
  }
  void setField(uint32_t number, int64_t value) { fields[number] = value; }

  friend bool operator==(const Event&, const Event&) = default;
};

// The scroll fields that a pixel-unit scroll-wheel event of two wheels carries: wheel 1 is
// the vertical axis (up positive), wheel 2 the horizontal one (left positive). Line deltas
// are the pixel amounts at 10 pixels a line, rounded half away from zero but at least one
// line for a non-zero amount; the fixed-point line deltas carry the unrounded lines in 16.16.
// Both backends build their scroll templates with it.
[[nodiscard]] Event pixelScrollTemplate(EventSourceState source, int32_t wheel1, int32_t wheel2);

// The window server's private functions, where a platform has them. The record is the
// window server's 248-byte event record; a process serial number is two 32-bit words.
class PrivateWindowServer {
 public:
  using SerialNumber = std::array<uint32_t, 2>;

  virtual ~PrivateWindowServer() = default;
  // Whether a function of that name is present: looked up first in the window server's
  // framework, then in the process's global symbol namespace.
  [[nodiscard]] virtual bool present(std::string_view name) const = 0;
  // GetProcessForPID: fills `serial` for `pid`; 0 on success.
  virtual int32_t processForPid(int32_t pid, SerialNumber& serial) = 0;
  // SLPSPostEventRecordTo: posts one record to a process; 0 when accepted.
  virtual int32_t postEventRecordTo(const SerialNumber& serial, const std::vector<uint8_t>& record) = 0;
  // SLEventPostToPid: posts an event straight to a process.
  virtual void eventPostToPid(int32_t pid, const Event& event) = 0;
  // SLEventSetIntegerValueField.
  virtual void eventSetIntegerValueField(Event& event, uint32_t field, int64_t value) = 0;
  // CGEventSetWindowLocation.
  virtual void eventSetWindowLocation(Event& event, Point local) = 0;
};

class EventPosting {
 public:
  virtual ~EventPosting() = default;

  // Whether an event source reading that state table can be created now.
  [[nodiscard]] virtual bool createSource(EventSourceState state) = 0;
  // A new event of `type` from a source of `state`, everything else at its zero value;
  // none when it cannot be created.
  [[nodiscard]] virtual std::optional<Event> createEvent(EventSourceState state, uint32_t type) = 0;
  // A pixel-unit scroll-wheel template of two wheels (pixelScrollTemplate), or none.
  [[nodiscard]] virtual std::optional<Event> createScrollWheelEvent(EventSourceState state,
                                                                    int32_t wheel1,
                                                                    int32_t wheel2) = 0;
  // Posts one event to the process `pid`, in posting order. It cannot report failure.
  virtual void postToPid(int32_t pid, const Event& event) = 0;
  // The private functions; null where the platform has none.
  [[nodiscard]] virtual PrivateWindowServer* privateWindowServer() = 0;
};

}  // namespace velm::platform
