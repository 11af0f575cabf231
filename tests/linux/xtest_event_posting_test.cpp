// The XTest event service on the test display, against a window of the test's own that
// records what reaches it.
#include "platform/linux/xtest_event_posting.hpp"

#include "tests/linux/x11_scene.hpp"
// clang-format off
#include <X11/XKBlib.h>
// clang-format on
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <set>
#include <thread>
#include <unicode/unistr.h>

#include "tests/sim/sim_system_log.hpp"

namespace velm::platform {
namespace {

using Path = XTestEventPosting::PointerPath;

struct Seen {
  int type;
  unsigned detail;  // button or key code
  int x, y;
  unsigned state;
};

class XTestEventPostingTest : public testing::X11Scene {
 protected:
  void SetUp() override {
    X11Scene::SetUp();
    if (display_ == nullptr) return;
    testing::WindowSpec spec;
    spec.bounds = {200, 200, 300, 200};
    spec.overrideRedirect = true;
    target = create(spec);
    XSelectInput(display_, target, ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask);
    XSetInputFocus(display_, target, RevertToPointerRoot, CurrentTime);
    // The user's pointer rests somewhere else.
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 20, 30);
    XSync(display_, False);
  }

  // Every event that reached the window within a short wait after the service synced.
  std::vector<Seen> seen(XTestEventPosting& service) {
    service.synchronize();
    XSync(display_, False);
    std::vector<Seen> events;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == ButtonPress || event.type == ButtonRelease) {
          events.push_back({event.type, event.xbutton.button, event.xbutton.x, event.xbutton.y, event.xbutton.state});
        } else if (event.type == KeyPress || event.type == KeyRelease) {
          events.push_back({event.type, event.xkey.keycode, event.xkey.x, event.xkey.y, event.xkey.state});
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return events;
  }

  static Event mouse(uint32_t type, Point at, int64_t button) {
    Event event;
    event.type = type;
    event.location = at;
    event.setField(kCGMouseEventButtonNumber, button);
    return event;
  }

  static Event key(bool down, int64_t code, EventFlagMask flags, std::u16string text = {}) {
    Event event;
    event.type = down ? kCGEventKeyDown : kCGEventKeyUp;
    event.setField(kCGKeyboardEventKeycode, code);
    event.flags = flags;
    event.unicode = std::move(text);
    return event;
  }

  sim::SimSystemLog log;
  Window target = None;
};

TEST_F(XTestEventPostingTest, PointerEventsReachTheWindowUnderThePointAndLeaveTheUsersPointer) {
  for (const bool own : {true, false}) {
    SCOPED_TRACE(own ? "own pointer" : "core pointer");
    std::unique_ptr<XTestEventPosting> service = XTestEventPosting::open(log, "com.velm.desktop", own);
    ASSERT_TRUE(service);
    EXPECT_EQ(service->pointerPath(), own ? Path::ownPointer : Path::restoredCorePointer)
        << "the test display has XInput 2.2";
    const Point at{350, 300};
    service->postToPid(1, mouse(kCGEventLeftMouseDown, at, 0));
    service->postToPid(1, mouse(kCGEventLeftMouseUp, at, 0));
    service->postToPid(1, mouse(kCGEventRightMouseDown, at, 1));
    service->postToPid(1, mouse(kCGEventRightMouseUp, at, 1));
    Event scroll = pixelScrollTemplate(EventSourceState::privateState, -120, 0);  // down by 120 pixels
    scroll.location = at;
    service->postToPid(1, scroll);
    const std::vector<Seen> events = seen(*service);
    std::vector<std::pair<int, unsigned>> kinds;
    for (const Seen& event : events) {
      kinds.emplace_back(event.type, event.detail);
      EXPECT_EQ(event.x, 150);
      EXPECT_EQ(event.y, 100);
    }
    EXPECT_EQ(kinds, (std::vector<std::pair<int, unsigned>>{{ButtonPress, 1},
                                                             {ButtonRelease, 1},
                                                             {ButtonPress, 3},
                                                             {ButtonRelease, 3},
                                                             {ButtonPress, 5},
                                                             {ButtonRelease, 5},
                                                             {ButtonPress, 5},
                                                             {ButtonRelease, 5}}));
    EXPECT_EQ(corePointer(), (std::pair{20, 30}));
  }
  const std::vector<std::string> messages = log.messages();
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Input goes through a pointer of its own; the user's pointer stays where it is.",
                          "Input goes through the core pointer, put back where the user left it after each pointer "
                          "group."}));
}

TEST_F(XTestEventPostingTest, ACoreDragHoldsThePointerUntilTheButtonIsUp) {
  std::unique_ptr<XTestEventPosting> service = XTestEventPosting::open(log, "com.velm.desktop", false);
  ASSERT_TRUE(service);
  service->postToPid(1, mouse(kCGEventLeftMouseDown, {250, 250}, 0));
  service->postToPid(1, mouse(kCGEventLeftMouseDragged, {300, 260}, 0));
  service->synchronize();
  EXPECT_EQ(corePointer(), (std::pair{300, 260})) << "moving back mid-drag would drag there";
  service->postToPid(1, mouse(kCGEventLeftMouseUp, {320, 270}, 0));
  service->synchronize();
  EXPECT_EQ(corePointer(), (std::pair{20, 30}));
}

KeySym symbolOf(Display* display, unsigned code, unsigned state) {
  return XkbKeycodeToKeysym(display, static_cast<KeyCode>(code), 0, (state & ShiftMask) != 0 ? 1 : 0);
}

TEST_F(XTestEventPostingTest, KeysWithModifiersPressTheModifierKeysAroundThem) {
  std::unique_ptr<XTestEventPosting> service = XTestEventPosting::open(log, "com.velm.desktop");
  ASSERT_TRUE(service);
  // "cmd+shift+return": command is Control here.
  service->postToPid(1, key(true, 36, kCGEventFlagMaskCommand | kCGEventFlagMaskShift));
  service->postToPid(1, key(false, 36, kCGEventFlagMaskCommand | kCGEventFlagMaskShift));
  service->postToPid(1, key(true, 0x31, kCGEventFlagMaskAlternate));  // option+space
  service->postToPid(1, key(false, 0x31, kCGEventFlagMaskAlternate));
  std::vector<std::pair<int, KeySym>> keys;
  for (const Seen& event : seen(*service)) keys.emplace_back(event.type, XkbKeycodeToKeysym(display_, static_cast<KeyCode>(event.detail), 0, 0));
  const std::vector<std::pair<int, KeySym>> expected{
      {KeyPress, XK_Shift_L},     {KeyPress, XK_Control_L},   {KeyPress, XK_Return},
      {KeyRelease, XK_Return},    {KeyRelease, XK_Shift_L},   {KeyRelease, XK_Control_L},
      {KeyPress, XK_Alt_L},       {KeyPress, XK_space},       {KeyRelease, XK_space},
      {KeyRelease, XK_Alt_L}};
  // The modifier presses may come in either order; compare as multisets per phase.
  ASSERT_EQ(keys.size(), expected.size());
  EXPECT_EQ((std::multiset(keys.begin(), keys.begin() + 2)), (std::multiset(expected.begin(), expected.begin() + 2)));
  EXPECT_EQ(keys[2], expected[2]);
  EXPECT_EQ(keys[3], expected[3]);
  EXPECT_EQ((std::multiset(keys.begin() + 4, keys.begin() + 6)),
            (std::multiset(expected.begin() + 4, expected.begin() + 6)));
  EXPECT_EQ((std::vector(keys.begin() + 6, keys.end())), (std::vector(expected.begin() + 6, expected.end())));
}

// The symbols the server holds for a key code now.
std::vector<KeySym> serverSymbols(Display* display, unsigned code) {
  int perCode = 0;
  KeySym* symbols = XGetKeyboardMapping(display, static_cast<KeyCode>(code), 1, &perCode);
  std::vector<KeySym> result(symbols, symbols + perCode);
  XFree(symbols);
  while (!result.empty() && result.back() == NoSymbol) result.pop_back();
  return result;
}

TEST_F(XTestEventPostingTest, TextTypesOnLayoutKeysAndRemappedSpareCodesInOrder) {
  const std::u16string text = u"aZ, é α漢👍";
  std::set<unsigned> emptyCodes;
  for (unsigned code = 9; code < 256; ++code) {
    if (serverSymbols(display_, code).empty()) emptyCodes.insert(code);
  }
  std::set<unsigned> spareCodes;
  {
    std::unique_ptr<XTestEventPosting> service = XTestEventPosting::open(log, "com.velm.desktop");
    ASSERT_TRUE(service);
    service->postToPid(1, key(true, 0, 0, text));
    service->postToPid(1, key(false, 0, 0, text));
    std::u32string typed;
    for (const Seen& event : seen(*service)) {
      if (event.type != KeyPress) continue;
      const KeySym symbol = symbolOf(display_, event.detail, event.state);
      if (symbol == XK_Shift_L) continue;
      const uint32_t scalar = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(symbol));
      typed += static_cast<char32_t>(scalar);
      if (emptyCodes.contains(event.detail)) spareCodes.insert(event.detail);
    }
    EXPECT_EQ(typed, U"aZ, é α漢👍");
    EXPECT_EQ(spareCodes.size(), 4u) << "é, α, 漢 and 👍 are on no key of the US layout";
  }
  // Closing gives the spare codes back empty.
  for (const unsigned code : spareCodes) {
    EXPECT_TRUE(serverSymbols(display_, code).empty()) << code;
  }
}

TEST(XTestTablesTest, ButtonsWheelClicksAndKeyNames) {
  EXPECT_EQ(x11Button(0), 1u);
  EXPECT_EQ(x11Button(1), 3u);  // X's right button is 3
  EXPECT_EQ(x11Button(2), 2u);
  EXPECT_EQ(x11Button(3), std::nullopt);
  struct Wheel {
    int64_t pixels;
    int clicks;
  };
  for (const Wheel& w : {Wheel{0, 0}, Wheel{1, 1}, Wheel{-24, 1}, Wheel{75, 2}, Wheel{-600, 12}, Wheel{601, 12}}) {
    EXPECT_EQ(wheelClicks(w.pixels), w.clicks) << w.pixels;
  }
  struct Name {
    uint16_t code;
    const char* name;
  };
  // A on the home row, Return, the left Shift, Control and Option (Alt), F1, forward delete.
  for (const Name& n : {Name{0x00, "AC01"}, Name{0x24, "RTRN"}, Name{0x38, "LFSH"}, Name{0x3B, "LCTL"},
                        Name{0x3A, "LALT"}, Name{0x7A, "FK01"}, Name{0x75, "DELE"}}) {
    EXPECT_EQ(xkbKeyName(n.code), std::optional<std::string>(n.name)) << n.code;
  }
  EXPECT_EQ(xkbKeyName(0x34), std::nullopt) << "no key has that code";
}

}  // namespace
}  // namespace velm::platform
