#include "quick-start/quick_start.hpp"

#include <algorithm>
#include <utility>

#include "quick-start/coordinates.hpp"
#include "quick-start/panel_controls.hpp"
#include "quick-start/unicode_text.hpp"

namespace velm::quickstart {

using platform::Json;

QuickStart::QuickStart(Services services)
    : panel_(services.panel),
      workspace_(services.workspace),
      pickMode_(services.pickMode),
      emit_(std::move(services.emit)),
      capture_(std::move(services.capture)),
      self_(std::make_shared<QuickStart*>(this)) {
  std::weak_ptr<QuickStart*> weak = self_;
  pickMode_.setCallbacks(
      [weak](const Pick& pick) {
        if (auto self = weak.lock()) (*self)->showPicked(pick);
      },
      [weak] {
        if (auto self = weak.lock()) (*self)->visible(false, false, false);
      });
  panel_.setEvents(this);
  panel_.setPickerHidden(true);
  panel_.showTag(std::nullopt, 0, std::string(PickTagLook::fallbackSymbol));
  panel_.setError("", false);
  refreshLabels();
}

QuickStart::~QuickStart() {
  panel_.setEvents(nullptr);
  pickMode_.setCallbacks(nullptr, nullptr);
}

void QuickStart::handle(const Json& message) {
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return;
  const std::string& name = type->get_ref<const std::string&>();
  auto member = [&](const char* key) -> const Json* {
    const auto found = message.find(key);
    return found == message.end() ? nullptr : &*found;
  };

  if (name == "show" || name == "pick") {
    if (const Json* strings = member("strings"); strings && strings->is_object()) {
      strings_ = Strings(*strings);
    }
    if (const Json* logo = member("logo"); logo && logo->is_string() && !logo_) {
      const std::string& path = logo->get_ref<const std::string&>();
      if (panel_.loadLogo(path)) logo_ = path;
    }
    setChats(member("chats"));
    if (name == "pick") {
      startPick();
    } else {
      show();
    }
  } else if (name == "chats") {
    setChats(member("chats"));
    if (!panel_.pickerHidden()) refilter();
  } else if (name == "hide") {
    hide();
  } else if (name == "result") {
    const Json* ok = member("ok");
    const Json* text = member("message");
    result(ok && ok->is_boolean() && ok->get<bool>(),
           text && text->is_string() ? std::optional(text->get<std::string>()) : std::nullopt);
  }
}

void QuickStart::setChats(const Json* value) {
  if (value == nullptr || !value->is_array()) return;
  for (const Json& element : *value) {
    if (!element.is_object()) return;
  }
  std::vector<Chat> list;
  for (const Json& element : *value) {
    const auto id = element.find("id");
    const auto name = element.find("name");
    if (id == element.end() || !id->is_string() || name == element.end() || !name->is_string()) {
      continue;
    }
    const auto main = element.find("main");
    list.push_back({id->get<std::string>(), name->get<std::string>(),
                    main != element.end() && main->is_boolean() && main->get<bool>()});
  }
  chats_ = std::move(list);
  if (chosen_ && std::none_of(chats_.begin(), chats_.end(),
                              [&](const Chat& chat) { return chat.id == chosen_->id; })) {
    chosen_.reset();
  }
  refreshLabels();
}

std::vector<platform::PanelScreen> QuickStart::screens() const { return workspace_.screens(); }

void QuickStart::visible(bool visible, bool key, bool pick) {
  if (emit_) emit_(Json{{"type", "visible"}, {"visible", visible}, {"key", key}, {"pick", pick}});
}

void QuickStart::show() {
  pickMode_.end();
  clearPick();
  chosen_.reset();

  panel_.setPickerHidden(true);
  fit();
  panel_.setError("", false);
  refreshLabels();

  const std::vector<platform::PanelScreen> all = screens();
  const platform::Point mouse = workspace_.mouseLocation();
  const platform::PanelScreen* screen = nullptr;
  for (const auto& candidate : all) {
    if (mouseInRect(mouse, candidate.frame)) {
      screen = &candidate;
      break;
    }
  }
  if (screen == nullptr && !all.empty()) screen = &all.front();

  fit();
  if (screen != nullptr) {
    platform::Rect frame = panel_.frame();
    const platform::Rect& visible = screen->visibleFrame;
    frame.x = visible.midX() - frame.width / 2;
    frame.y = visible.maxY() - visible.height / 5 - frame.height;
    panel_.setFrame(frame);
  }
  const bool key = panel_.makeKeyAndOrderFront();
  panel_.focusMessage();
  visible(true, key, false);
}

void QuickStart::hide() {
  if (pickMode_.active()) {
    pickMode_.end();
  } else if (!panel_.visible()) {
    return;
  } else {
    panel_.orderOut();
    clearPick();
  }
  visible(false, false, false);
}

void QuickStart::fit() {
  const double textHeight = std::clamp(panel_.textUsedHeight() + 2 * 4, 34.0, maxTextHeight);
  const auto rows = std::clamp<size_t>(shown_.size(), 1, visibleRows);
  const platform::Size size = panel_.fit(textHeight, 32.0 * static_cast<double>(rows));
  const platform::Rect frame = panel_.frame();
  panel_.setFrame({frame.x, frame.y + frame.height - size.height, size.width, size.height});
}

void QuickStart::place(const platform::Rect& beside) {
  const std::vector<platform::PanelScreen> all = screens();
  const platform::Rect r = bottomLeft(beside, primaryHeight(all));
  const platform::PanelScreen* screen = nullptr;
  for (const auto& candidate : all) {
    if (candidate.frame.contains(platform::Point{r.midX(), r.midY()})) {
      screen = &candidate;
      break;
    }
  }
  if (screen == nullptr) {
    for (const auto& candidate : all) {
      if (candidate.frame.intersects(r)) {
        screen = &candidate;
        break;
      }
    }
  }
  if (screen == nullptr && !all.empty()) screen = &all.front();
  if (screen == nullptr) return;

  const platform::Rect& v = screen->visibleFrame;
  platform::Rect frame = panel_.frame();
  // Without the glass look the panel's frame is its visible edge: no allowance.
  constexpr double m = 0;
  double y = r.minY() - 10 - frame.height + m;
  if (y < v.minY()) {
    y = r.maxY() + 10 - m;
    if (y + frame.height > v.maxY()) y = v.minY();
  }
  double x = std::max(r.minX() - m, v.minX());
  x = std::min(x, v.maxX() - frame.width);
  frame.x = x;
  frame.y = y;
  panel_.setFrame(frame);
}

void QuickStart::clearPick() {
  pick_.reset();
  shot_.reset();
  ++pickCount_;
  capturing_ = false;
  panel_.showTag(std::nullopt, 0, std::string(PickTagLook::fallbackSymbol));
}

bool QuickStart::sendable() const {
  return !sending_ && !capturing_ && !text::trimmed(panel_.text()).empty();
}

void QuickStart::refreshLabels() {
  const ChipLook chip = chosen_ ? ChipLook::of(chosen_->name, false)
                                : ChipLook::of(strings_.mainChat, true);
  panel_.showChip(chip.name, chip.symbol);
  if (pick_) {
    panel_.setPlaceholder(strings_.pickPlaceholder);
  } else if (chosen_) {
    panel_.setPlaceholder(replacing(strings_.placeholderIn, "{name}", chosen_->name));
  } else {
    panel_.setPlaceholder(strings_.placeholder);
  }
  panel_.setFilterPlaceholder(strings_.findTopic);
  panel_.setSendToolTip(strings_.send);
  const bool enabled = sendable();
  panel_.setSendButton(enabled, sendButtonLook(enabled));
}

void QuickStart::textDidChange() {
  refreshLabels();
  fit();
}

void QuickStart::send() {
  std::string trimmedText = text::trimmed(panel_.text());
  if (sending_ || capturing_ || trimmedText.empty()) return;
  sending_ = true;
  panel_.setEditable(false);
  panel_.setError("", false);
  refreshLabels();

  Json line{{"type", "send"},
            {"chatId", chosen_ ? chosen_->id : std::string()},
            {"main", !chosen_.has_value()},
            {"text", std::move(trimmedText)}};
  if (pick_) {
    Json pick{{"context", Json::object()}};
    for (const auto& [key, value] : pick_->fields) pick["context"][key] = value;
    if (shot_) pick["png"] = base64(*shot_);
    line["pick"] = std::move(pick);
  }
  if (emit_) emit_(line);
}

void QuickStart::result(bool ok, const std::optional<std::string>& message) {
  sending_ = false;
  panel_.setEditable(true);
  if (ok) {
    panel_.setText("");
    hide();
  } else {
    const std::string text = message.value_or("");
    panel_.setError(text, !text.empty());
    panel_.focusMessage();
  }
  refreshLabels();
  fit();
}

void QuickStart::startPick() {
  const bool trusted = workspace_.accessibilityTrusted();
  if (panel_.visible()) panel_.orderOut();
  clearPick();
  if (!trusted) {
    visible(false, false, false);
    return;
  }
  pickMode_.setTexts(strings_.cantPick, strings_.area);
  if (!pickMode_.hasMark() && logo_) pickMode_.setMark(*logo_);
  pickMode_.start();
  visible(true, false, true);
}

void QuickStart::showPicked(const Pick& picked) {
  pick_ = picked;
  shot_.reset();
  const uint64_t generation = ++pickCount_;
  capturing_ = true;
  std::weak_ptr<QuickStart*> weak = self_;
  auto completion = [weak, generation](std::optional<std::string> png) {
    auto self = weak.lock();
    if (!self) return;
    QuickStart& controller = **self;
    if (controller.pickCount_ != generation) return;
    controller.shot_ = std::move(png);
    controller.capturing_ = false;
    controller.refreshLabels();
  };
  if (capture_) {
    capture_(picked, std::move(completion));
  } else {
    completion(std::nullopt);
  }

  panel_.showTag(picked.summary, picked.pid, std::string(PickTagLook::fallbackSymbol));
  chosen_.reset();
  panel_.setPickerHidden(true);
  fit();
  panel_.setError("", false);
  refreshLabels();
  fit();
  place(picked.frame);
  const bool key = panel_.makeKeyAndOrderFront();
  panel_.focusMessage();
  visible(true, key, true);
}

void QuickStart::panelDidResignKey() {
  if (!pickMode_.active()) hide();
}

void QuickStart::refilter() {
  const std::string query = text::lowercasedCanonical(text::trimmedSpacesAndTabs(panel_.filterText()));
  shown_.clear();
  if (query.empty()) {
    for (const Chat& chat : chats_) {
      if (chat.main) shown_.push_back(chat);
    }
    for (const Chat& chat : chats_) {
      if (!chat.main) shown_.push_back(chat);
    }
  } else {
    for (const Chat& chat : chats_) {
      if (!chat.main && text::containsCanonical(text::lowercasedCanonical(chat.name), query)) {
        shown_.push_back(chat);
      }
    }
  }
  panel_.setRows(chatRows(shown_, strings_));
  panel_.selectRow(shown_.empty() ? std::nullopt : std::optional(0));
  fit();
}

void QuickStart::openPicker() {
  panel_.setFilterText("");
  panel_.setPickerHidden(false);
  refilter();
  panel_.focusFilter();
}

void QuickStart::closePicker(bool focus) {
  panel_.setPickerHidden(true);
  fit();
  if (focus) panel_.focusMessage();
}

void QuickStart::togglePicker() {
  if (panel_.pickerHidden()) {
    openPicker();
  } else {
    closePicker(true);
  }
}

void QuickStart::pick(int row) {
  if (row < 0 || static_cast<size_t>(row) >= shown_.size()) return;
  const Chat& chat = shown_[static_cast<size_t>(row)];
  if (chat.main) {
    chosen_.reset();
  } else {
    chosen_ = chat;
  }
  refreshLabels();
  closePicker(true);
}

bool QuickStart::filterCommand(std::string_view command) {
  const int selected = panel_.selectedRow().value_or(-1);
  const int count = static_cast<int>(shown_.size());
  if (command == "moveDown:") {
    if (count > 0) panel_.selectRow(std::min(selected + 1, count - 1));
    return true;
  }
  if (command == "moveUp:") {
    if (count > 0) panel_.selectRow(std::max(selected - 1, 0));
    return true;
  }
  if (command == "insertNewline:") {
    pick(selected);
    return true;
  }
  if (command == "cancelOperation:" || command == "insertTab:") {
    closePicker(true);
    return true;
  }
  return false;
}

bool QuickStart::messageCommand(std::string_view command, bool shift) {
  if (command == "insertNewline:") {
    if (shift) {
      panel_.insertLineBreak();
    } else {
      send();
    }
    return true;
  }
  if (command == "insertTab:") {
    openPicker();
    return true;
  }
  if (command == "cancelOperation:") {
    hide();
    return true;
  }
  return false;
}

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = (uint32_t{static_cast<uint8_t>(bytes[i])} << 16) |
                       (uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = uint32_t{static_cast<uint8_t>(bytes[i])} << 16;
    if (rest == 2) n |= uint32_t{static_cast<uint8_t>(bytes[i + 1])} << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace velm::quickstart
