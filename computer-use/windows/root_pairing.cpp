#include "computer-use/windows/root_pairing.hpp"

#include <algorithm>

#include "computer-use/windows/accessibility_helpers.hpp"

namespace velm::windows {

using platform::AXElement;
using platform::Rect;

namespace {

constexpr float rootTimeout = 0.06f;

bool hasValue(const std::map<uint32_t, size_t>& table, size_t index) {
  return std::any_of(table.begin(), table.end(),
                     [index](const auto& entry) { return entry.second == index; });
}

bool present(const std::optional<std::string>& title) { return title && !title->empty(); }

}  // namespace

std::optional<Rect> eligibleRoot(const platform::Accessibility& ax, const AXElement& element,
                                 int32_t pid) {
  if (platform::Accessibility::setMessagingTimeout(element, rootTimeout) !=
      platform::kAXErrorSuccess) {
    return std::nullopt;
  }
  const auto owner = ax.getPid(element);
  if (!owner.succeeded() || *owner.value != pid) return std::nullopt;
  const auto role = ax.copyAttributeValue(element, "AXRole");
  if (!role.succeeded() || role.value->string() == nullptr || *role.value->string() != "AXWindow") {
    return std::nullopt;
  }
  const auto minimized = ax.copyAttributeValue(element, "AXMinimized");
  if (!minimized.succeeded() || minimized.value->boolean() != false) return std::nullopt;
  const auto modal = ax.copyAttributeValue(element, "AXModal");
  if (modal.succeeded() && modal.value->boolean() == true) return std::nullopt;
  return boundsOfElement(ax, element);
}

bool browserTitleMatches(std::string_view root, std::string_view row) {
  if (root == row) return true;
  if (!root.starts_with(row)) return false;
  std::string_view rest = root.substr(row.size());
  if (!rest.starts_with(browserTitleSuffix)) return false;
  rest.remove_prefix(browserTitleSuffix.size());
  if (rest.empty()) return true;
  constexpr std::string_view separator = " - ";
  return rest.starts_with(separator) && rest.size() > separator.size();
}

std::optional<size_t> uniqueRoot(const WindowRow& row, const std::vector<WindowRow>& rows,
                                 const std::vector<WindowRoot>& roots,
                                 const std::map<uint32_t, size_t>& pinned,
                                 std::optional<size_t> focused, bool browserTitles) {
  if (!row.visible || rows.empty()) return std::nullopt;
  const auto listed = std::count_if(rows.begin(), rows.end(), [&row](const WindowRow& each) {
    return each.visible && each.id == row.id;
  });
  if (listed != 1) return std::nullopt;

  std::vector<const WindowRow*> same;
  for (const WindowRow& each : rows) {
    if (each.visible && each.pid == row.pid && each.bounds == row.bounds) same.push_back(&each);
  }
  std::vector<size_t> candidates;
  for (size_t i = 0; i < roots.size(); ++i) {
    if (roots[i].bounds == row.bounds) candidates.push_back(i);
  }
  const auto isCandidate = [&candidates](size_t index) {
    return std::find(candidates.begin(), candidates.end(), index) != candidates.end();
  };
  const auto isSame = [&same](uint32_t id) {
    return std::any_of(same.begin(), same.end(), [id](const WindowRow* r) { return r->id == id; });
  };
  if (!isSame(row.id)) return std::nullopt;
  if (same.size() == 1 && candidates.size() == 1) return candidates.front();

  std::map<uint32_t, size_t> table;
  for (const auto& [window, index] : pinned) {
    if (isSame(window) && isCandidate(index)) table[window] = index;
  }
  if (const auto found = table.find(row.id); found != table.end()) return found->second;

  if (!browserTitles) {
    for (const WindowRow* r : same) {
      if (table.contains(r->id) || !present(r->title)) continue;
      const auto sameTitle = std::count_if(same.begin(), same.end(), [r](const WindowRow* each) {
        return each->title == r->title;
      });
      if (sameTitle != 1) continue;
      std::optional<size_t> match;
      int matching = 0;
      for (size_t index : candidates) {
        if (roots[index].title == r->title) {
          match = index;
          ++matching;
        }
      }
      if (matching == 1 && !hasValue(table, *match)) table[r->id] = *match;
    }
  } else {
    std::set<uint32_t> numbers;
    for (const WindowRow* r : same) numbers.insert(r->id);
    if (numbers.size() == same.size() && candidates.size() == same.size()) {
      std::map<uint32_t, size_t> noted;
      for (const WindowRow* r : same) {
        if (!present(r->title)) continue;
        std::optional<size_t> match;
        int matching = 0;
        for (size_t index : candidates) {
          if (roots[index].title && browserTitleMatches(*roots[index].title, *r->title)) {
            match = index;
            ++matching;
          }
        }
        const auto entry = table.find(r->id);
        if (matching == 1 && (entry == table.end() || entry->second == *match)) {
          noted[r->id] = *match;
        }
      }
      std::set<size_t> indices;
      for (const auto& [window, index] : noted) indices.insert(index);
      if (noted.size() == same.size() && indices.size() == noted.size()) table = noted;
    }
  }
  if (const auto found = table.find(row.id); found != table.end()) return found->second;

  if (candidates.size() != same.size()) return std::nullopt;

  const WindowRow* front = same.front();
  if (focused && isCandidate(*focused) && !table.contains(front->id) &&
      !hasValue(table, *focused)) {
    table[front->id] = *focused;
  }
  if (const auto found = table.find(row.id); found != table.end()) return found->second;

  std::vector<size_t> remaining;
  for (size_t index : candidates) {
    if (!hasValue(table, index)) remaining.push_back(index);
  }
  if (remaining.size() == 1) return remaining.front();
  return std::nullopt;
}

std::optional<WindowRow> pinnedWindow(const WindowRow& row, const std::vector<WindowRow>& rows,
                                      const Rect& rootBounds) {
  const WindowRow* current = nullptr;
  for (const WindowRow& each : rows) {
    if (!each.visible || each.id != row.id) continue;
    if (current) return std::nullopt;
    current = &each;
  }
  if (!current || current->pid != row.pid || current->bounds != rootBounds) return std::nullopt;
  return *current;
}

bool isCaptureBadge(const WindowRow& row, const std::vector<WindowRow>& among,
                    const std::set<uint32_t>& capturedWindows,
                    const std::optional<std::string>& subrole) {
  if (subrole != "AXDialog" || !row.fitsCaptureBadge()) return false;
  const auto position = std::find_if(among.begin(), among.end(),
                                     [&row](const WindowRow& each) { return each.id == row.id; });
  if (position == among.end()) return false;
  const Rect badge = row.bounds.standardized();
  return std::any_of(position + 1, among.end(), [&](const WindowRow& behind) {
    const Rect frame = behind.bounds.standardized();
    return capturedWindows.contains(behind.id) && behind.pid == row.pid &&
           frame.width > badge.width && frame.height > badge.height && frame.contains(badge) &&
           badge.maxY() <= frame.minY() + 40;
  });
}

}  // namespace velm::windows
