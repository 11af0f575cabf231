// Maps the input code's events onto XTest requests: pointer motion, buttons and wheel
// clicks on the service's own XInput 2 master pointer (or the core pointer), keys on the
// core keyboard, typed text on layout keys or remapped spare key codes.
#include "platform/linux/xtest_event_posting.hpp"

// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
// clang-format on
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <poll.h>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <unicode/unistr.h>
#include <vector>

#include "platform/linux/keyboard_layout_xkb.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::platform {
namespace {

// Modifier flags to the keys that hold them, by xkbcommon key name. Command is Control:
// the shortcut key of the desktops here, so "cmd+c" copies and "cmd+v" pastes.
struct ModifierKey {
  EventFlagMask flag;
  const char* keyName;
};
constexpr ModifierKey modifierKeys[] = {
    {kCGEventFlagMaskShift, "LFSH"},
    {kCGEventFlagMaskControl, "LCTL"},
    {kCGEventFlagMaskAlternate, "LALT"},
    {kCGEventFlagMaskCommand, "LCTL"},  // the same key as control: pressed once for both
};

// How long a spare key code keeps the character it was last pressed for before it may be
// remapped to another. A client translates a key event with the keymap it fetches when it
// handles the event, so a remap that lands before the client has read the press would
// change what the press types; the spare codes rotate, least recently used first, and one
// is taken again only once its last press is this old.
constexpr auto spareReuseGap = std::chrono::milliseconds(100);
// Before a spare code that was pressed is remapped, the focused application is pinged
// (_NET_WM_PING, answered in order after the key events before it) and its answer awaited
// this long at most; an application that does not answer pings gets the reuse gap alone.
constexpr auto pingLimit = std::chrono::milliseconds(1000);

constexpr unsigned wheelUp = 4;
constexpr unsigned wheelDown = 5;
constexpr unsigned wheelLeft = 6;
constexpr unsigned wheelRight = 7;

struct XkbContextDeleter {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct XkbKeymapDeleter {
  void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};
struct XkbStateDeleter {
  void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
struct XcbDeleter {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using XkbContext = std::unique_ptr<xkb_context, XkbContextDeleter>;
using XkbKeymap = std::unique_ptr<xkb_keymap, XkbKeymapDeleter>;
using XkbState = std::unique_ptr<xkb_state, XkbStateDeleter>;

void quiet(xkb_context*, xkb_log_level, const char*, va_list) {}

XkbContext newContext() {
  XkbContext context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  if (context) xkb_context_set_log_fn(context.get(), quiet);
  return context;
}

// The keymap whose key codes are evdev codes plus 8, as the virtual key table maps them:
// xkbcommon's built-in default names compile the "evdev" key codes.
xkb_keymap* evdevKeymap() {
  static xkb_keymap* const keymap = [] {
    XkbContext context = newContext();
    return context ? xkb_keymap_new_from_names(context.get(), nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  }();
  return keymap;
}

// The X server's core keyboard keymap, read through a connection of its own.
XkbKeymap serverKeymap() {
  int screen = 0;
  std::unique_ptr<xcb_connection_t, XcbDeleter> connection(xcb_connect(nullptr, &screen));
  if (!connection || xcb_connection_has_error(connection.get()) != 0) return nullptr;
  if (xkb_x11_setup_xkb_extension(connection.get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                  XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr) != 1) {
    return nullptr;
  }
  const int32_t device = xkb_x11_get_core_keyboard_device_id(connection.get());
  if (device < 0) return nullptr;
  XkbContext context = newContext();
  if (!context) return nullptr;
  return XkbKeymap(
      xkb_x11_keymap_new_from_device(context.get(), connection.get(), device, XKB_KEYMAP_COMPILE_NO_FLAGS));
}

// The Unicode scalars of a UTF-16 string, in order; an unpaired surrogate is dropped.
std::vector<char32_t> scalars(const std::u16string& units) {
  std::vector<char32_t> result;
  const icu::UnicodeString text(units.data(), static_cast<int32_t>(units.size()));
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) {
    const UChar32 scalar = text.char32At(i);
    if (scalar >= 0xD800 && scalar <= 0xDFFF) continue;
    result.push_back(static_cast<char32_t>(scalar));
  }
  return result;
}

struct LayoutKey {
  KeyCode code;
  bool shift;
};

struct SpareCode {
  KeyCode code;
  KeySym symbol = NoSymbol;
  std::chrono::steady_clock::time_point lastPress{};
  bool borrowed = false;  // a key with symbols taken because no spare one exists
  std::vector<KeySym> original{};
};

bool isMouseDown(uint32_t type) {
  return type == kCGEventLeftMouseDown || type == kCGEventRightMouseDown || type == kCGEventOtherMouseDown;
}
bool isMouseUp(uint32_t type) {
  return type == kCGEventLeftMouseUp || type == kCGEventRightMouseUp || type == kCGEventOtherMouseUp;
}
bool isMouseMove(uint32_t type) {
  return type == kCGEventMouseMoved || type == kCGEventLeftMouseDragged || type == kCGEventRightMouseDragged ||
         type == kCGEventOtherMouseDragged;
}

std::string masterPrefix() { return "velm-computer-use "; }

}  // namespace

int wheelClicks(int64_t pixels) {
  if (pixels == 0) return 0;
  const double clicks = std::round(std::fabs(static_cast<double>(pixels)) / pixelsPerWheelClick);
  return static_cast<int>(std::max(1.0, std::min(clicks, 10000.0)));
}

std::optional<unsigned> x11Button(int64_t buttonNumber) {
  // X numbers the middle button 2 and the right one 3.
  switch (buttonNumber) {
    case 0: return 1u;
    case 1: return 3u;
    case 2: return 2u;
    default: return std::nullopt;
  }
}

std::optional<std::string> xkbKeyName(uint16_t virtualKeyCode) {
  const std::optional<uint32_t> code = x11KeyCode(virtualKeyCode);
  xkb_keymap* keymap = evdevKeymap();
  if (!code || keymap == nullptr) return std::nullopt;
  const char* name = xkb_keymap_key_get_name(keymap, *code);
  if (name == nullptr) return std::nullopt;
  return std::string(name);
}

struct XTestEventPosting::State {
  Mutex lock;
  std::unique_ptr<x11::Connection> connection GUARDED_BY(lock);
  Display* display GUARDED_BY(lock) = nullptr;
  PointerPath path GUARDED_BY(lock) = PointerPath::restoredCorePointer;

  // The own pointer.
  int masterPointer GUARDED_BY(lock) = 0;
  XDevice* xtestPointer GUARDED_BY(lock) = nullptr;

  // The core pointer's place before the service moved it; set while it is borrowed.
  std::optional<std::pair<int, int>> userPointer GUARDED_BY(lock);
  std::set<unsigned> heldButtons GUARDED_BY(lock);
  std::set<KeyCode> heldKeys GUARDED_BY(lock);
  std::set<KeyCode> heldModifiers GUARDED_BY(lock);

  // Keys.
  std::array<KeyCode, 128> virtualKeys GUARDED_BY(lock){};
  std::map<EventFlagMask, KeyCode> modifierCodes GUARDED_BY(lock);
  KeyCode shiftCode GUARDED_BY(lock) = 0;
  // Per layout group: scalar to the key that types it.
  std::vector<std::map<char32_t, LayoutKey>> layoutKeys GUARDED_BY(lock);
  std::vector<SpareCode> spares GUARDED_BY(lock);
  // A spare key was pressed since the focused application last answered a ping.
  bool unconfirmed GUARDED_BY(lock) = false;
  long pingToken GUARDED_BY(lock) = 0;
  // Everything given back: later events are dropped.
  bool closed GUARDED_BY(lock) = false;

  void press(KeyCode code, bool down) REQUIRES(lock) { XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime); }

  void move(Point at) REQUIRES(lock) {
    if (path == PointerPath::ownPointer) {
      XIWarpPointer(display, masterPointer, None, DefaultRootWindow(display), 0, 0, 0, 0, at.x, at.y);
      return;
    }
    if (!userPointer) {
      Window root = None;
      Window child = None;
      int rootX = 0;
      int rootY = 0;
      int windowX = 0;
      int windowY = 0;
      unsigned mask = 0;
      if (XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY,
                        &mask) == True) {
        userPointer = std::pair{rootX, rootY};
      }
    }
    XTestFakeMotionEvent(display, -1, static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)),
                         CurrentTime);
  }

  void button(unsigned number, bool down) REQUIRES(lock) {
    if (path == PointerPath::ownPointer) {
      XTestFakeDeviceButtonEvent(display, xtestPointer, number, down ? True : False, nullptr, 0, CurrentTime);
    } else {
      XTestFakeButtonEvent(display, number, down ? True : False, CurrentTime);
    }
    if (down) {
      heldButtons.insert(number);
    } else {
      heldButtons.erase(number);
    }
  }

  // Puts the core pointer back once no button of ours holds it.
  void restorePointer() REQUIRES(lock) {
    if (path != PointerPath::restoredCorePointer || !heldButtons.empty() || !userPointer) return;
    XTestFakeMotionEvent(display, -1, userPointer->first, userPointer->second, CurrentTime);
    userPointer.reset();
  }

  void wheel(int64_t pixels, unsigned positive, unsigned negative) REQUIRES(lock) {
    const unsigned number = pixels > 0 ? positive : negative;
    for (int i = wheelClicks(pixels); i > 0; --i) {
      button(number, true);
      button(number, false);
    }
  }

  int group() REQUIRES(lock) {
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return 0;
    return state.group;
  }

  // The top-level window that holds the keyboard focus, when it answers pings.
  std::optional<Window> pingableFocus() REQUIRES(lock) {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None || focus == PointerRoot) return std::nullopt;
    const Window root = DefaultRootWindow(display);
    for (int depth = 0; depth < 64 && focus != root; ++depth) {
      Window rootReturn = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned count = 0;
      if (XQueryTree(display, focus, &rootReturn, &parent, &children, &count) == 0) return std::nullopt;
      if (children != nullptr) XFree(children);
      if (parent == root || parent == None) break;
      focus = parent;
    }
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    Atom* protocols = nullptr;
    int count = 0;
    bool answers = false;
    if (XGetWMProtocols(display, focus, &protocols, &count) != 0) {
      answers = std::find(protocols, protocols + count, ping) != protocols + count;
      XFree(protocols);
    }
    if (!answers) return std::nullopt;
    return focus;
  }

  // Waits until the focused application has read every key pressed so far: it answers a
  // ping only after the events that came before it.
  void confirmTyped() REQUIRES(lock) {
    unconfirmed = false;
    const std::optional<Window> window = pingableFocus();
    if (!window) return;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    const long token = ++pingToken;
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = *window;
    message.xclient.message_type = protocols;
    message.xclient.format = 32;
    message.xclient.data.l[0] = static_cast<long>(ping);
    message.xclient.data.l[1] = token;
    message.xclient.data.l[2] = static_cast<long>(*window);
    XSendEvent(display, *window, False, NoEventMask, &message);
    XFlush(display);
    const auto until = std::chrono::steady_clock::now() + pingLimit;
    while (true) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.message_type == protocols &&
            static_cast<Atom>(event.xclient.data.l[0]) == ping && event.xclient.data.l[1] == token) {
          return;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd ready{ConnectionNumber(display), POLLIN, 0};
      (void)::poll(&ready, 1, static_cast<int>(left.count()));
    }
  }

  // Drops the root's structure events this connection listens to for ping answers.
  void drainEvents() REQUIRES(lock) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
    }
  }

  KeyCode spareFor(KeySym symbol) REQUIRES(lock) {
    for (SpareCode& spare : spares) {
      if (spare.symbol == symbol) return spare.code;
    }
    SpareCode* oldest = &spares.front();
    for (SpareCode& spare : spares) {
      if (spare.lastPress < oldest->lastPress) oldest = &spare;
    }
    if (oldest->symbol != NoSymbol && unconfirmed) confirmTyped();
    const auto ready = oldest->lastPress + spareReuseGap;
    const auto now = std::chrono::steady_clock::now();
    if (oldest->symbol != NoSymbol && ready > now) {
      XSync(display, False);
      std::this_thread::sleep_for(ready - now);
    }
    KeySym both[2] = {symbol, symbol};
    XChangeKeyboardMapping(display, oldest->code, 2, both, 1);
    // The press must find the new mapping in place on the server.
    XSync(display, False);
    oldest->symbol = symbol;
    return oldest->code;
  }

  void type(const std::u16string& text) REQUIRES(lock) {
    drainEvents();
    const int current = group();
    const std::map<char32_t, LayoutKey>* layout =
        current >= 0 && static_cast<size_t>(current) < layoutKeys.size() ? &layoutKeys[static_cast<size_t>(current)]
                                                                          : nullptr;
    for (char32_t scalar : scalars(text)) {
      if (scalar == U'\n') scalar = U'\r';  // a line feed is the Return key
      if (layout != nullptr) {
        if (const auto found = layout->find(scalar); found != layout->end()) {
          if (found->second.shift && shiftCode != 0) press(shiftCode, true);
          press(found->second.code, true);
          press(found->second.code, false);
          if (found->second.shift && shiftCode != 0) press(shiftCode, false);
          XFlush(display);
          continue;
        }
      }
      const xkb_keysym_t symbol = xkb_utf32_to_keysym(scalar);
      if (symbol == XKB_KEY_NoSymbol || spares.empty()) continue;
      const KeyCode code = spareFor(symbol);
      press(code, true);
      press(code, false);
      XFlush(display);
      for (SpareCode& spare : spares) {
        if (spare.code == code) spare.lastPress = std::chrono::steady_clock::now();
      }
      unconfirmed = true;
    }
  }

  void key(const Event& event, bool down) REQUIRES(lock) {
    if (!event.unicode.empty()) {
      if (down) type(event.unicode);  // the whole text goes with the key-down
      return;
    }
    const int64_t virtualCode = event.field(kCGKeyboardEventKeycode);
    if (virtualCode < 0 || virtualCode >= static_cast<int64_t>(virtualKeys.size())) return;
    const KeyCode code = virtualKeys[static_cast<size_t>(virtualCode)];
    if (code == 0) return;  // no such key on this keyboard: nothing to press
    if (down) {
      for (const auto& [flag, modifier] : modifierCodes) {
        if ((event.flags & flag) == 0 || heldModifiers.contains(modifier)) continue;
        press(modifier, true);
        heldModifiers.insert(modifier);
      }
      press(code, true);
      heldKeys.insert(code);
      return;
    }
    if (heldKeys.erase(code) != 0) press(code, false);
    for (const KeyCode modifier : heldModifiers) press(modifier, false);
    heldModifiers.clear();
  }

  void post(const Event& event) REQUIRES(lock) {
    const uint32_t type = event.type;
    if (isMouseMove(type)) {
      move(event.location);
    } else if (isMouseDown(type) || isMouseUp(type)) {
      if (const std::optional<unsigned> number = x11Button(event.field(kCGMouseEventButtonNumber))) {
        move(event.location);
        button(*number, isMouseDown(type));
      }
    } else if (type == kCGEventScrollWheel) {
      move(event.location);
      wheel(event.field(kCGScrollWheelEventPointDeltaAxis1), wheelUp, wheelDown);
      wheel(event.field(kCGScrollWheelEventPointDeltaAxis2), wheelLeft, wheelRight);
    } else if (type == kCGEventKeyDown || type == kCGEventKeyUp) {
      key(event, type == kCGEventKeyDown);
    }
    restorePointer();
    XFlush(display);
  }

  void readKeys() REQUIRES(lock) {
    XkbKeymap keymap = serverKeymap();
    if (!keymap) return;
    for (uint16_t code = 0; code < virtualKeys.size(); ++code) {
      const std::optional<std::string> name = xkbKeyName(code);
      if (!name) continue;
      const xkb_keycode_t found = xkb_keymap_key_by_name(keymap.get(), name->c_str());
      if (found != XKB_KEYCODE_INVALID && found <= 255) virtualKeys[code] = static_cast<KeyCode>(found);
    }
    for (const ModifierKey& modifier : modifierKeys) {
      const xkb_keycode_t found = xkb_keymap_key_by_name(keymap.get(), modifier.keyName);
      if (found != XKB_KEYCODE_INVALID && found <= 255) modifierCodes[modifier.flag] = static_cast<KeyCode>(found);
    }
    shiftCode = modifierCodes.contains(kCGEventFlagMaskShift) ? modifierCodes[kCGEventFlagMaskShift] : 0;

    const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(keymap.get(), XKB_MOD_NAME_SHIFT);
    const xkb_mod_mask_t shiftMask = shiftIndex == XKB_MOD_INVALID ? 0 : (xkb_mod_mask_t{1} << shiftIndex);
    const xkb_layout_index_t groups = xkb_keymap_num_layouts(keymap.get());
    layoutKeys.assign(groups, {});
    XkbState state(xkb_state_new(keymap.get()));
    if (!state) return;
    for (xkb_layout_index_t group = 0; group < groups; ++group) {
      std::map<char32_t, LayoutKey>& keys = layoutKeys[group];
      for (const bool shift : {false, true}) {
        if (shift && shiftMask == 0) continue;
        xkb_state_update_mask(state.get(), shift ? shiftMask : 0, 0, 0, 0, 0, group);
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap.get());
             code <= xkb_keymap_max_keycode(keymap.get()) && code <= 255; ++code) {
          const uint32_t scalar = xkb_state_key_get_utf32(state.get(), code);
          if (scalar == 0) continue;
          // Without Shift first; the lowest code of a state first.
          keys.emplace(static_cast<char32_t>(scalar), LayoutKey{static_cast<KeyCode>(code), shift});
        }
      }
    }
  }

  void readSpares() REQUIRES(lock) {
    int minimum = 0;
    int maximum = 0;
    XDisplayKeycodes(display, &minimum, &maximum);
    int perCode = 0;
    KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(minimum), maximum - minimum + 1, &perCode);
    if (symbols == nullptr) return;
    // Key code 8 is left alone: some clients drop events of the lowest code.
    for (int code = std::max(minimum, 9); code <= maximum; ++code) {
      bool empty = true;
      for (int i = 0; i < perCode; ++i) empty = empty && symbols[(code - minimum) * perCode + i] == NoSymbol;
      if (empty) spares.push_back({static_cast<KeyCode>(code)});
    }
    if (spares.empty() && maximum > minimum) {
      // No code is free: the highest one is borrowed and given back on close.
      SpareCode borrowed{static_cast<KeyCode>(maximum)};
      borrowed.borrowed = true;
      for (int i = 0; i < perCode; ++i) borrowed.original.push_back(symbols[(maximum - minimum) * perCode + i]);
      spares.push_back(std::move(borrowed));
    }
    XFree(symbols);
  }

  // Masters left behind by agents that ended without removing theirs.
  void removeStaleMasters() REQUIRES(lock) {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllMasterDevices, &count);
    if (devices == nullptr) return;
    const std::string prefix = masterPrefix();
    const std::string suffix = " pointer";
    for (int i = 0; i < count; ++i) {
      const std::string name = devices[i].name != nullptr ? devices[i].name : "";
      if (devices[i].use != XIMasterPointer || !name.starts_with(prefix) || !name.ends_with(suffix)) continue;
      const std::string number = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
      char* end = nullptr;
      const long pid = std::strtol(number.c_str(), &end, 10);
      if (end == number.c_str() || *end != '\0' || pid <= 0) continue;
      if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
      XIRemoveMasterInfo remove{};
      remove.type = XIRemoveMaster;
      remove.deviceid = devices[i].deviceid;
      remove.return_mode = XIFloating;
      XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
    }
    XIFreeDeviceInfo(devices);
    XSync(display, False);
  }

  bool openOwnPointer() REQUIRES(lock) {
    int opcode = 0;
    int event = 0;
    int error = 0;
    if (XQueryExtension(display, "XInputExtension", &opcode, &event, &error) != True) return false;
    int major = 2;
    int minor = 2;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) return false;
    removeStaleMasters();
    const std::string name = masterPrefix() + std::to_string(::getpid());
    XIAddMasterInfo add{};
    add.type = XIAddMaster;
    add.name = const_cast<char*>(name.c_str());
    add.send_core = True;
    add.enable = True;
    if (XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1) != Success) return false;
    XSync(display, False);
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
    if (devices == nullptr) return false;
    int slave = 0;
    for (int i = 0; i < count; ++i) {
      const std::string device = devices[i].name != nullptr ? devices[i].name : "";
      if (devices[i].use == XIMasterPointer && device == name + " pointer") masterPointer = devices[i].deviceid;
      if (devices[i].use == XISlavePointer && device == name + " XTEST pointer") slave = devices[i].deviceid;
    }
    XIFreeDeviceInfo(devices);
    if (masterPointer != 0 && slave != 0) xtestPointer = XOpenDevice(display, static_cast<XID>(slave));
    if (xtestPointer == nullptr) {
      removeOwnPointer();
      return false;
    }
    return true;
  }

  void removeOwnPointer() REQUIRES(lock) {
    if (xtestPointer != nullptr) XCloseDevice(display, xtestPointer);
    xtestPointer = nullptr;
    if (masterPointer != 0) {
      XIRemoveMasterInfo remove{};
      remove.type = XIRemoveMaster;
      remove.deviceid = masterPointer;
      remove.return_mode = XIFloating;
      XIChangeHierarchy(display, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
    }
    masterPointer = 0;
    XSync(display, False);
  }

  void close() REQUIRES(lock) {
    for (const unsigned number : std::set<unsigned>(heldButtons)) button(number, false);
    for (const KeyCode code : heldKeys) press(code, false);
    for (const KeyCode code : heldModifiers) press(code, false);
    heldKeys.clear();
    heldModifiers.clear();
    restorePointer();
    for (SpareCode& spare : spares) {
      if (spare.symbol == NoSymbol) continue;
      if (spare.borrowed) {
        XChangeKeyboardMapping(display, spare.code, static_cast<int>(spare.original.size()), spare.original.data(), 1);
      } else {
        KeySym none[1] = {NoSymbol};
        XChangeKeyboardMapping(display, spare.code, 1, none, 1);
      }
    }
    if (path == PointerPath::ownPointer) removeOwnPointer();
    XSync(display, False);
  }
};

std::unique_ptr<XTestEventPosting> XTestEventPosting::open(SystemLog& log, std::string_view subsystem,
                                                           bool ownPointer) {
  std::unique_ptr<x11::Connection> connection = x11::openDisplay();
  if (!connection) return nullptr;
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  if (XTestQueryExtension(connection->display(), &event, &error, &major, &minor) != True) return nullptr;
  auto state = std::make_unique<State>();
  {
    MutexLock hold(state->lock);
    state->display = connection->display();
    state->connection = std::move(connection);
    state->readKeys();
    state->readSpares();
    // Ping answers arrive as client messages sent to the root.
    XSelectInput(state->display, DefaultRootWindow(state->display), SubstructureNotifyMask);
    if (ownPointer && state->openOwnPointer()) state->path = PointerPath::ownPointer;
    log.write(SystemLog::Level::info, subsystem, "input",
              state->path == PointerPath::ownPointer
                  ? "Input goes through a pointer of its own; the user's pointer stays where it is."
                  : "Input goes through the core pointer, put back where the user left it after each pointer group.");
  }
  return std::unique_ptr<XTestEventPosting>(new XTestEventPosting(std::move(state)));
}

XTestEventPosting::XTestEventPosting(std::unique_ptr<State> state) : state_(std::move(state)) {}

XTestEventPosting::~XTestEventPosting() { close(); }

void XTestEventPosting::close() {
  MutexLock hold(state_->lock);
  if (state_->closed) return;
  state_->closed = true;
  if (!state_->connection->dead()) state_->close();
}

XTestEventPosting::PointerPath XTestEventPosting::pointerPath() const {
  MutexLock hold(state_->lock);
  return state_->path;
}

std::optional<Point> XTestEventPosting::pointerLocation() const {
  MutexLock hold(state_->lock);
  if (state_->closed) return std::nullopt;
  Display* display = state_->display;
  Window root = None;
  Window child = None;
  if (state_->path == PointerPath::ownPointer) {
    double rootX = 0;
    double rootY = 0;
    double windowX = 0;
    double windowY = 0;
    XIButtonState buttons{};
    XIModifierState modifiers{};
    XIGroupState group{};
    const Bool found = XIQueryPointer(display, state_->masterPointer, DefaultRootWindow(display), &root, &child,
                                      &rootX, &rootY, &windowX, &windowY, &buttons, &modifiers, &group);
    XFree(buttons.mask);
    if (found != True) return std::nullopt;
    return Point{rootX, rootY};
  }
  int rootX = 0;
  int rootY = 0;
  int windowX = 0;
  int windowY = 0;
  unsigned mask = 0;
  if (XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask) !=
      True) {
    return std::nullopt;
  }
  return Point{static_cast<double>(rootX), static_cast<double>(rootY)};
}

void XTestEventPosting::synchronize() {
  MutexLock hold(state_->lock);
  XSync(state_->display, False);
}

bool XTestEventPosting::createSource(EventSourceState) { return true; }

std::optional<Event> XTestEventPosting::createEvent(EventSourceState state, uint32_t type) {
  Event event;
  event.type = type;
  event.source = state;
  return event;
}

std::optional<Event> XTestEventPosting::createScrollWheelEvent(EventSourceState state, int32_t wheel1,
                                                               int32_t wheel2) {
  return pixelScrollTemplate(state, wheel1, wheel2);
}

void XTestEventPosting::postToPid(int32_t, const Event& event) {
  MutexLock hold(state_->lock);
  if (state_->closed || state_->connection->dead()) return;
  state_->post(event);
}

struct RawXTest::State {
  std::unique_ptr<x11::Connection> connection;
};

std::unique_ptr<RawXTest> RawXTest::open() {
  std::unique_ptr<x11::Connection> connection = x11::openDisplay();
  if (!connection) return nullptr;
  auto state = std::make_unique<State>();
  state->connection = std::move(connection);
  return std::unique_ptr<RawXTest>(new RawXTest(std::move(state)));
}

RawXTest::RawXTest(std::unique_ptr<State> state) : state_(std::move(state)) {}
RawXTest::~RawXTest() = default;

void RawXTest::post(const Event& event) {
  Display* display = state_->connection->display();
  const auto motion = [&] {
    XTestFakeMotionEvent(display, -1, static_cast<int>(std::lround(event.location.x)),
                         static_cast<int>(std::lround(event.location.y)), CurrentTime);
  };
  if (isMouseMove(event.type)) {
    motion();
  } else if (isMouseDown(event.type) || isMouseUp(event.type)) {
    motion();
    XTestFakeButtonEvent(display, x11Button(event.field(kCGMouseEventButtonNumber)).value_or(1),
                         isMouseDown(event.type) ? True : False, CurrentTime);
  } else if (event.type == kCGEventKeyDown || event.type == kCGEventKeyUp) {
    const std::optional<uint32_t> code = x11KeyCode(static_cast<uint16_t>(event.field(kCGKeyboardEventKeycode)));
    if (code) XTestFakeKeyEvent(display, *code, event.type == kCGEventKeyDown ? True : False, CurrentTime);
  }
  XFlush(display);
}

void RawXTest::synchronize() { XSync(state_->connection->display(), False); }

}  // namespace velm::platform
