#include "quick-start/panel_controls.hpp"

namespace velm::quickstart {

platform::SendButtonLook sendButtonLook(bool enabled) {
  if (enabled) return {"velmOrange", "white"};
  return {"quaternaryLabel", "tertiaryLabel"};
}

ChipLook ChipLook::of(std::string name, bool main) {
  return {std::move(name), main ? "bubble.left" : "number"};
}

std::vector<platform::ChatRowLook> chatRows(const std::vector<Chat>& shown,
                                            const Strings& strings) {
  std::vector<platform::ChatRowLook> rows;
  if (shown.empty()) {
    rows.push_back({strings.noTopic, std::nullopt, true});
    return rows;
  }
  for (const Chat& chat : shown) {
    if (chat.main) {
      rows.push_back({strings.mainChat, "bubble.left", false});
    } else {
      rows.push_back({chat.name, "number", false});
    }
  }
  return rows;
}

}  // namespace velm::quickstart
