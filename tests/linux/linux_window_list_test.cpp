#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "computer-use/desktop/desktop_access.hpp"
#include "computer-use/windows/windows_on_screen.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/linux/x11_windows.hpp"
#include "tests/linux/x11_scene.hpp"
// After Xlib (through the scene).
#include <X11/extensions/shape.h>

namespace velm::platform {
namespace {

using testing::WindowSpec;
using testing::X11Scene;

class LinuxWindowList : public X11Scene {
 protected:
  std::optional<WindowList> onScreen() { return windows::onScreen(desktop_); }

  static const WindowListRow* rowOf(const WindowList& rows, Window window) {
    for (const WindowListRow& row : rows) {
      if (uint32Field(row, kCGWindowNumber) == window) return &row;
    }
    return nullptr;
  }

  // The numbers of this scene's windows among the rows, in row order.
  std::vector<uint32_t> numbers(const WindowList& rows) const {
    std::vector<uint32_t> result;
    for (const WindowListRow& row : rows) {
      const uint32_t number = *uint32Field(row, kCGWindowNumber);
      if (ours(number)) result.push_back(number);
    }
    return result;
  }

  LinuxDesktop desktop_;
};

TEST_F(LinuxWindowList, RowCarriesOwnerTitleBoundsAndState) {
  WindowSpec spec;
  spec.bounds = {120, 140, 320, 240};
  spec.title = "Einkäufe – Liste";
  spec.wmClass = {{"notes", "Notes"}};
  const Window window = create(spec);

  const auto rows = onScreen();
  ASSERT_TRUE(rows);
  const WindowListRow* row = rowOf(*rows, window);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(int32Field(*row, kCGWindowOwnerPID), ::getpid());
  ASSERT_NE(stringField(*row, kCGWindowOwnerName), nullptr);
  EXPECT_EQ(*stringField(*row, kCGWindowOwnerName), "Notes");
  ASSERT_NE(stringField(*row, kCGWindowName), nullptr);
  EXPECT_EQ(*stringField(*row, kCGWindowName), "Einkäufe – Liste");
  const RowDictionary* bounds = dictionaryField(*row, kCGWindowBounds);
  ASSERT_NE(bounds, nullptr);
  EXPECT_EQ(*bounds, boundsDictionary({120, 140, 320, 240}));
  EXPECT_EQ(int32Field(*row, kCGWindowLayer), 0);
  EXPECT_EQ(booleanField(*row, kCGWindowIsOnscreen), true);
  EXPECT_EQ(int32Field(*row, kCGWindowSharingState), 1);
  const RowValue* alpha = field(*row, kCGWindowAlpha);
  ASSERT_NE(alpha, nullptr);
  EXPECT_EQ(alpha->real(), 1.0);
}

TEST_F(LinuxWindowList, UnmappedAndOffScreenWindowsAreListedOnlyInTheWholeList) {
  WindowSpec hidden;
  hidden.map = false;
  const Window unmapped = create(hidden);
  WindowSpec parked;
  // Toolkits park helper windows outside every monitor.
  parked.bounds = {-500, -500, 10, 10};
  const Window outside = create(parked);
  const Window shown = create({});

  const auto visible = onScreen();
  ASSERT_TRUE(visible);
  EXPECT_NE(rowOf(*visible, shown), nullptr);
  EXPECT_EQ(rowOf(*visible, unmapped), nullptr);
  EXPECT_EQ(rowOf(*visible, outside), nullptr);

  const auto all = desktop_.windowList(kCGWindowListOptionAll, kCGNullWindowID);
  ASSERT_TRUE(all);
  const WindowListRow* row = rowOf(*all, unmapped);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(booleanField(*row, kCGWindowIsOnscreen), false);
  ASSERT_NE(rowOf(*all, outside), nullptr);
  EXPECT_EQ(booleanField(*rowOf(*all, outside), kCGWindowIsOnscreen), false);
}

TEST_F(LinuxWindowList, RowsRunFrontToBackAndFollowRaises) {
  const Window a = create({});
  const Window b = create({});
  const Window c = create({});
  raise(a);

  const auto rows = onScreen();
  ASSERT_TRUE(rows);
  EXPECT_EQ(numbers(*rows), (std::vector<uint32_t>{static_cast<uint32_t>(a),
                                                   static_cast<uint32_t>(c),
                                                   static_cast<uint32_t>(b)}));

  // Relative to c: the windows in front of it, and c with those behind it.
  const auto front = desktop_.windowList(kCGWindowListOptionOnScreenAboveWindow, c);
  ASSERT_TRUE(front);
  EXPECT_EQ(numbers(*front), (std::vector<uint32_t>{static_cast<uint32_t>(a)}));
  const auto back = desktop_.windowList(
      kCGWindowListOptionOnScreenBelowWindow | kCGWindowListOptionIncludingWindow, c);
  ASSERT_TRUE(back);
  EXPECT_EQ(numbers(*back), (std::vector<uint32_t>{static_cast<uint32_t>(c),
                                                   static_cast<uint32_t>(b)}));
  const auto missing = desktop_.windowList(kCGWindowListOptionIncludingWindow, 0x7ffffff0);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
}

TEST_F(LinuxWindowList, InputOnlyWindowsAreNotWindows) {
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  const platform::Rect root = rootBounds();
  const Window catcher = XCreateWindow(
      display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(root.width),
      static_cast<unsigned>(root.height), 0, 0, InputOnly, CopyFromParent, CWOverrideRedirect,
      &attributes);
  windows_.push_back(catcher);
  XMapRaised(display_, catcher);
  XSync(display_, False);

  const auto rows = onScreen();
  ASSERT_TRUE(rows);
  EXPECT_EQ(rowOf(*rows, catcher), nullptr);
}

// Real windows of each kind take their levels; a desktop window is a desktop element.
TEST_F(LinuxWindowList, WindowsTakeTheLevelOfTheirKind) {
  const platform::Rect root = rootBounds();
  struct Case {
    const char* name;
    WindowSpec spec;
    int32_t layer;
  };
  std::vector<Case> cases;
  cases.push_back({"ordinary", WindowSpec{}, x11::normalWindowLevel});
  WindowSpec menu;
  menu.overrideRedirect = true;
  menu.bounds = {200, 200, 150, 300};
  cases.push_back({"override-redirect menu", menu, x11::popUpMenuWindowLevel});
  WindowSpec panel = menu;
  panel.type = "_NET_WM_WINDOW_TYPE_NORMAL";
  cases.push_back({"override-redirect panel declared normal", panel, x11::normalWindowLevel});
  WindowSpec dock;
  dock.type = "_NET_WM_WINDOW_TYPE_DOCK";
  dock.bounds = {0, root.height - 40, root.width, 40};
  cases.push_back({"dock panel", dock, x11::dockWindowLevel});
  WindowSpec fullScreen;
  fullScreen.bounds = root;
  cases.push_back({"managed full-screen window", fullScreen, x11::normalWindowLevel});
  WindowSpec shield;
  shield.overrideRedirect = true;
  shield.bounds = {-10, -10, root.width + 20, root.height + 20};
  cases.push_back({"override-redirect over the monitor", shield, x11::shieldingWindowLevel});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Window window = create(c.spec);
    const auto rows = onScreen();
    ASSERT_TRUE(rows);
    const WindowListRow* row = rowOf(*rows, window);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(int32Field(*row, kCGWindowLayer), c.layer);
    destroy(window);
  }

  WindowSpec background;
  background.type = "_NET_WM_WINDOW_TYPE_DESKTOP";
  background.bounds = root;
  const Window desktopWindow = create(background);
  const auto elements = onScreen();
  ASSERT_TRUE(elements);
  EXPECT_EQ(rowOf(*elements, desktopWindow), nullptr);
  const auto all = desktop_.windowList(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
  ASSERT_TRUE(all);
  ASSERT_NE(rowOf(*all, desktopWindow), nullptr);
  EXPECT_EQ(int32Field(*rowOf(*all, desktopWindow), kCGWindowLayer), x11::desktopWindowLevel);
}

TEST_F(LinuxWindowList, TopmostWindowAtAPointHonoursTheStackAndTheWindowBelow) {
  WindowSpec backSpec;
  backSpec.bounds = {100, 100, 400, 300};
  const Window back = create(backSpec);
  WindowSpec frontSpec;
  frontSpec.bounds = {300, 200, 400, 300};
  const Window front = create(frontSpec);

  const std::vector<Screen> screens = desktop_.screens();
  ASSERT_FALSE(screens.empty());
  const double top = screens.front().frame.maxY();
  auto toolkit = [top](double x, double y) { return Point{x, top - y}; };

  EXPECT_EQ(desktop_.windowNumberAt(toolkit(350, 250), 0), static_cast<int64_t>(front));
  EXPECT_EQ(desktop_.windowNumberAt(toolkit(350, 250), static_cast<int64_t>(front)),
            static_cast<int64_t>(back));
  EXPECT_EQ(desktop_.windowNumberAt(toolkit(150, 150), 0), static_cast<int64_t>(back));
  EXPECT_FALSE(ours(static_cast<unsigned long>(desktop_.windowNumberAt(toolkit(1500, 50), 0))));

  EXPECT_EQ(link::DesktopAccess::windowHit({350, 250}, desktop_), static_cast<uint32_t>(front));
  // Half-open: the right edge of the back window is outside it.
  EXPECT_EQ(link::DesktopAccess::windowHit({499, 150}, desktop_), static_cast<uint32_t>(back));
  EXPECT_FALSE(ours(link::DesktopAccess::windowHit({500, 150}, desktop_).value_or(0)));
}

// A click there would reach the window below, so the hit test finds that one.
TEST_F(LinuxWindowList, HitTestPassesThroughWindowsThatTakeNoInputThere) {
  WindowSpec backSpec;
  backSpec.bounds = {100, 100, 400, 300};
  const Window back = create(backSpec);
  WindowSpec glassSpec;
  glassSpec.overrideRedirect = true;
  glassSpec.type = "_NET_WM_WINDOW_TYPE_NORMAL";
  glassSpec.bounds = {150, 150, 100, 100};
  const Window glass = create(glassSpec);
  XShapeCombineRectangles(display_, glass, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  WindowSpec halfSpec;
  halfSpec.bounds = {300, 150, 100, 100};
  const Window half = create(halfSpec);
  XRectangle left{0, 0, 50, 100};
  XShapeCombineRectangles(display_, half, ShapeInput, 0, 0, &left, 1, ShapeSet, Unsorted);
  XSync(display_, False);

  EXPECT_EQ(link::DesktopAccess::windowHit({200, 200}, desktop_), static_cast<uint32_t>(back))
      << "no input shape at all";
  EXPECT_EQ(link::DesktopAccess::windowHit({320, 200}, desktop_), static_cast<uint32_t>(half));
  EXPECT_EQ(link::DesktopAccess::windowHit({370, 200}, desktop_), static_cast<uint32_t>(back))
      << "outside the input shape";
  // Still a window of the list, at the normal level, in front of the one below it.
  const auto rows = onScreen();
  ASSERT_TRUE(rows);
  ASSERT_NE(rowOf(*rows, glass), nullptr);
  EXPECT_EQ(int32Field(*rowOf(*rows, glass), kCGWindowLayer), x11::normalWindowLevel);
  // And it never counts as the frontmost application's window, having no focus to take.
  destroy(half);
  destroy(back);
  WindowSpec named = glassSpec;
  named.gtkApplicationId = "org.example.Glass";
  destroy(glass);
  create(named);
  const auto frontmost = desktop_.frontmostApplication();
  EXPECT_TRUE(!frontmost || frontmost->bundleIdentifier != "org.example.Glass");
}

TEST_F(LinuxWindowList, DisplaysDescribeTheScreen) {
  const platform::Rect root = rootBounds();
  const auto list = desktop_.activeDisplayList(8);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(desktop_.activeDisplayCount(), 1u);
  EXPECT_EQ(desktop_.displayBounds(list->front()), root);
  EXPECT_TRUE(desktop_.displayBounds(list->front() + 1).isNull());
  EXPECT_EQ(desktop_.screens(), (std::vector<Screen>{Screen{root}}));
}

TEST_F(LinuxWindowList, ApplicationIdentifiersFollowTheNamingRule) {
  WindowSpec gtk;
  gtk.wmClass = {{"text-editor", "Text-editor"}};
  gtk.gtkApplicationId = "org.example.TextEditor";
  const Window window = create(gtk);

  auto application = desktop_.application(::getpid());
  ASSERT_TRUE(application);
  EXPECT_EQ(application->bundleIdentifier, "org.example.TextEditor");
  EXPECT_EQ(application->localizedName, "Text-editor");
  ASSERT_TRUE(application->bundlePath);
  EXPECT_EQ(application->bundlePath->front(), '/');

  XDeleteProperty(display_, window, atom("_GTK_APPLICATION_ID"));
  XSync(display_, False);
  application = desktop_.application(::getpid());
  ASSERT_TRUE(application);
  EXPECT_EQ(application->bundleIdentifier, "Text-editor");

  EXPECT_FALSE(desktop_.application(0));
  EXPECT_FALSE(desktop_.application(-1));
}

TEST_F(LinuxWindowList, FrontmostApplicationIsTheOwnerOfTheFrontWindow) {
  // No window manager keeps _NET_ACTIVE_WINDOW here: the front window's owner counts.
  WindowSpec spec;
  spec.gtkApplicationId = "org.example.Front";
  create(spec);
  const auto frontmost = desktop_.frontmostApplication();
  ASSERT_TRUE(frontmost);
  EXPECT_EQ(frontmost->pid, ::getpid());
  EXPECT_EQ(frontmost->bundleIdentifier, "org.example.Front");
}

TEST_F(LinuxWindowList, RemoteWindowsNameNoLocalProcess) {
  WindowSpec spec;
  const Window window = create(spec);
  const std::string host = "another-host.example";
  XChangeProperty(display_, window, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(host.data()), static_cast<int>(host.size()));
  XSync(display_, False);
  const auto rows = onScreen();
  ASSERT_TRUE(rows);
  const WindowListRow* row = rowOf(*rows, window);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(field(*row, kCGWindowOwnerPID), nullptr);
}

TEST_F(LinuxWindowList, XErrorsOnVanishedWindowsDoNotEndTheProcess) {
  // A window that no longer exists: BadWindow comes back as an error event.
  const Window gone = create({});
  destroy(gone);
  const auto answered = x11::sharedDisplay().with([gone](const x11::Connection& connection) {
    XWindowAttributes attributes{};
    const Status status = XGetWindowAttributes(connection.display(), gone, &attributes);
    XMapWindow(connection.display(), gone);
    XSync(connection.display(), False);
    return status;
  });
  ASSERT_TRUE(answered);
  EXPECT_EQ(*answered, 0);
  EXPECT_TRUE(onScreen());
}

std::atomic<int> foreignErrors{0};
int countForeignError(Display*, XErrorEvent*) {
  foreignErrors.fetch_add(1);
  return 0;
}

// A toolkit that installs its own handler later (GTK's aborts on errors it did not trap)
// must neither see the desktop services' errors nor lose its own.
TEST_F(LinuxWindowList, LaterErrorHandlersSeeOnlyTheirOwnConnectionsErrors) {
  ASSERT_TRUE(onScreen());
  const XErrorHandler before = XSetErrorHandler(countForeignError);
  foreignErrors.store(0);
  const Window gone = create({});
  destroy(gone);

  const auto answered = x11::sharedDisplay().with([gone](const x11::Connection& connection) {
    XMapWindow(connection.display(), gone);
    XSync(connection.display(), False);
    return true;
  });
  ASSERT_TRUE(answered);
  EXPECT_EQ(foreignErrors.load(), 0);

  XMapWindow(display_, gone);
  XSync(display_, False);
  EXPECT_EQ(foreignErrors.load(), 1);
  XSetErrorHandler(before);
}

}  // namespace
}  // namespace velm::platform
