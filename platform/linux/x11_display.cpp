#include "platform/linux/x11_display.hpp"

#include <X11/Xatom.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace velm::platform::x11 {
namespace {

// The displays opened here, so that the process-wide handlers can tell ours apart.
Mutex registryLock;
std::set<Display*>& registry() {
  static auto* const displays = new std::set<Display*>;
  return *displays;
}
std::atomic<XErrorHandler> previousErrorHandler{nullptr};
std::atomic<XIOErrorHandler> previousIOErrorHandler{nullptr};

bool isOurs(Display* display) {
  MutexLock hold(registryLock);
  return registry().contains(display);
}

int ignoreOurErrors(Display* display, XErrorEvent* error) {
  if (isOurs(display)) return 0;
  const XErrorHandler previous = previousErrorHandler.load();
  return previous != nullptr ? previous(display, error) : 0;
}

// Xlib's default handler writes to standard error, which carries the agent's failure
// codes; a broken connection of ours is reported through Connection::dead() instead.
int quietOnOurConnections(Display* display) {
  if (isOurs(display)) return 0;
  const XIOErrorHandler previous = previousIOErrorHandler.load();
  return previous != nullptr ? previous(display) : 0;
}

}  // namespace

// A toolkit that opens its own display later (GTK installs a handler that aborts on an
// error it did not trap) replaces the process's handlers; putting ours back in front of
// it, chained, keeps our errors away from it and its errors going to it.
void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] { XInitThreads(); });
  if (const XErrorHandler previous = XSetErrorHandler(ignoreOurErrors);
      previous != ignoreOurErrors) {
    previousErrorHandler.store(previous);
  }
  if (const XIOErrorHandler previous = XSetIOErrorHandler(quietOnOurConnections);
      previous != quietOnOurConnections) {
    previousIOErrorHandler.store(previous);
  }
}

namespace {

void intern(Display* display, Atoms& atoms) {
  struct Entry {
    const char* name;
    Atom* atom;
  };
  const Entry entries[] = {
      {"WM_STATE", &atoms.wmState},
      {"UTF8_STRING", &atoms.utf8String},
      {"_NET_WM_NAME", &atoms.netWmName},
      {"_NET_WM_PID", &atoms.netWmPid},
      {"_NET_WM_WINDOW_TYPE", &atoms.netWmWindowType},
      {"_NET_WM_WINDOW_TYPE_NORMAL", &atoms.netWmWindowTypeNormal},
      {"_NET_WM_WINDOW_TYPE_DESKTOP", &atoms.netWmWindowTypeDesktop},
      {"_NET_WM_WINDOW_TYPE_DOCK", &atoms.netWmWindowTypeDock},
      {"_NET_WM_WINDOW_TYPE_MENU", &atoms.netWmWindowTypeMenu},
      {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", &atoms.netWmWindowTypeDropdownMenu},
      {"_NET_WM_WINDOW_TYPE_POPUP_MENU", &atoms.netWmWindowTypePopupMenu},
      {"_NET_WM_WINDOW_TYPE_TOOLTIP", &atoms.netWmWindowTypeTooltip},
      {"_NET_WM_WINDOW_TYPE_COMBO", &atoms.netWmWindowTypeCombo},
      {"_NET_WM_WINDOW_TYPE_DND", &atoms.netWmWindowTypeDnd},
      {"_NET_WM_WINDOW_OPACITY", &atoms.netWmWindowOpacity},
      {"_NET_ACTIVE_WINDOW", &atoms.netActiveWindow},
      {"_NET_SUPPORTED", &atoms.netSupported},
      {"_NET_FRAME_EXTENTS", &atoms.netFrameExtents},
      {"_GTK_APPLICATION_ID", &atoms.gtkApplicationId},
  };
  constexpr int count = static_cast<int>(std::size(entries));
  char* names[count];
  Atom values[count];
  for (int i = 0; i < count; ++i) names[i] = const_cast<char*>(entries[i].name);
  if (XInternAtoms(display, names, count, False, values) == 0) return;
  for (int i = 0; i < count; ++i) *entries[i].atom = values[i];
}

}  // namespace

Connection::Connection(Display* display) : display_(display) { intern(display_, atoms_); }

Connection::~Connection() {
  XCloseDisplay(display_);
  MutexLock hold(registryLock);
  registry().erase(display_);
}

void Connection::connectionBroken(Display*, void* connection) {
  static_cast<Connection*>(connection)->dead_.store(true);
}

std::unique_ptr<Connection> openDisplay() {
  // Without DISPLAY, Xlib would not guess a display either; say so plainly.
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  installHandlers();
  Display* display = XOpenDisplay(name);
  if (display == nullptr) return nullptr;
  {
    MutexLock hold(registryLock);
    registry().insert(display);
  }
  std::unique_ptr<Connection> connection(new Connection(display));
  // Replaces Xlib's exit(): the connection only turns dead.
  XSetIOErrorExitHandler(display, &Connection::connectionBroken, connection.get());
  return connection;
}

SharedDisplay& sharedDisplay() {
  static auto* const shared = new SharedDisplay;
  return *shared;
}

std::optional<std::vector<unsigned long>> cardinals(const Connection& connection, Window window,
                                                    Atom property, Atom type) {
  if (property == None) return std::nullopt;
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // 4096 longs: far more than any list read here holds.
  const int status = XGetWindowProperty(connection.display(), window, property, 0, 4096, False,
                                        type, &actualType, &format, &count, &remaining, &data);
  if (status != Success) return std::nullopt;
  std::optional<std::vector<unsigned long>> values;
  // Xlib hands 32-bit items back as longs, whatever the size of a long.
  if (data != nullptr && actualType == type && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    values.emplace(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

std::optional<unsigned long> cardinal(const Connection& connection, Window window, Atom property,
                                      Atom type) {
  const auto values = cardinals(connection, window, property, type);
  if (!values || values->empty()) return std::nullopt;
  return values->front();
}

std::optional<TextProperty> text(const Connection& connection, Window window, Atom property) {
  if (property == None) return std::nullopt;
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // 16 KiB of text: titles and class names are cut far below that by their readers.
  const int status =
      XGetWindowProperty(connection.display(), window, property, 0, 4096, False, AnyPropertyType,
                         &actualType, &format, &count, &remaining, &data);
  if (status != Success) return std::nullopt;
  std::optional<TextProperty> result;
  if (data != nullptr && actualType != None && format == 8) {
    result = TextProperty{std::string(reinterpret_cast<const char*>(data), count), actualType};
  }
  if (data != nullptr) XFree(data);
  return result;
}

std::optional<std::string> title(const Connection& connection, Window window) {
  const Atoms& atoms = connection.atoms();
  if (auto name = text(connection, window, atoms.netWmName);
      name && name->type == atoms.utf8String && isValidUtf8(name->bytes)) {
    return std::move(name->bytes);
  }
  auto name = text(connection, window, XA_WM_NAME);
  if (!name) return std::nullopt;
  if (name->type == XA_STRING) return latin1ToUtf8(name->bytes);
  if (isValidUtf8(name->bytes)) return std::move(name->bytes);
  return std::nullopt;
}


std::string latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

}  // namespace velm::platform::x11
