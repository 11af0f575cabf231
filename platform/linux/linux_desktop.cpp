#include "platform/linux/linux_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/display_power.hpp"
#include "platform/linux/logind.hpp"
#include "platform/linux/system_software.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/linux/x11_windows.hpp"
#include "platform/process_information.hpp"

namespace velm::platform {
namespace {

using x11::Connection;
using x11::TopLevel;

std::optional<std::string> executablePath(int32_t pid) {
  std::string buffer(4096, '\0');
  const int length = systemProcessInformation().executablePath(pid, buffer.data(), buffer.size());
  if (length < 1) return std::nullopt;
  buffer.resize(static_cast<size_t>(length));
  if (!isValidUtf8(buffer)) return std::nullopt;
  return buffer;
}

bool meetsAMonitor(const TopLevel& window, const std::vector<x11::Monitor>& monitors) {
  for (const x11::Monitor& monitor : monitors) {
    if (window.bounds.intersects(monitor.bounds)) return true;
  }
  return false;
}

struct Stack {
  std::vector<TopLevel> windows;
  std::vector<x11::Monitor> monitors;
};

std::optional<Stack> readStack(bool viewableOnly) {
  return x11::sharedDisplay().with([viewableOnly](const Connection& connection) {
    Stack stack;
    stack.monitors = x11::monitors(connection);
    stack.windows = x11::topLevels(connection, viewableOnly, stack.monitors,
                                   x11::screenSaver(connection));
    return stack;
  });
}

bool onScreen(const TopLevel& window, const std::vector<x11::Monitor>& monitors) {
  return window.viewable && meetsAMonitor(window, monitors);
}

// The toolkit's screens count y upwards from the bottom of the primary monitor.
double flipLine(const std::vector<x11::Monitor>& monitors) {
  return monitors.empty() ? 0.0 : monitors.front().bounds.maxY();
}

}  // namespace

RowDictionary consoleSessionDictionary(uint32_t uid, bool screenSaverActive,
                                       const std::optional<logind::Session>& session) {
  bool onConsole = !screenSaverActive;
  if (session) {
    uid = session->user;
    onConsole = onConsole && session->active && !session->locked;
  }
  return {{std::string(kCGSSessionUserIDKey), uid},
          {std::string(kCGSSessionOnConsoleKey), onConsole},
          {std::string(kCGSessionLoginDoneKey), true}};
}

LinuxDesktop::LinuxDesktop(std::vector<std::string> moreSecurityAgents)
    : moreSecurityAgents_(std::move(moreSecurityAgents)) {}

bool LinuxDesktop::isSecurityAgent(int32_t /*pid*/, std::string_view executablePath) const {
  return linux_desktop::isSecurityAgentPath(executablePath) ||
         std::find(moreSecurityAgents_.begin(), moreSecurityAgents_.end(), executablePath) !=
             moreSecurityAgents_.end();
}

bool LinuxDesktop::isSystemProcess(int32_t pid, std::string_view executablePath) const {
  const std::optional<ProcessSample> sample = systemProcessInformation().sample(pid);
  return linux_desktop::isSystemProcess(sample ? std::optional<uint32_t>(sample->uid) : std::nullopt,
                                        static_cast<uint32_t>(::getuid()), executablePath);
}

std::optional<WindowList> LinuxDesktop::windowList(uint32_t options, uint32_t window) const {
  const bool above = (options & kCGWindowListOptionOnScreenAboveWindow) != 0;
  const bool below = (options & kCGWindowListOptionOnScreenBelowWindow) != 0;
  const bool including = (options & kCGWindowListOptionIncludingWindow) != 0;
  const bool onScreenOnly = (options & kCGWindowListOptionOnScreenOnly) != 0 || above || below;
  const bool excludeDesktop = (options & kCGWindowListExcludeDesktopElements) != 0;

  // Unmapped windows need no more than their attributes unless the whole list is asked for.
  std::optional<Stack> stack = readStack(onScreenOnly);
  if (!stack) return std::nullopt;

  std::vector<const TopLevel*> kept;
  for (const TopLevel& top : stack->windows) {
    if (onScreenOnly && !onScreen(top, stack->monitors)) continue;
    if (excludeDesktop && top.traits.kind == x11::WindowKind::desktop) continue;
    kept.push_back(&top);
  }
  if (above || below || including) {
    const auto at = std::find_if(kept.begin(), kept.end(), [window](const TopLevel* top) {
      return top->client == window;
    });
    if (at == kept.end()) return WindowList{};
    std::vector<const TopLevel*> relative;
    if (above) relative.assign(kept.begin(), at);
    if (including) relative.push_back(*at);
    if (below) relative.insert(relative.end(), at + 1, kept.end());
    kept = std::move(relative);
  }

  // Owner names are per process, taken from the process's viewable windows of this read.
  std::map<int32_t, std::vector<x11::WindowNames>> names;
  for (const TopLevel& top : stack->windows) {
    if (top.pid && top.viewable) names[*top.pid].push_back({top.gtkApplicationId, top.className});
  }
  struct Owner {
    std::optional<std::string> name;
    bool securityAgent = false;
  };
  std::map<int32_t, Owner> owners;
  WindowList rows;
  rows.reserve(kept.size());
  for (const TopLevel* top : kept) {
    x11::WindowTraits traits = top->traits;
    std::optional<std::string> name = top->className;
    if (top->pid) {
      auto found = owners.find(*top->pid);
      if (found == owners.end()) {
        const std::optional<std::string> path = executablePath(*top->pid);
        Owner owner{x11::applicationName(names[*top->pid], path),
                    path && isSecurityAgent(*top->pid, *path)};
        found = owners.emplace(*top->pid, std::move(owner)).first;
      }
      name = found->second.name;
      traits.securityPrompt = found->second.securityAgent;
    }
    rows.push_back(x11::row(*top, traits, name, onScreen(*top, stack->monitors)));
  }
  return rows;
}

int32_t LinuxDesktop::windowLevel(WindowLevelKey key) const {
  switch (key) {
    case WindowLevelKey::kCGDockWindowLevelKey: return x11::dockWindowLevel;
    case WindowLevelKey::kCGScreenSaverWindowLevelKey: return x11::screenSaverWindowLevel;
    case WindowLevelKey::kCGCursorWindowLevelKey: return x11::cursorWindowLevel;
  }
  return x11::normalWindowLevel;
}

int32_t LinuxDesktop::shieldingWindowLevel() const { return x11::shieldingWindowLevel; }

std::optional<RowDictionary> LinuxDesktop::currentSession() const {
  const std::optional<bool> saverActive = x11::sharedDisplay().with(
      [](const Connection& connection) { return x11::screenSaver(connection).active; });
  if (!saverActive) return std::nullopt;
  return consoleSessionDictionary(static_cast<uint32_t>(::getuid()), *saverActive,
                                  logind::currentSession());
}

bool LinuxDesktop::mainDisplayAsleep() const {
  return x11::sharedDisplay()
      .with([](const Connection& connection) {
        const std::optional<x11::PowerReading> power = x11::readPower(connection.display());
        return power && x11::asleep(*power);
      })
      .value_or(false);
}

std::optional<FrontmostApplication> LinuxDesktop::frontmostApplication() const {
  const std::optional<std::optional<int32_t>> owner =
      x11::sharedDisplay().with([](const Connection& connection) -> std::optional<int32_t> {
        const auto active = x11::cardinal(connection, connection.root(),
                                          connection.atoms().netActiveWindow, XA_WINDOW);
        if (active && *active != 0) {
          if (auto pid = x11::ownerPid(connection, *active)) return pid;
        }
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(connection.display(), &focus, &revert);
        if (focus != None && focus != PointerRoot) {
          if (auto pid = x11::ownerPid(connection, focus)) return pid;
        }
        const std::vector<x11::Monitor> monitors = x11::monitors(connection);
        for (const TopLevel& top : x11::topLevels(connection, true, monitors, {})) {
          // Override-redirect windows never take the focus, even those at the normal level
          // (the virtual pointer's panels).
          if (x11::windowLevel(top.traits) == x11::normalWindowLevel && !top.traits.overrideRedirect &&
              top.pid && meetsAMonitor(top, monitors)) {
            return top.pid;
          }
        }
        return std::nullopt;
      });
  if (!owner || !*owner) return std::nullopt;
  const std::optional<RunningApplication> application = record(**owner);
  if (!application) return std::nullopt;
  return FrontmostApplication{application->pid, application->bundleIdentifier};
}

std::optional<uint32_t> LinuxDesktop::activeDisplayCount() const {
  const auto list = activeDisplayList(UINT32_MAX);
  if (!list) return std::nullopt;
  return static_cast<uint32_t>(list->size());
}

std::optional<std::vector<DisplayID>> LinuxDesktop::activeDisplayList(uint32_t capacity) const {
  const auto monitors = x11::sharedDisplay().with(&x11::monitors);
  if (!monitors || monitors->empty()) return std::nullopt;
  std::vector<DisplayID> list;
  for (const x11::Monitor& monitor : *monitors) {
    if (list.size() >= capacity) break;
    list.push_back(monitor.id);
  }
  return list;
}

Rect LinuxDesktop::displayBounds(DisplayID display) const {
  const auto monitors = x11::sharedDisplay().with(&x11::monitors);
  if (!monitors) return Rect::null();
  for (const x11::Monitor& monitor : *monitors) {
    if (monitor.id == display) return monitor.bounds;
  }
  return Rect::null();
}

std::vector<Screen> LinuxDesktop::screens() const {
  const auto monitors = x11::sharedDisplay().with(&x11::monitors);
  if (!monitors) return {};
  const double line = flipLine(*monitors);
  std::vector<Screen> screens;
  for (const x11::Monitor& monitor : *monitors) {
    const Rect& b = monitor.bounds;
    screens.push_back(Screen{Rect{b.x, line - b.maxY(), b.width, b.height}});
  }
  return screens;
}

int64_t LinuxDesktop::windowNumberAt(Point point, int64_t belowWindow) const {
  return x11::sharedDisplay()
      .with([point, belowWindow](const Connection& connection) -> int64_t {
        const std::vector<x11::Monitor> monitors = x11::monitors(connection);
        if (monitors.empty()) return 0;
        const Point global{point.x, flipLine(monitors) - point.y};
        bool searching = belowWindow == 0;
        for (const TopLevel& top : x11::topLevels(connection, true, monitors, x11::screenSaver(connection))) {
          if (!onScreen(top, monitors)) continue;
          if (!searching) {
            searching = static_cast<int64_t>(top.client) == belowWindow;
            continue;
          }
          if (!top.bounds.contains(global)) continue;
          // A window that lets clicks through (the virtual pointer's panels take none) is
          // not hit, as a click there reaches the window below.
          if (!x11::takesInputAt(connection, top.frame, global)) continue;
          if (top.client != top.frame && !x11::takesInputAt(connection, top.client, global)) continue;
          return static_cast<int64_t>(top.client);
        }
        return 0;
      })
      .value_or(0);
}

std::optional<RunningApplication> LinuxDesktop::application(int32_t pid) const {
  std::optional<RunningApplication> app = record(pid);
  if (!app) return std::nullopt;
  const std::optional<FrontmostApplication> front = frontmostApplication();
  app->active = front && front->pid == pid;
  return app;
}

std::optional<RunningApplication> LinuxDesktop::record(int32_t pid) const {
  if (pid < 1 || !systemProcessInformation().sample(pid)) return std::nullopt;
  const auto names = x11::sharedDisplay().with(
      [pid](const Connection& connection) { return x11::windowNames(connection, pid); });
  if (!names) return std::nullopt;
  const std::optional<std::string> path = executablePath(pid);
  RunningApplication app{pid, x11::bundleIdentifier(*names, path),
                         x11::applicationName(*names, path), path};
  app.executablePath = path;
  return app;
}

// The processes that own a top-level window, each once, in stacking order from the front.
std::vector<RunningApplication> LinuxDesktop::runningApplications() const {
  std::vector<RunningApplication> applications;
  const std::optional<Stack> stack = readStack(false);
  if (!stack) return applications;
  std::vector<int32_t> seen;
  for (const TopLevel& top : stack->windows) {
    if (!top.pid || std::find(seen.begin(), seen.end(), *top.pid) != seen.end()) continue;
    seen.push_back(*top.pid);
    if (auto app = application(*top.pid)) applications.push_back(std::move(*app));
  }
  return applications;
}

std::optional<RowDictionary> LinuxDesktop::validSigningInformation(int32_t, std::string_view) const {
  return std::nullopt;
}

}  // namespace velm::platform
