// Pairing window-server rows with accessibility window roots. The two share no identifier,
// so a row is paired only by exact frame equality, titles, earlier pairings (pinned) and
// focus, and only when the pairing is certain; otherwise it stays unpaired. Nothing here
// fails: absence is the answer.
//
// Worker queue (eligibleRoot makes accessibility requests; the rest is pure).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "computer-use/windows/window_row.hpp"
#include "platform/accessibility.hpp"

namespace velm::windows {

// The browser whose window titles are the page title plus a suffix, and that suffix.
inline constexpr std::string_view browserBundleIdentifier = "com.google.Chrome";
inline constexpr std::string_view browserTitleSuffix = " - Google Chrome";

// The element's frame when it is a usable window root of `pid`: owned by that process,
// role "AXWindow", "AXMinimized" readable and false, not modal, with a valid frame. Sets a
// 0.06 s messaging time-out on the element first.
[[nodiscard]] std::optional<platform::Rect> eligibleRoot(const platform::Accessibility& ax,
                                                         const platform::AXElement& element,
                                                         int32_t pid);

// The index of the one root of `roots` (the row's process's) that `row` pairs with, or
// none. `rows`: the whole current list, front to back; `pinned`: window number to root
// index of windows paired before; `focused`: the focused root's index while the
// application is active; `browserTitles`: the browser's title rule instead of plain titles.
[[nodiscard]] std::optional<size_t> uniqueRoot(const WindowRow& row,
                                               const std::vector<WindowRow>& rows,
                                               const std::vector<WindowRoot>& roots,
                                               const std::map<uint32_t, size_t>& pinned = {},
                                               std::optional<size_t> focused = std::nullopt,
                                               bool browserTitles = false);

// Whether a browser window title `root` shows the page titled `row`: equal, or the page
// title with the browser's suffix, optionally followed by " - " and more.
[[nodiscard]] bool browserTitleMatches(std::string_view root, std::string_view row);

// The current row of a window paired before: the one visible row with its number, when it
// still belongs to the same process and has exactly the root's current frame.
[[nodiscard]] std::optional<WindowRow> pinnedWindow(const WindowRow& row,
                                                    const std::vector<WindowRow>& rows,
                                                    const platform::Rect& rootBounds);

// A small "AXDialog" window (at most 100 x 32) lying within the top 40 points of a larger
// window of its process that sits behind it in `among` (the current list, the row
// included) and whose capture is active (`capturedWindows`).
[[nodiscard]] bool isCaptureBadge(const WindowRow& row, const std::vector<WindowRow>& among,
                                  const std::set<uint32_t>& capturedWindows,
                                  const std::optional<std::string>& subrole);

}  // namespace velm::windows
