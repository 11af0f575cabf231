// The walk of one accessibility tree read: one window (sections "window", "menuBar",
// "popups") or the subtree of one numbered element, as numbered text lines, bounded by
// element caps, section deadlines, depth, child counts and a byte budget.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "computer-use/windows/element_numbers.hpp"
#include "computer-use/windows/window_elements.hpp"
#include "platform/accessibility.hpp"
#include "platform/dispatch/dispatch.hpp"

namespace velm::windows {

// What the worker lends a read.
struct TreeReadServices {
  const platform::Accessibility& ax;
  const platform::Clock& clock;
  // The worker's per-step check (deadline, session, caller, permission token).
  std::function<void()> live;
  // Runs one batch of accessibility reads under the request's permission token; empty
  // runs it directly. Never called from inside `live`.
  std::function<void(const std::function<void()>&)> whileCurrent;
  // The request's run deadline (uptime seconds) and the code its passing fails with.
  double requestDeadline = std::numeric_limits<double>::infinity();
  std::string timeoutCode = "request_timeout";
};

// A finished walk, not yet stored in the window's table.
struct TreeWalk {
  std::string tree;
  bool truncated = false;
  NumberedTable<platform::AXElement> refs;
  NumberedTable<std::vector<std::string>> listed;
};

// Reads the tree of `root`, a window of the application running as `pid`, or, with
// `element`, the subtree of that number of the table's last read. Numbers of elements the
// table still holds are kept; new ones come from `numbers` (and stay used whatever
// happens). Fails with the request's timeout code, "element_unavailable" (an element read
// whose number does not resolve or reads as nothing), "window_unavailable" (nothing of the
// window could be numbered) and whatever `live` or `whileCurrent` throw. The table is not
// changed. Worker queue.
[[nodiscard]] TreeWalk walkTree(const TreeReadServices& services, int32_t pid,
                                const platform::AXElement& root, ElementNumbers& numbers,
                                const WindowElements& table, std::optional<int64_t> element,
                                int64_t treeLimit);

// Replaces the table's numbers with the walk's, valid until 15 s after `now`.
void storeTree(WindowElements& table, TreeWalk&& walk, double now);

}  // namespace velm::windows
