// Event posting on an X11 display through XTest. X has no per-process posting: an event
// goes to whatever window is under the point (pointer events) or holds the keyboard focus
// (keyboard events), so the pid of postToPid is not used here; the input pre-flight's
// pointer-target and focus checks, run right before every group, are what keep events out
// of other applications. There are no private window-server functions.
//
// The translation, one table per concept in the source:
//   - virtual key codes to X key codes through xkbcommon key names;
//   - modifier flags to modifier keys (shift Shift, control Control, option Alt, command
//     Control, so that a host's "cmd+c" copies as it would where command is the shortcut
//     key);
//   - mouse buttons 0, 1, 2 to X buttons 1, 3, 2;
//   - scroll deltas in pixels to wheel clicks at a stated ratio;
//   - typed text (keyboard events with a Unicode string): each scalar on its key of the
//     current layout when one types it with no modifier or with Shift alone, otherwise on a
//     spare key code (one with no symbols) remapped to that character and synchronised with
//     the server before the press.
//
// The user's own pointer: where the server has XInput 2.2 the service posts through a
// master pointer of its own (with its XTest device), so the user's cursor never moves;
// otherwise it moves the core pointer and puts it back where the user left it once no
// button of its own is held (after each pointer group). Which path runs is logged on open.
//
// One X connection of its own, used under one lock: any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/event_posting.hpp"
#include "platform/system_log.hpp"

namespace velm::platform {

class XTestEventPosting final : public EventPosting {
 public:
  enum class PointerPath { ownPointer, restoredCorePointer };

  // A service on DISPLAY; null when no display opens or it has no XTest. `ownPointer`
  // false keeps to the core pointer even where XInput 2 is present. Logs the pointer path
  // through `log` (info level, subsystem `subsystem`, category "input").
  [[nodiscard]] static std::unique_ptr<XTestEventPosting> open(SystemLog& log, std::string_view subsystem,
                                                               bool ownPointer = true);
  // Gives back what it holds on the display: releases its buttons and keys, restores the
  // spare key codes and removes its pointer, so none of it outlives the process. Events
  // posted afterwards are dropped. Once; later calls do nothing.
  void close();
  // Closes.
  ~XTestEventPosting() override;
  XTestEventPosting(const XTestEventPosting&) = delete;
  XTestEventPosting& operator=(const XTestEventPosting&) = delete;

  [[nodiscard]] PointerPath pointerPath() const;
  // Where the service's pointer is (the core pointer on the restored path); none on error.
  [[nodiscard]] std::optional<Point> pointerLocation() const;
  // Waits until the server has handled everything posted so far.
  void synchronize();

  bool createSource(EventSourceState state) override;
  std::optional<Event> createEvent(EventSourceState state, uint32_t type) override;
  std::optional<Event> createScrollWheelEvent(EventSourceState state, int32_t wheel1, int32_t wheel2) override;
  void postToPid(int32_t pid, const Event& event) override;
  PrivateWindowServer* privateWindowServer() override { return nullptr; }

  struct State;

 private:
  explicit XTestEventPosting(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Wheel clicks for a pixel amount: one click per 50 pixels (about the line step of the
// common toolkits' wheel scrolling), rounded to the nearest click, at least one for a
// non-zero amount.
inline constexpr double pixelsPerWheelClick = 50;
[[nodiscard]] int wheelClicks(int64_t pixels);

// The X button of an event's mouse button number (0 left, 1 right, 2 middle); none for
// any other.
[[nodiscard]] std::optional<unsigned> x11Button(int64_t buttonNumber);

// The xkbcommon key name of a virtual key code ("AC01" for the A key), none for a code
// without a key.
[[nodiscard]] std::optional<std::string> xkbKeyName(uint16_t virtualKeyCode);

// For the benchmark only: the same events as bare XTest calls on the core devices (motion,
// button, key), flushed after each, with no translation beyond the tables above.
class RawXTest {
 public:
  [[nodiscard]] static std::unique_ptr<RawXTest> open();
  ~RawXTest();
  void post(const Event& event);
  void synchronize();

 private:
  struct State;
  explicit RawXTest(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velm::platform
