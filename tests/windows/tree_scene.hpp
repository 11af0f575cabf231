// A window of one simulated application (pid 501) to read trees from, with a manual clock
// that the simulated accessibility service moves when an answer is slow.
//
//   application 501 "AXApplication"
//   +-- window "AXWindow" 100,100 800x600 "Shopping"   (focused and main)
//         ... what each test adds
#pragma once

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "computer-use/windows/tree_reader.hpp"
#include "platform/dispatch/manual_clock.hpp"
#include "tests/sim/sim_accessibility.hpp"

namespace velm::windows::testing {

using platform::AXElement;
using platform::AXValue;
using Attributes = sim::SimAccessibility::Attributes;

struct TreeScene {
  static constexpr int32_t pid = 501;

  platform::ManualClock clock;
  sim::SimAccessibility ax{[this](double seconds) {
    clock.sleepFor(std::chrono::duration_cast<platform::Duration>(
        std::chrono::duration<double>(seconds)));
  }};
  AXElement app = ax.application(pid);
  AXElement window = ax.addWindow(pid, {100, 100, 800, 600}, "Shopping");
  ElementNumbers numbers;
  WindowElements table{window};
  double requestDeadline = std::numeric_limits<double>::infinity();
  int liveChecks = 0;

  TreeScene() {
    ax.set(app, "AXRole", "AXApplication");
    ax.set(app, "AXFocusedWindow", window);
    ax.set(app, "AXMainWindow", window);
  }

  // A child of `parent` with a role and the given attributes.
  AXElement add(const AXElement& parent, std::string role, Attributes attributes = {}) {
    attributes["AXRole"] = std::move(role);
    return ax.addChild(parent, std::move(attributes));
  }
  AXElement button(const AXElement& parent, std::string title) {
    AXElement b = add(parent, "AXButton", {{"AXTitle", std::move(title)}});
    ax.setActions(b, {"AXPress"});
    return b;
  }

  double now() const { return platform::seconds(clock.now()); }
  void advance(double seconds) {
    clock.advance(std::chrono::duration_cast<platform::Duration>(
        std::chrono::duration<double>(seconds)));
  }

  TreeReadServices services() {
    return {ax, clock, [this] {
              ++liveChecks;
              if (!(now() < requestDeadline)) throw link::Failure("request_timeout");
            },
            {}, requestDeadline, "request_timeout"};
  }

  // One read, stored into the table as a successful read stores it.
  TreeWalk read(std::optional<int64_t> element = std::nullopt, int64_t limit = 188416) {
    TreeWalk walk = walkTree(services(), pid, window, numbers, table, element, limit);
    TreeWalk copy = walk;
    storeTree(table, std::move(copy), now());
    return walk;
  }
};

// A golden tree text from tests/windows/golden/, without the file's final line feed.
inline std::string golden(const std::string& name) {
  std::ifstream file(std::string(VELM_SOURCE_DIR) + "/tests/windows/golden/" + name,
                     std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  std::string contents = text.str();
  if (!contents.empty() && contents.back() == '\n') contents.pop_back();
  return contents;
}

}  // namespace velm::windows::testing
