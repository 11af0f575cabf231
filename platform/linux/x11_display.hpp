// Xlib connections to the display named by DISPLAY, for the desktop services inside
// platform/linux only (this header includes Xlib).
//
// Connections: the desktop services share one query connection, and every use of it runs
// under one lock (SharedDisplay::with), so Xlib sees one thread at a time on it. The
// desktop-event watcher opens a connection of its own (openDisplay) and uses it only from
// its thread.
//
// Errors: X errors are normal here (a window can vanish between the stacking read and the
// read of its properties), so the process-wide error handler never exits: for our
// connections it ignores the error, and each caller checks the Status of its request. A
// broken connection (the server went away) marks that connection dead instead of ending
// the process; the shared one is reopened by the next use. Errors of connections that are
// not ours go to the handler that was installed before ours.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/thread_annotations.hpp"
#include "platform/utf8.hpp"

namespace velm::platform::x11 {

// The atoms the desktop services read, interned once per connection.
struct Atoms {
  Atom wmState = None;
  Atom utf8String = None;
  Atom netWmName = None;
  Atom netWmPid = None;
  Atom netWmWindowType = None;
  Atom netWmWindowTypeNormal = None;
  Atom netWmWindowTypeDesktop = None;
  Atom netWmWindowTypeDock = None;
  Atom netWmWindowTypeMenu = None;
  Atom netWmWindowTypeDropdownMenu = None;
  Atom netWmWindowTypePopupMenu = None;
  Atom netWmWindowTypeTooltip = None;
  Atom netWmWindowTypeCombo = None;
  Atom netWmWindowTypeDnd = None;
  Atom netWmWindowOpacity = None;
  Atom netActiveWindow = None;
  Atom netSupported = None;
  Atom netFrameExtents = None;
  Atom gtkApplicationId = None;
};

// One open connection. Closing it is the owner's business (the destructor does it).
class Connection {
 public:
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  [[nodiscard]] Display* display() const { return display_; }
  [[nodiscard]] Window root() const { return DefaultRootWindow(display_); }
  [[nodiscard]] const Atoms& atoms() const { return atoms_; }
  // True once Xlib reported the connection broken; every later request on it fails.
  [[nodiscard]] bool dead() const { return dead_.load(); }

 private:
  friend std::unique_ptr<Connection> openDisplay();
  explicit Connection(Display* display);
  static void connectionBroken(Display* display, void* connection);

  Display* const display_;
  Atoms atoms_;
  std::atomic<bool> dead_{false};
};

// A new connection to DISPLAY with the handlers above; null when DISPLAY is unset or the
// display cannot be opened. Any thread.
[[nodiscard]] std::unique_ptr<Connection> openDisplay();

// Puts the handlers described above in front of whatever handlers the process has now.
// openDisplay() and every SharedDisplay::with() call it. Any thread.
void installHandlers();

// The connection shared by the desktop services.
class SharedDisplay {
 public:
  // Runs `work` with the connection under the lock and returns its result, or nothing
  // when no display can be opened (a dead connection is replaced first). `work` must not
  // call with() again. Any thread.
  template <typename Work, typename Result = std::invoke_result_t<Work, const Connection&>>
  std::optional<Result> with(Work&& work) EXCLUDES(lock_) {
    MutexLock hold(lock_);
    if (!connection_ || connection_->dead()) connection_ = openDisplay();
    if (connection_) installHandlers();
    if (!connection_) return std::nullopt;
    return std::forward<Work>(work)(*connection_);
  }

 private:
  Mutex lock_;
  std::unique_ptr<Connection> connection_ GUARDED_BY(lock_);
};

// The process's one shared connection; never destroyed.
[[nodiscard]] SharedDisplay& sharedDisplay();

// Property readers: each is one request; absent when the window is gone, the property is
// missing or it has another type or format.
[[nodiscard]] std::optional<std::vector<unsigned long>> cardinals(const Connection& connection,
                                                                  Window window, Atom property,
                                                                  Atom type);
[[nodiscard]] std::optional<unsigned long> cardinal(const Connection& connection, Window window,
                                                    Atom property, Atom type);
// The bytes of an 8-bit property of any type, with the type it had.
struct TextProperty {
  std::string bytes;
  Atom type = None;
};
[[nodiscard]] std::optional<TextProperty> text(const Connection& connection, Window window,
                                               Atom property);
// A window's title: _NET_WM_NAME (UTF-8), else WM_NAME (Latin-1 as STRING, UTF-8 as
// UTF8_STRING, any other type only when its bytes are valid UTF-8).
[[nodiscard]] std::optional<std::string> title(const Connection& connection, Window window);

// Text read from a window is kept only when it is valid UTF-8 (platform::isValidUtf8;
// Latin-1 is converted).
[[nodiscard]] std::string latin1ToUtf8(std::string_view bytes);

}  // namespace velm::platform::x11
