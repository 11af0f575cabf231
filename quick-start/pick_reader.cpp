#include "quick-start/pick_reader.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "quick-start/strings.hpp"
#include "quick-start/unicode_text.hpp"
#include "shared/blocked_apps.hpp"

namespace velm::quickstart {

using platform::AXElement;
using platform::AXValue;
using platform::Rect;

namespace {

using RoleSet = std::set<std::string, std::less<>>;

const RoleSet& inlineRoles() {
  static const RoleSet roles{"AXStaticText", "AXLink", "AXImage"};
  return roles;
}
const RoleSet& controlRoles() {
  static const RoleSet roles{"AXButton",      "AXLink",        "AXCheckBox",   "AXRadioButton",
                             "AXPopUpButton", "AXMenuButton",  "AXMenuItem",   "AXTab",
                             "AXTextField",   "AXTextArea",    "AXSearchField", "AXComboBox",
                             "AXSlider",      "AXSwitch",      "AXIncrementor", "AXDisclosureTriangle",
                             "AXSecureTextField"};
  return roles;
}
const RoleSet& itemRoles() {
  static const RoleSet roles{"AXHeading", "AXCell", "AXRow", "AXListItem"};
  return roles;
}
const RoleSet& stopRoles() {
  static const RoleSet roles{"AXWebArea", "AXScrollArea", "AXWindow", "AXApplication"};
  return roles;
}

bool in(const RoleSet& set, const std::optional<std::string>& role) {
  return role && set.count(*role) > 0;
}

constexpr std::string_view separator = " \u00B7 ";

std::optional<Rect> rowBounds(const platform::WindowListRow& row) {
  const platform::RowDictionary* bounds = platform::dictionaryField(row, platform::kCGWindowBounds);
  if (bounds == nullptr) return std::nullopt;
  auto number = [&](std::string_view key) -> std::optional<double> {
    const platform::RowValue* value = platform::field(*bounds, key);
    return value ? value->real() : std::nullopt;
  };
  const auto x = number(platform::kBoundsX);
  const auto y = number(platform::kBoundsY);
  const auto width = number(platform::kBoundsWidth);
  const auto height = number(platform::kBoundsHeight);
  if (!x || !y || !width || !height) return std::nullopt;
  return Rect{*x, *y, *width, *height};
}

}  // namespace

AXElement PickReader::application(int32_t pid) const {
  AXElement element = s_.accessibility.createApplication(pid);
  (void)platform::Accessibility::setMessagingTimeout(element, timeout);
  return element;
}

std::optional<AXValue> PickReader::attribute(const AXElement& element, std::string_view name) const {
  // Elements read out of an application start with the default time-out; a hover read
  // stays short only when every request is bounded.
  if (element.messagingTimeout() == 0) (void)platform::Accessibility::setMessagingTimeout(element, timeout);
  platform::AXResult<AXValue> result = s_.accessibility.copyAttributeValue(element, name);
  if (!result.succeeded()) return std::nullopt;
  return std::move(result.value);
}

std::optional<std::string> PickReader::string(const AXElement& element, std::string_view name) const {
  const std::optional<AXValue> value = attribute(element, name);
  if (!value) return std::nullopt;
  std::string text;
  if (const std::string* s = value->string()) {
    text = text::trimmed(*s);
  } else if (const platform::AXURL* url = value->url()) {
    text = url->absoluteString;
  } else {
    return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<Rect> PickReader::frame(const AXElement& element) const {
  const auto position = attribute(element, "AXPosition");
  if (!position || !position->point()) return std::nullopt;
  const auto size = attribute(element, "AXSize");
  if (!size || !size->size()) return std::nullopt;
  const platform::Point p = *position->point();
  const platform::Size z = *size->size();
  if (!(z.width > 0) || !(z.height > 0)) return std::nullopt;
  return Rect{p.x, p.y, z.width, z.height};
}

std::optional<AXElement> PickReader::parent(const AXElement& element) const {
  const auto value = attribute(element, "AXParent");
  if (!value || !value->element() || !value->element()->valid()) return std::nullopt;
  return *value->element();
}

std::vector<AXElement> PickReader::children(const AXElement& element) const {
  const auto value = attribute(element, "AXChildren");
  std::vector<AXElement> out;
  if (!value || !value->array()) return out;
  for (const AXValue& child : *value->array()) {
    if (!child.element() || !child.element()->valid()) return {};
    out.push_back(*child.element());
  }
  return out;
}

bool PickReader::isSecure(const AXElement& element) const {
  return string(element, "AXSubrole") == "AXSecureTextField" ||
         string(element, "AXRole") == "AXSecureTextField";
}

bool PickReader::says(const std::optional<std::string>& text) {
  return text && text::hasAlphanumeric(*text);
}

bool PickReader::isWebURL(std::string_view text) {
  return text.starts_with("https://") || text.starts_with("http://");
}

std::vector<Rect> PickReader::displayBounds() const {
  const auto count = s_.displays.activeDisplayCount();
  if (!count) return {};
  const auto list = s_.displays.activeDisplayList(*count);
  if (!list) return {};
  std::vector<Rect> out;
  for (platform::DisplayID display : *list) out.push_back(s_.displays.displayBounds(display));
  return out;
}

std::vector<WindowHit> PickReader::windows(platform::Point point) const {
  const auto list = s_.windowServer.windowList(
      platform::kCGWindowListOptionOnScreenOnly | platform::kCGWindowListExcludeDesktopElements,
      platform::kCGNullWindowID);
  if (!list) return {};
  const std::vector<Rect> displays = displayBounds();
  std::vector<WindowHit> hits;
  for (const platform::WindowListRow& row : *list) {
    const auto pid = platform::int32Field(row, platform::kCGWindowOwnerPID);
    if (!pid || *pid == s_.ownPID) continue;
    if (const platform::RowValue* alpha = platform::field(row, platform::kCGWindowAlpha)) {
      if (alpha->real() == 0.0) continue;
    }
    const auto bounds = rowBounds(row);
    if (!bounds || !bounds->contains(point)) continue;
    int64_t layer = 0;
    if (const platform::RowValue* value = platform::field(row, platform::kCGWindowLayer)) {
      layer = value->int64().value_or(0);
    }
    if (layer > 0 && std::any_of(displays.begin(), displays.end(), [&](const Rect& display) {
          return bounds->contains(display);
        })) {
      continue;
    }
    WindowHit hit{*pid, *bounds, std::nullopt, layer};
    if (const std::string* name = platform::stringField(row, platform::kCGWindowName)) hit.title = *name;
    hits.push_back(std::move(hit));
  }
  return hits;
}

std::optional<Pick> PickReader::element(platform::Point point, bool full,
                                        const std::function<void(int32_t)>& before) const {
  for (const WindowHit& hit : windows(point)) {
    const auto app = s_.applications.application(hit.pid);
    const std::string name = app && app->localizedName ? *app->localizedName : std::string();
    const std::optional<std::string> bundle = app ? app->bundleIdentifier : std::nullopt;
    if (shared::BlockedApps::pickBlocked(bundle)) {
      return Pick{{}, hit.bounds, {}, name, hit.pid, true, name};
    }
    if (before) before(hit.pid);
    const AXElement appElement = application(hit.pid);
    auto ask = [&] {
      return s_.accessibility.copyElementAtPosition(appElement, static_cast<float>(point.x),
                                                    static_cast<float>(point.y));
    };
    platform::AXResult<AXElement> found = ask();
    if (found.status != platform::kAXErrorSuccess) {
      s_.clock.sleepFor(std::chrono::milliseconds(50));
      found = ask();
    }
    if (found.succeeded() && found.value->valid()) {
      const auto chosen = target(*found.value);
      if (!chosen) return std::nullopt;
      return read(*chosen, name, hit.pid, full);
    }
    if (hit.layer != 0) continue;
    Pick pick{{{"app", name}}, hit.bounds, {}, name, hit.pid, false, name};
    if (hit.title && !hit.title->empty()) pick.fields["window"] = *hit.title;
    return pick;
  }
  return std::nullopt;
}

std::optional<AXElement> PickReader::target(const AXElement& hit) const {
  AXElement e = hit;
  for (int examined = 0; examined < controlDepth; ++examined) {
    if (in(controlRoles(), string(e, "AXRole"))) return e;
    const auto up = parent(e);
    if (!up || in(stopRoles(), string(*up, "AXRole"))) break;
    e = *up;
  }

  e = hit;
  if (string(hit, "AXRole") == "AXStaticText") {
    if (const auto up = parent(hit); up && !in(stopRoles(), string(*up, "AXRole"))) e = *up;
  }
  for (int examined = 0; examined < climbDepth; ++examined) {
    const auto role = string(e, "AXRole");
    if (role == "AXApplication") return std::nullopt;
    if (in(stopRoles(), role)) return e;
    if (meaningful(e)) return e;
    const auto up = parent(e);
    if (!up) return std::nullopt;
    e = *up;
  }
  return std::nullopt;
}

bool PickReader::meaningful(const AXElement& element) const {
  const auto box = frame(element);
  if (!box) return false;
  const auto role = string(element, "AXRole");
  if (in(controlRoles(), role)) return true;
  if (std::min(box->width, box->height) < smallestSide) return false;
  auto label = [&] {
    auto title = string(element, "AXTitle");
    return title ? title : string(element, "AXDescription");
  };
  if (role == "AXStaticText") return says(string(element, "AXValue"));
  if (role == "AXImage") return says(label());
  if (in(itemRoles(), role)) return true;
  if (says(label()) || says(string(element, "AXValue"))) return true;
  std::vector<AXElement> kids = children(element);
  if (kids.size() > 30) kids.resize(30);
  for (const AXElement& child : kids) {
    if (string(child, "AXRole") == "AXStaticText" && says(string(child, "AXValue"))) return true;
  }
  return false;
}

std::optional<Pick> PickReader::read(const AXElement& element, const std::string& appName,
                                     int32_t pid, bool full) const {
  const auto box = frame(element);
  if (!box) return std::nullopt;
  const auto role = string(element, "AXRole");
  const bool secure = isSecure(element);
  std::string elementName;
  if (auto description = string(element, "AXRoleDescription")) {
    elementName = *description;
  } else {
    elementName = replacing(role.value_or(""), "AX", "");
  }
  std::optional<std::string> label = string(element, "AXTitle");
  if (!label) label = string(element, "AXDescription");

  Pick pick;
  pick.frame = *box;
  pick.appName = appName;
  pick.pid = pid;
  std::optional<std::string> third;

  if (!full) {
    if (secure) pick.secure.push_back(*box);
    third = label;
    if (!secure && !label) {
      if (role == "AXStaticText") third = string(element, "AXValue");
      if (!third) {
        std::vector<AXElement> kids = children(element);
        if (kids.size() > 8) kids.resize(8);
        for (const AXElement& child : kids) {
          if ((third = string(child, "AXValue"))) break;
        }
      }
    }
  } else {
    auto& fields = pick.fields;
    fields["app"] = appName;
    if (!elementName.empty()) fields["element"] = elementName;
    if (const auto window = attribute(element, "AXWindow"); window && window->element() &&
                                                            window->element()->valid()) {
      if (auto title = string(*window->element(), "AXTitle")) fields["window"] = *title;
    }
    std::optional<AXElement> e = element;
    for (int examined = 0; e && examined < climbDepth; ++examined) {
      if (string(*e, "AXRole") == "AXWebArea") {
        auto page = string(*e, "AXTitle");
        if (!page) page = string(*e, "AXDescription");
        if (page) fields["page"] = *page;
        if (auto url = string(*e, "AXURL"); url && isWebURL(*url)) fields["url"] = *url;
        break;
      }
      e = parent(*e);
    }
    if (label) fields["label"] = *label;
    if (role == "AXLink") {
      if (auto url = string(element, "AXURL"); url && isWebURL(*url)) fields["link"] = *url;
    }
    if (secure) {
      // A secure field's value never leaves the reader.
      pick.secure.push_back(*box);
    } else {
      std::optional<std::string> value;
      if (role != "AXStaticText") {
        value = string(element, "AXValue");
        if (value && value == label) value.reset();
        if (value) fields["value"] = *value;
      }
      if (auto selected = string(element, "AXSelectedText")) fields["selectedText"] = *selected;
      std::string collected;
      int nodes = 0;
      collect(element, 0, collected, nodes, pick.secure);
      collected = text::trimmed(collected);
      if (!collected.empty() && collected != label && collected != value) fields["text"] = collected;
    }
    third = label;
    if (!third && fields.count("text")) third = fields["text"];
    if (!third && fields.count("value")) third = fields["value"];
  }
  pick.summary = summary(appName, elementName, third);
  return pick;
}

void PickReader::collect(const AXElement& element, int depth, std::string& text, int& nodes,
                         std::vector<Rect>& secure) const {
  ++nodes;
  if (nodes > 400 || depth > 8) return;
  if (text.size() >= textBudget && text::characterCount(text) >= textBudget) return;
  if (isSecure(element)) {
    if (auto box = frame(element)) secure.push_back(*box);
    return;
  }
  const auto role = string(element, "AXRole");
  if (role == "AXStaticText") {
    const auto value = string(element, "AXValue");
    if (!value) return;
    if (!text.empty() && !text::endsWithWhitespace(text)) text += ' ';
    text += *value;
    return;
  }
  if (!in(inlineRoles(), role) && !text.empty() && !text::endsWithNewline(text)) text += '\n';
  for (const AXElement& child : children(element)) collect(child, depth + 1, text, nodes, secure);
}

std::string PickReader::summary(const std::string& appName, const std::string& elementName,
                                const std::optional<std::string>& text) {
  std::string cut;
  if (text) {
    cut = text::characterCount(*text) > 60 ? text::prefixCharacters(*text, 59) + "\u2026" : *text;
    cut = replacing(cut, "\n", " ");
  }
  std::string out;
  for (const std::string* part : {&appName, &elementName, static_cast<const std::string*>(&cut)}) {
    if (part->empty()) continue;
    if (!out.empty()) out += separator;
    out += *part;
  }
  return out;
}

std::string PickReader::sizeText(const Rect& rect, std::string_view between) {
  return std::to_string(std::lround(rect.width)) + std::string(between) +
         std::to_string(std::lround(rect.height));
}

Pick PickReader::area(const Rect& rect, const std::string& label) const {
  Pick pick;
  pick.fields["area"] = sizeText(rect, "x");
  pick.frame = rect;
  const std::vector<WindowHit> hits = windows({rect.midX(), rect.midY()});
  if (!hits.empty()) {
    const WindowHit& hit = hits.front();
    const auto app = s_.applications.application(hit.pid);
    if (!shared::BlockedApps::pickBlocked(app ? app->bundleIdentifier : std::nullopt)) {
      pick.appName = app && app->localizedName ? *app->localizedName : std::string();
      if (!pick.appName.empty()) pick.fields["app"] = pick.appName;
      std::optional<std::string> title = windowTitle(hit.pid, hit.bounds);
      if (!title) title = hit.title;
      if (title && !title->empty()) pick.fields["window"] = *title;
      pick.pid = hit.pid;
    }
  }
  pick.summary = pick.appName.empty() ? label : pick.appName + std::string(separator) + label;
  return pick;
}

std::optional<std::string> PickReader::windowTitle(int32_t pid, const Rect& bounds) const {
  const AXElement app = application(pid);
  const auto value = attribute(app, "AXWindows");
  if (!value || !value->array()) return std::nullopt;
  for (const AXValue& entry : *value->array()) {
    if (!entry.element() || !entry.element()->valid()) return std::nullopt;
  }
  for (const AXValue& entry : *value->array()) {
    const auto box = frame(*entry.element());
    if (!box) continue;
    if (std::fabs(box->minX() - bounds.minX()) < 2 && std::fabs(box->minY() - bounds.minY()) < 2) {
      return string(*entry.element(), "AXTitle");
    }
  }
  return std::nullopt;
}

}  // namespace velm::quickstart
