#include "platform/linux/x11_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "platform/linux/x11_display.hpp"

namespace velm::platform::x11 {
namespace {

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
  if (text && !text->empty()) return text;
  return std::nullopt;
}

std::optional<std::string> baseName(const std::optional<std::string>& path) {
  if (!path) return std::nullopt;
  const size_t slash = path->find_last_of('/');
  std::string name = slash == std::string::npos ? *path : path->substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return name;
}

// The children of `window`, bottom to top; absent when it is gone.
std::optional<std::vector<Window>> children(const Connection& connection, Window window) {
  Window root = 0;
  Window parent = 0;
  Window* list = nullptr;
  unsigned int count = 0;
  if (XQueryTree(connection.display(), window, &root, &parent, &list, &count) == 0) {
    return std::nullopt;
  }
  std::vector<Window> result(list, list + count);
  if (list != nullptr) XFree(list);
  return result;
}

bool hasWmState(const Connection& connection, Window window) {
  const Atom wmState = connection.atoms().wmState;
  return cardinals(connection, window, wmState, wmState).has_value();
}

// The application's window inside a top-level: the top-level itself or the nearest
// descendant with WM_STATE, as a window manager's frame holds it; the top-level when none
// has it. A manager's frame holds dozens of small windows of its own (Openbox: one for each
// part of its title bar), and the application's window is most often the topmost of them:
// each level's windows are checked topmost first, all of them before any is looked into.
// The search is bounded: frames nest a few levels deep at most.
Window clientOf(const Connection& connection, Window frame) {
  if (hasWmState(connection, frame)) return frame;
  std::vector<Window> level = {frame};
  int checked = 0;
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (const Window window : level) {
      const auto below = children(connection, window);
      if (!below) continue;
      for (auto it = below->rbegin(); it != below->rend(); ++it) {
        if (++checked > 256) return frame;
        if (hasWmState(connection, *it)) return *it;
        next.push_back(*it);
      }
    }
    level = std::move(next);
  }
  return frame;
}

WindowKind kindOf(const Connection& connection, Window window) {
  const Atoms& atoms = connection.atoms();
  const auto types = cardinals(connection, window, atoms.netWmWindowType, XA_ATOM);
  if (!types) return WindowKind::normal;
  // The first type the window lists that this reader knows decides, as for a manager.
  for (const unsigned long type : *types) {
    if (type == atoms.netWmWindowTypeNormal) return WindowKind::declaredNormal;
    if (type == atoms.netWmWindowTypeDesktop) return WindowKind::desktop;
    if (type == atoms.netWmWindowTypeDock) return WindowKind::dock;
    if (type == atoms.netWmWindowTypeMenu || type == atoms.netWmWindowTypeDropdownMenu ||
        type == atoms.netWmWindowTypePopupMenu || type == atoms.netWmWindowTypeTooltip ||
        type == atoms.netWmWindowTypeCombo || type == atoms.netWmWindowTypeDnd) {
      return WindowKind::menu;
    }
  }
  return WindowKind::normal;
}

// _NET_WM_PID names a process of the machine in WM_CLIENT_MACHINE: a window shown from
// another host (ssh -X) carries a pid that means nothing here.
std::optional<int32_t> pidOf(const Connection& connection, Window window) {
  const Atoms& atoms = connection.atoms();
  const auto pid = cardinal(connection, window, atoms.netWmPid, XA_CARDINAL);
  if (!pid || *pid == 0 || *pid > static_cast<unsigned long>(std::numeric_limits<int32_t>::max())) {
    return std::nullopt;
  }
  if (const auto machine = text(connection, window, XA_WM_CLIENT_MACHINE)) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return std::nullopt;
    std::string name = machine->bytes;
    while (!name.empty() && name.back() == '\0') name.pop_back();
    if (name != host) return std::nullopt;
  }
  return static_cast<int32_t>(*pid);
}

void readClass(const Connection& connection, Window window, TopLevel& record) {
  const auto property = text(connection, window, XA_WM_CLASS);
  if (!property) return;
  // Two NUL-terminated Latin-1 strings: the instance name, then the class name.
  const std::string& bytes = property->bytes;
  const size_t end = bytes.find('\0');
  record.classInstance = nonEmpty(latin1ToUtf8(bytes.substr(0, end)));
  if (end == std::string::npos) return;
  std::string rest = bytes.substr(end + 1);
  if (const size_t stop = rest.find('\0'); stop != std::string::npos) rest.resize(stop);
  record.className = nonEmpty(latin1ToUtf8(rest));
}

double alphaOf(const Connection& connection, Window client, Window frame) {
  const Atom opacity = connection.atoms().netWmWindowOpacity;
  auto value = cardinal(connection, client, opacity, XA_CARDINAL);
  if (!value && frame != client) value = cardinal(connection, frame, opacity, XA_CARDINAL);
  if (!value) return 1.0;
  // 0xffffffff is opaque.
  return static_cast<double>(*value & 0xffffffffu) / 4294967295.0;
}

}  // namespace

int32_t windowLevel(const WindowTraits& traits) {
  if (traits.screenSaver || traits.securityPrompt) return screenSaverWindowLevel;
  if (traits.overrideRedirect && traits.coversMonitor) return shieldingWindowLevel;
  switch (traits.kind) {
    case WindowKind::desktop: return desktopWindowLevel;
    case WindowKind::dock: return dockWindowLevel;
    case WindowKind::menu: return popUpMenuWindowLevel;
    case WindowKind::declaredNormal: return normalWindowLevel;
    case WindowKind::normal: break;
  }
  return traits.overrideRedirect ? popUpMenuWindowLevel : normalWindowLevel;
}

std::optional<std::string> bundleIdentifier(const std::vector<WindowNames>& windows,
                                            const std::optional<std::string>& executablePath) {
  for (const WindowNames& names : windows) {
    if (auto id = nonEmpty(names.gtkApplicationId)) return id;
  }
  for (const WindowNames& names : windows) {
    if (auto name = nonEmpty(names.className)) return name;
  }
  return baseName(executablePath);
}

std::optional<std::string> applicationName(const std::vector<WindowNames>& windows,
                                           const std::optional<std::string>& executablePath) {
  for (const WindowNames& names : windows) {
    if (auto name = nonEmpty(names.className)) return name;
  }
  return baseName(executablePath);
}

std::vector<Monitor> monitors(const Connection& connection) {
  Display* display = connection.display();
  const Window root = connection.root();
  std::vector<Monitor> result;
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (XRRQueryExtension(display, &eventBase, &errorBase) != 0 &&
      XRRQueryVersion(display, &major, &minor) != 0 && (major > 1 || (major == 1 && minor >= 5))) {
    int count = 0;
    XRRMonitorInfo* list = XRRGetMonitors(display, root, True, &count);
    for (int i = 0; list != nullptr && i < count; ++i) {
      const XRRMonitorInfo& info = list[i];
      if (info.width <= 0 || info.height <= 0) continue;
      Monitor monitor{static_cast<uint32_t>(info.name),
                      Rect{static_cast<double>(info.x), static_cast<double>(info.y),
                           static_cast<double>(info.width), static_cast<double>(info.height)}};
      if (info.primary != 0) {
        result.insert(result.begin(), monitor);
      } else {
        result.push_back(monitor);
      }
    }
    if (list != nullptr) XRRFreeMonitors(list);
  }
  if (!result.empty()) return result;
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, root, &attributes) == 0) return result;
  result.push_back({static_cast<uint32_t>(root),
                    Rect{0, 0, static_cast<double>(attributes.width),
                         static_cast<double>(attributes.height)}});
  return result;
}

ScreenSaverState screenSaver(const Connection& connection) {
  int eventBase = 0;
  int errorBase = 0;
  if (XScreenSaverQueryExtension(connection.display(), &eventBase, &errorBase) == 0) return {};
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr) return {};
  ScreenSaverState state;
  if (XScreenSaverQueryInfo(connection.display(), connection.root(), info) != 0 &&
      info->state == ScreenSaverOn) {
    state.active = true;
    state.window = info->window;
  }
  XFree(info);
  return state;
}

bool keepsFrameExtents(const Connection& connection) {
  const Atoms& atoms = connection.atoms();
  const auto supported = cardinals(connection, connection.root(), atoms.netSupported, XA_ATOM);
  return supported && std::find(supported->begin(), supported->end(), atoms.netFrameExtents) != supported->end();
}

std::optional<Rect> framedBounds(const Connection& connection, unsigned long client, unsigned long frame,
                                 bool frameExtentsKept) {
  Display* display = connection.display();
  Window root = 0;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  if (XGetGeometry(display, frame, &root, &x, &y, &width, &height, &border, &depth) == 0) return std::nullopt;
  // The frame's rectangle without its border, as GDK reads it.
  const Rect outer{static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                   static_cast<double>(height)};
  if (!frameExtentsKept) return outer;
  const Atoms& atoms = connection.atoms();
  const auto extents = cardinals(connection, client, atoms.netFrameExtents, XA_CARDINAL);
  if (!extents || extents->size() != 4) return outer;
  int clientX = 0;
  int clientY = 0;
  Window child = 0;
  if (XGetGeometry(display, client, &root, &x, &y, &width, &height, &border, &depth) == 0 ||
      XTranslateCoordinates(display, client, connection.root(), 0, 0, &clientX, &clientY, &child) == 0) {
    return std::nullopt;
  }
  // Left, right, top, bottom.
  const auto& e = *extents;
  const Rect decorated{static_cast<double>(clientX) - static_cast<double>(e[0]),
                       static_cast<double>(clientY) - static_cast<double>(e[2]),
                       static_cast<double>(width) + static_cast<double>(e[0]) + static_cast<double>(e[1]),
                       static_cast<double>(height) + static_cast<double>(e[2]) + static_cast<double>(e[3])};
  return decorated.intersection(Rect{outer.x, outer.y, outer.width + 2.0 * border, outer.height + 2.0 * border});
}

std::vector<TopLevel> topLevels(const Connection& connection, bool viewableOnly,
                                const std::vector<Monitor>& monitors,
                                const ScreenSaverState& saver) {
  std::vector<TopLevel> result;
  const auto stack = children(connection, connection.root());
  if (!stack) return result;
  const Atoms& atoms = connection.atoms();
  // Read once, and only when some window has a manager's frame.
  std::optional<bool> frameExtentsKept;
  // The root lists its children bottom to top; the window list runs front to back.
  for (auto it = stack->rbegin(); it != stack->rend(); ++it) {
    const Window frame = *it;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(connection.display(), frame, &attributes) == 0) continue;
    if (attributes.c_class == InputOnly) continue;
    TopLevel window;
    window.frame = frame;
    window.viewable = attributes.map_state == IsViewable;
    if (viewableOnly && !window.viewable) continue;
    const double border = attributes.border_width;
    window.bounds = Rect{static_cast<double>(attributes.x), static_cast<double>(attributes.y),
                         attributes.width + 2 * border, attributes.height + 2 * border};
    window.client = clientOf(connection, frame);
    if (window.client != frame) {
      if (!frameExtentsKept) frameExtentsKept = keepsFrameExtents(connection);
      const std::optional<Rect> framed = framedBounds(connection, window.client, frame, *frameExtentsKept);
      if (!framed) continue;
      window.bounds = *framed;
    }
    window.traits.overrideRedirect = attributes.override_redirect != 0;
    window.traits.kind = kindOf(connection, window.client);
    window.traits.screenSaver = saver.active && saver.window != 0 && saver.window == frame;
    window.traits.coversMonitor =
        std::any_of(monitors.begin(), monitors.end(),
                    [&window](const Monitor& monitor) { return window.bounds.contains(monitor.bounds); });
    window.pid = pidOf(connection, window.client);
    window.title = title(connection, window.client);
    readClass(connection, window.client, window);
    if (auto id = text(connection, window.client, atoms.gtkApplicationId);
        id && isValidUtf8(id->bytes)) {
      window.gtkApplicationId = nonEmpty(id->bytes);
    }
    window.alpha = alphaOf(connection, window.client, frame);
    result.push_back(std::move(window));
  }
  return result;
}

std::vector<WindowNames> windowNames(const Connection& connection, int32_t pid) {
  std::vector<WindowNames> result;
  const auto stack = children(connection, connection.root());
  if (!stack) return result;
  for (auto it = stack->rbegin(); it != stack->rend(); ++it) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(connection.display(), *it, &attributes) == 0) continue;
    if (attributes.c_class == InputOnly || attributes.map_state != IsViewable) continue;
    const Window client = clientOf(connection, *it);
    if (pidOf(connection, client) != pid) continue;
    TopLevel names;
    readClass(connection, client, names);
    if (auto id = text(connection, client, connection.atoms().gtkApplicationId);
        id && isValidUtf8(id->bytes)) {
      names.gtkApplicationId = nonEmpty(id->bytes);
    }
    result.push_back({names.gtkApplicationId, names.className});
  }
  return result;
}

std::optional<int32_t> ownerPid(const Connection& connection, unsigned long window) {
  const Window root = connection.root();
  if (window == 0 || window == root) return std::nullopt;
  if (const auto pid = pidOf(connection, window)) return pid;
  // Up to the root's child, then down to the application's window within it.
  Window topLevel = window;
  for (int depth = 0; depth < 32; ++depth) {
    Window rootOfTree = 0;
    Window parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    if (XQueryTree(connection.display(), topLevel, &rootOfTree, &parent, &list, &count) == 0) {
      return std::nullopt;
    }
    if (list != nullptr) XFree(list);
    if (parent == root || parent == 0) break;
    topLevel = parent;
  }
  return pidOf(connection, clientOf(connection, topLevel));
}

bool takesInputAt(const Connection& connection, unsigned long window, Point point) {
  Display* display = connection.display();
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  // Input shapes came with Shape 1.1; before it every window took input where it lay.
  if (XShapeQueryExtension(display, &event, &error) == 0 || XShapeQueryVersion(display, &major, &minor) == 0 ||
      (major == 1 && minor < 1)) {
    return true;
  }
  int x = 0;
  int y = 0;
  Window child = 0;
  if (XTranslateCoordinates(display, connection.root(), window, static_cast<int>(std::floor(point.x)),
                            static_cast<int>(std::floor(point.y)), &x, &y, &child) == 0) {
    return false;
  }
  int count = 0;
  int ordering = 0;
  XRectangle* rectangles = XShapeGetRectangles(display, window, ShapeInput, &count, &ordering);
  bool inside = false;
  for (int i = 0; rectangles != nullptr && i < count && !inside; ++i) {
    const XRectangle& r = rectangles[i];
    inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
  }
  if (rectangles != nullptr) XFree(rectangles);
  return inside;
}

WindowListRow row(const TopLevel& window, const WindowTraits& traits,
                  const std::optional<std::string>& ownerName, bool onScreen) {
  WindowListRow row = {
      {std::string(kCGWindowNumber), static_cast<uint32_t>(window.client)},
      {std::string(kCGWindowLayer), windowLevel(traits)},
      {std::string(kCGWindowBounds), boundsDictionary(window.bounds)},
      // Any X client may read any window: every window is shared for reading.
      {std::string(kCGWindowSharingState), 1},
      {std::string(kCGWindowAlpha), window.alpha},
      {std::string(kCGWindowIsOnscreen), onScreen},
  };
  if (window.pid) row.emplace(std::string(kCGWindowOwnerPID), *window.pid);
  if (ownerName) row.emplace(std::string(kCGWindowOwnerName), *ownerName);
  if (window.title) row.emplace(std::string(kCGWindowName), *window.title);
  return row;
}

}  // namespace velm::platform::x11
