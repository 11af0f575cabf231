// The looks of the panel's own controls, as values the view applies: the accent colour, the
// send button in its two states, the chat chip, the pick tag, the topic rows, the message
// view's placeholder and the row selection.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/geometry.hpp"
#include "platform/quick_start_panel.hpp"
#include "quick-start/chat.hpp"
#include "quick-start/strings.hpp"

namespace velm::quickstart {

struct Rgba {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// The accent colour (sRGB): the enabled send button and pick mode's highlight.
inline constexpr Rgba velmOrange{216.0 / 255, 111.0 / 255, 76.0 / 255, 1};

inline constexpr double sendButtonDiameter = 30;

// The send button's colours, enabled (orange, white arrow) or not (greys).
[[nodiscard]] platform::SendButtonLook sendButtonLook(bool enabled);

struct ChipLook {
  std::string name;
  std::string symbol;  // "bubble.left" for the main chat, "number" for a topic chat
  static ChipLook of(std::string name, bool main);
};

struct PickTagLook {
  static constexpr std::string_view fallbackSymbol = "viewfinder";
};

// The topic table's rows for the chats shown: a main chat under the `mainChat` text, a
// topic under its name, and one row of `noTopic` (secondary, no icon) for an empty list.
[[nodiscard]] std::vector<platform::ChatRowLook> chatRows(const std::vector<Chat>& shown,
                                                          const Strings& strings);

// Whether the message view draws its placeholder: only while the text is empty.
[[nodiscard]] inline bool placeholderShown(std::string_view text) { return text.empty(); }

// Where the placeholder starts: at the typed text's first position.
[[nodiscard]] inline platform::Point placeholderOrigin(platform::Size inset, double linePadding) {
  return {inset.width + linePadding, inset.height};
}

// The selection drawn behind a topic row: its bounds inset 2 by 1, corner radius 7.
inline constexpr double rowSelectionRadius = 7;
[[nodiscard]] inline platform::Rect rowSelection(const platform::Rect& bounds) {
  return {bounds.x + 2, bounds.y + 1, bounds.width - 4, bounds.height - 2};
}

}  // namespace velm::quickstart
