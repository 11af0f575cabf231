// Where a control of a running application lies, read the way the quick-start pick reads it
// (through its pick reader over our accessibility service), so a test can point at it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/geometry.hpp"
#include "platform/linux/linux_accessibility.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "quick-start/pick_reader.hpp"

namespace velm::testing {

// The frame of the first element of `role` titled `title` in the application of `pid`,
// asked again until the application has registered or `limit` has passed.
inline std::optional<platform::Rect> pickedFrame(pid_t pid, const std::string& role, const std::string& title,
                                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  static platform::LinuxDesktop desktop;
  const platform::Accessibility& ax = platform::linuxAccessibility();
  quickstart::PickReader reader({ax, desktop, desktop, desktop, platform::systemClock(), int32_t(::getpid())});
  std::function<std::optional<platform::AXElement>(const platform::AXElement&, int)> find =
      [&](const platform::AXElement& element, int depth) -> std::optional<platform::AXElement> {
    if (depth > 12) return std::nullopt;
    if (reader.string(element, "AXRole") == role && reader.string(element, "AXTitle") == title) return element;
    for (const auto& child : reader.children(element)) {
      if (auto found = find(child, depth + 1)) return found;
    }
    return std::nullopt;
  };
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto found = find(ax.createApplication(pid), 0)) {
      if (auto frame = reader.frame(*found)) return frame;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace velm::testing
