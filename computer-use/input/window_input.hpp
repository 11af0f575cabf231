// One synthetic input operation aimed at a bound window (a click, a drag, a scroll, a key
// press or typed text) with the modifier keys held during it, and the vocabulary that the
// rest of the input code shares with the virtual pointer: buttons and pointer feedback.
//
// Points inside an operation are window coordinates: points from the bound window's
// top-left corner, y downward, as the host sends them. Points in PointerFeedback are
// screen points (the window server's global space, top-left origin).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "computer-use/input/scroll_direction.hpp"
#include "computer-use/input/step_fields.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/event_posting.hpp"
#include "platform/geometry.hpp"
#include "platform/keyboard_layout.hpp"
#include "platform/process_information.hpp"

namespace velm::link {
struct ProcessIdentity;
}

namespace velm::input {

// Modifier keys held during an operation, as the masks of the event flags.
using EventFlags = uint64_t;
inline constexpr EventFlags maskShift = 0x20000;
inline constexpr EventFlags maskControl = 0x40000;
inline constexpr EventFlags maskAlternate = 0x80000;
inline constexpr EventFlags maskCommand = 0x100000;

class WindowInput {
 public:
  class Button {
   public:
    enum Value : uint8_t { left, right, middle };
    // Event types of a button: pressed, moved while pressed, released.
    struct Events {
      uint32_t down;
      uint32_t drag;
      uint32_t up;
    };

    constexpr Button(Value value) : value_(value) {}  // NOLINT: implicit, as an enum case
    // "left", "right" or "middle" (case matters); none for any other string.
    [[nodiscard]] static std::optional<Button> fromRawValue(std::string_view raw);
    [[nodiscard]] std::string_view rawValue() const;
    // The mouse button number: 0 left, 1 right, 2 centre.
    [[nodiscard]] uint32_t button() const { return static_cast<uint32_t>(value_); }
    [[nodiscard]] Events events() const;
    [[nodiscard]] Value value() const { return value_; }
    friend bool operator==(Button, Button) = default;

   private:
    Value value_;
  };

  struct Click {
    platform::Point point;
    Button button;
    int clickCount;  // 1 to 3
    friend bool operator==(const Click&, const Click&) = default;
  };
  struct Drag {
    platform::Point from;
    platform::Point to;
    Button button;
    int steps;  // intermediate moves, 1 to 60
    friend bool operator==(const Drag&, const Drag&) = default;
  };
  // Amounts in pixels: positive is right and down, negative left and up.
  struct Scroll {
    platform::Point point;
    int32_t horizontal;
    int32_t vertical;
    friend bool operator==(const Scroll&, const Scroll&) = default;
  };
  // The key part of a key-press string exactly as the host wrote it (case kept): a name of
  // the named-key table in any case, or one character.
  struct Key {
    std::string key;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  using Operation = std::variant<Click, Drag, Scroll, Key, Text>;

  // The cue that execution reports to the virtual pointer; every point is a screen point.
  struct PointerFeedback {
    struct Move {
      platform::Point point;
      friend bool operator==(const Move&, const Move&) = default;
    };
    struct Click {
      platform::Point point;
      Button button;
      int clickCount;
      friend bool operator==(const Click&, const Click&) = default;
    };
    struct DragStart {
      platform::Point point;
      Button button;
      friend bool operator==(const DragStart&, const DragStart&) = default;
    };
    struct DragMove {
      platform::Point point;
      friend bool operator==(const DragMove&, const DragMove&) = default;
    };
    struct DragEnd {
      platform::Point point;
      friend bool operator==(const DragEnd&, const DragEnd&) = default;
    };
    // The drag was abandoned; the point is the last one the events reached.
    struct DragCancel {
      platform::Point point;
      friend bool operator==(const DragCancel&, const DragCancel&) = default;
    };
    struct Scroll {
      platform::Point point;
      int32_t horizontal;
      int32_t vertical;
      friend bool operator==(const Scroll&, const Scroll&) = default;
    };
    // Glide to the point and arrive by the given uptime in seconds.
    struct Approach {
      platform::Point point;
      double until;
      friend bool operator==(const Approach&, const Approach&) = default;
    };

    std::variant<Move, Click, DragStart, DragMove, DragEnd, DragCancel, Scroll, Approach> cue;

    // The point that every cue carries first.
    [[nodiscard]] platform::Point point() const;
    friend bool operator==(const PointerFeedback&, const PointerFeedback&) = default;
  };

  // The physical key that types a string, and the flags to hold while pressing it.
  struct PhysicalKey {
    uint16_t keyCode;
    EventFlags flags;
    friend bool operator==(const PhysicalKey&, const PhysicalKey&) = default;
  };

  WindowInput(Operation operation, EventFlags flags) : operation_(std::move(operation)), flags_(flags) {}

  // Builds the operation of a step of type "click", "drag", "key_press" or "type_text" from
  // its decoded fields. Gives none for any other action name (case matters) without looking
  // at the fields. Throws link::Failure "invalid_value" for a field it refuses.
  [[nodiscard]] static std::optional<WindowInput> fromAction(std::string_view action,
                                                             const StepFields& args);

  // One page of a page scroll at `point` (window coordinates): the viewport's height for up
  // and down, its width for left and right, rounded half away from zero, negative for up and
  // left; no modifiers. Throws link::Failure "invalid_value" when the rounded amount is not
  // a positive 32-bit integer.
  [[nodiscard]] static WindowInput scrollAt(platform::Point point, ScrollDirection direction,
                                            platform::Size viewport);

  // The key code and flags that type `key` on `layout` with `flags` held, or none when the
  // layout is unavailable (null) or no key in no searched state types it. With flags, the key
  // is lower-cased first, so a shortcut's letter is not given shift. States are searched in
  // the order none, shift, option, shift and option, codes 0 to 127 within each; the first
  // match wins. Never throws; runs on the thread that owns the layout.
  [[nodiscard]] static std::optional<PhysicalKey> physicalKey(std::string_view key, EventFlags flags,
                                                              const platform::KeyboardLayout* layout);

  // What event synthesis uses besides its closures.
  struct Synthesis {
    platform::EventPosting& posting;  // creates the events
    platform::Clock& clock;           // timestamps (uptime) and the pauses of a drag
    // The height of the main display's bounds: mouse events give their location inside the
    // window from its bottom-left corner.
    double mainDisplayHeight = 0;
    // The first event number of a call, 1 to 1,000,000,000; random by default.
    std::function<int64_t()> firstEventNumber = randomEventNumber;
  };
  using Locate = std::function<platform::Point(platform::Point)>;
  using LookupKey = std::function<std::optional<PhysicalKey>(const std::string& key, EventFlags flags)>;
  using Send = std::function<void(std::optional<platform::Point> point, const std::vector<platform::Event>& events)>;
  using Release = std::function<void(const platform::Event& event)>;
  using Approach = std::function<void(platform::Point point)>;
  using OnPointer = std::function<void(const PointerFeedback& feedback)>;

  // Turns the operation into its groups of events for the window `window` (its number and
  // bounds) and hands each group to `send` with its screen point (none for keyboard
  // events), synchronously, on the calling thread (the window worker queue, which it
  // blocks, drag pauses included). `locate` turns a window point into a screen point,
  // `approach` glides the virtual pointer there, `lookupKey` finds a key on the current
  // layout, `release` posts the pending mouse-up of a drag that fails once its button is
  // down, `onPointer` reports cues. Throws link::Failure "action_rejected" when an event
  // cannot be built and "key_unavailable" for a key that is neither named nor on the layout
  // while modifiers are held; the closures' failures pass through (a failed release during
  // a failed drag is dropped for the drag's own failure). Groups already sent stay sent.
  void execute(uint32_t window, const platform::Rect& windowBounds, const Synthesis& synthesis,
               const Locate& locate, const LookupKey& lookupKey, const Send& send, const Release& release,
               const Approach& approach, const OnPointer& onPointer) const;

  // Posts a pending mouse-up only while `identity` still verifies: its failure (such as
  // "process_identity_changed") passes through and nothing is posted.
  static void releaseDrag(const platform::Event& event, const link::ProcessIdentity& identity,
                          const std::function<void(const platform::Event&)>& post,
                          const platform::ProcessInformation& info = platform::systemProcessInformation());

  // The typed units of one character (an extended grapheme cluster, UTF-8): the whole
  // cluster when its UTF-16 form has at most 16 code units, else each Unicode scalar alone.
  [[nodiscard]] static std::vector<std::u16string> unicodePayloads(std::string_view character);

  // A uniform draw from 1 to 1,000,000,000.
  [[nodiscard]] static int64_t randomEventNumber();

  [[nodiscard]] const Operation& operation() const { return operation_; }
  [[nodiscard]] EventFlags flags() const { return flags_; }
  // The point of a click or scroll, the start of a drag; none for a key press or text.
  [[nodiscard]] std::optional<platform::Point> startPoint() const;

  friend bool operator==(const WindowInput&, const WindowInput&) = default;

 private:
  Operation operation_;
  EventFlags flags_;
};

}  // namespace velm::input
