#include "platform/linux/x11_window_focus.hpp"

#include <X11/Xatom.h>

#include <algorithm>

#include "platform/linux/x11_display.hpp"

namespace velm::platform {
namespace {

// _NET_ACTIVE_WINDOW's source indication for a pager: the request stands for the user's.
constexpr long sourcePager = 2;

bool windowManagerActivates(const x11::Connection& connection, Atom activeWindow) {
  Display* display = connection.display();
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
  const std::optional<unsigned long> manager = x11::cardinal(connection, connection.root(), check, XA_WINDOW);
  if (!manager || *manager == 0) return false;
  // A stale property of a manager that has gone names a window that no longer says so.
  if (x11::cardinal(connection, static_cast<Window>(*manager), check, XA_WINDOW) != manager) return false;
  const std::optional<std::vector<unsigned long>> atoms =
      x11::cardinals(connection, connection.root(), supported, XA_ATOM);
  return atoms && std::find(atoms->begin(), atoms->end(), activeWindow) != atoms->end();
}

}  // namespace

bool X11WindowFocus::makeKey(uint32_t window) {
  const std::optional<bool> made = x11::sharedDisplay().with([window](const x11::Connection& connection) {
    Display* display = connection.display();
    const Atom activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    if (windowManagerActivates(connection, activeWindow)) {
      XEvent message{};
      message.xclient.type = ClientMessage;
      message.xclient.window = window;
      message.xclient.message_type = activeWindow;
      message.xclient.format = 32;
      message.xclient.data.l[0] = sourcePager;
      message.xclient.data.l[1] = CurrentTime;
      const Status sent = XSendEvent(display, connection.root(), False,
                                     SubstructureRedirectMask | SubstructureNotifyMask, &message);
      XSync(display, False);
      return sent != 0 && !connection.dead();
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    return !connection.dead();
  });
  return made.value_or(false);
}

}  // namespace velm::platform
