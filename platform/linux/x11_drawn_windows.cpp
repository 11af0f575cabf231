#include "platform/linux/x11_drawn_windows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/cairo_canvas.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/linux/x11_windows.hpp"

namespace velm::platform {
namespace {

// How a window's pixels reach the screen on this display.
struct PixelSurface {
  bool compositing = false;  // a compositing manager blends 32-bit windows
  Visual* visual = nullptr;
  int depth = 0;
  Colormap colormap = None;
};

PixelSurface chooseSurface(const x11::Connection& connection) {
  Display* display = connection.display();
  const int screen = DefaultScreen(display);
  PixelSurface surface;
  const std::string selection = "_NET_WM_CM_S" + std::to_string(screen);
  const Atom manager = XInternAtom(display, selection.c_str(), False);
  XVisualInfo info{};
  if (XGetSelectionOwner(display, manager) != None && XMatchVisualInfo(display, screen, 32, TrueColor, &info)) {
    surface.compositing = true;
    surface.visual = info.visual;
    surface.depth = 32;
    surface.colormap = XCreateColormap(display, connection.root(), info.visual, AllocNone);
    return surface;
  }
  surface.visual = DefaultVisual(display, screen);
  surface.depth = DefaultDepth(display, screen);
  surface.colormap = DefaultColormap(display, screen);
  return surface;
}

double mainHeight(const x11::Connection& connection) {
  const std::vector<x11::Monitor> monitors = x11::monitors(connection);
  return monitors.empty() ? 0.0 : monitors.front().bounds.maxY();
}

// The 4 x 4 ordered-dither thresholds, as fractions in (0, 1).
double ditherThreshold(int x, int y) {
  static constexpr int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  return (bayer[y & 3][x & 3] + 0.5) / 16;
}

class X11DrawnWindow final : public DrawnWindow {
 public:
  X11DrawnWindow(std::shared_ptr<x11::Connection> connection, PixelSurface surface, Size size,
                 std::function<void(Canvas&)> draw)
      : connection_(std::move(connection)),
        surface_(surface),
        width_(std::max(1, static_cast<int>(std::lround(size.width)))),
        height_(std::max(1, static_cast<int>(std::lround(size.height)))),
        draw_(std::move(draw)) {
    Display* display = connection_->display();
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0;
    attributes.border_pixel = 0;
    attributes.colormap = surface_.colormap;
    window_ = XCreateWindow(display, connection_->root(), 0, 0, static_cast<unsigned>(width_),
                            static_cast<unsigned>(height_), 0, surface_.depth, InputOutput, surface_.visual,
                            CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWColormap, &attributes);
    if (window_ == None) return;
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    XChangeProperty(display, window_, connection_->atoms().netWmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
      XChangeProperty(display, window_, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(host), static_cast<int>(std::strlen(host)));
    }
    XClassHint hint{const_cast<char*>("velm-computer-use"), const_cast<char*>("velm-computer-use")};
    XSetClassHint(display, window_, &hint);
    // A normal window, not a pop-up menu: it sits at the normal level among the windows it
    // is stacked with.
    const Atom normal = connection_->atoms().netWmWindowTypeNormal;
    XChangeProperty(display, window_, connection_->atoms().netWmWindowType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&normal), 1);
    // No input shape: clicks, scrolls and hovering go to whatever lies below.
    XShapeCombineRectangles(display, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    render();
    XFlush(display);
  }

  ~X11DrawnWindow() override { close(); }

  std::optional<uint32_t> windowNumber() const override {
    if (window_ == None || closed_) return std::nullopt;
    return static_cast<uint32_t>(window_);
  }

  Rect frame() const override { return {origin_.x, origin_.y, double(width_), double(height_)}; }

  void setFrameOrigin(Point origin) override {
    origin_ = origin;
    if (!alive()) return;
    const double top = mainHeight(*connection_) - origin.y - height_;
    XMoveWindow(connection_->display(), window_, static_cast<int>(std::lround(origin.x)),
                static_cast<int>(std::lround(top)));
    // Done when this returns: whoever reads the stack next sees the window where it is.
    XSync(connection_->display(), False);
  }

  void setAlpha(double alpha) override {
    alpha = std::min(std::max(alpha, 0.0), 1.0);
    if (alpha == alpha_) return;
    alpha_ = alpha;
    if (!alive()) return;
    if (surface_.compositing) {
      const unsigned long opacity = static_cast<unsigned long>(std::lround(alpha * 0xFFFFFFFFu));
      XChangeProperty(connection_->display(), window_, connection_->atoms().netWmWindowOpacity, XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&opacity), 1);
    } else {
      reshape();
    }
    XFlush(connection_->display());
  }

  void order(WindowOrdering ordering, uint32_t relativeTo) override {
    if (!alive()) return;
    Display* display = connection_->display();
    if (ordering == WindowOrdering::out) {
      if (mapped_) XUnmapWindow(display, window_);
      mapped_ = false;
      XFlush(display);
      return;
    }
    if (!mapped_) {
      XMapWindow(display, window_);
      mapped_ = true;
    }
    if (const Window sibling = topLevel(relativeTo); sibling != None && sibling != window_) {
      XWindowChanges changes{};
      changes.sibling = sibling;
      changes.stack_mode = ordering == WindowOrdering::above ? Above : Below;
      XConfigureWindow(display, window_, CWSibling | CWStackMode, &changes);
    }
    XSync(display, False);
  }

  bool isVisible() const override { return mapped_ && !closed_; }

  void setNeedsDisplay() override {
    if (!alive()) return;
    render();
    XFlush(connection_->display());
  }

  void close() override {
    if (closed_) return;
    closed_ = true;
    if (image_) cairo_surface_destroy(image_);
    image_ = nullptr;
    if (window_ != None && !connection_->dead()) {
      XDestroyWindow(connection_->display(), window_);
      XFlush(connection_->display());
    }
  }

 private:
  bool alive() const { return window_ != None && !closed_ && !connection_->dead(); }

  // The root's child that holds `window` (itself, or its window manager's frame).
  Window topLevel(uint32_t window) {
    if (window == cachedWindow_) return cachedTopLevel_;
    Display* display = connection_->display();
    Window current = window;
    for (int depth = 0; depth < 16; ++depth) {
      Window root = None;
      Window parent = None;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display, current, &root, &parent, &children, &count)) return None;
      if (children) XFree(children);
      if (parent == root || parent == None) {
        cachedWindow_ = window;
        cachedTopLevel_ = current;
        return current;
      }
      current = parent;
    }
    return None;
  }

  void render() {
    if (image_) cairo_surface_destroy(image_);
    image_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_);
    cairo_t* cr = cairo_create(image_);
    CairoCanvas canvas(cr, width_, height_);
    if (draw_) draw_(canvas);
    cairo_destroy(cr);
    cairo_surface_flush(image_);
    upload();
    reshape();
  }

  // Makes the image the window's background, which the server repaints from by itself.
  void upload() {
    Display* display = connection_->display();
    const Pixmap pixmap = XCreatePixmap(display, window_, static_cast<unsigned>(width_),
                                        static_cast<unsigned>(height_), static_cast<unsigned>(surface_.depth));
    cairo_surface_t* target = cairo_xlib_surface_create(display, pixmap, surface_.visual, width_, height_);
    cairo_t* cr = cairo_create(target);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (surface_.compositing) {
      cairo_set_source_surface(cr, image_, 0, 0);
      cairo_paint(cr);
    } else {
      // Without blending, a pixel shows its own colour, not its colour darkened by alpha.
      cairo_surface_t* opaque = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
      const unsigned char* from = cairo_image_surface_get_data(image_);
      unsigned char* to = cairo_image_surface_get_data(opaque);
      const int fromStride = cairo_image_surface_get_stride(image_);
      const int toStride = cairo_image_surface_get_stride(opaque);
      for (int y = 0; y < height_; ++y) {
        const auto* in = reinterpret_cast<const uint32_t*>(from + y * fromStride);
        auto* out = reinterpret_cast<uint32_t*>(to + y * toStride);
        for (int x = 0; x < width_; ++x) {
          const uint32_t p = in[x];
          const uint32_t a = p >> 24;
          if (a == 0) {
            out[x] = 0;
            continue;
          }
          const auto channel = [&](int shift) { return std::min<uint32_t>(((p >> shift) & 0xFF) * 255 / a, 255); };
          out[x] = (channel(16) << 16) | (channel(8) << 8) | channel(0);
        }
      }
      cairo_surface_mark_dirty(opaque);
      cairo_set_source_surface(cr, opaque, 0, 0);
      cairo_paint(cr);
      cairo_surface_destroy(opaque);
    }
    cairo_destroy(cr);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
    XSetWindowBackgroundPixmap(display, window_, pixmap);
    XFreePixmap(display, pixmap);
    XClearWindow(display, window_);
  }

  // The window's shape: the pixels it draws, stippled by translucency without a compositor.
  void reshape() {
    const unsigned char* data = cairo_image_surface_get_data(image_);
    const int stride = cairo_image_surface_get_stride(image_);
    const int bytesPerLine = (width_ + 7) / 8;
    std::vector<char> bits(static_cast<size_t>(bytesPerLine) * static_cast<size_t>(height_), 0);
    for (int y = 0; y < height_; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + y * stride);
      for (int x = 0; x < width_; ++x) {
        const double alpha = (row[x] >> 24) / 255.0;
        const bool shown = surface_.compositing ? alpha > 0 : alpha * alpha_ > ditherThreshold(x, y);
        if (shown) bits[static_cast<size_t>(y * bytesPerLine + x / 8)] |= static_cast<char>(1 << (x % 8));
      }
    }
    Display* display = connection_->display();
    const Pixmap mask = XCreateBitmapFromData(display, window_, bits.data(), static_cast<unsigned>(width_),
                                              static_cast<unsigned>(height_));
    XShapeCombineMask(display, window_, ShapeBounding, 0, 0, mask, ShapeSet);
    XFreePixmap(display, mask);
  }

  std::shared_ptr<x11::Connection> connection_;
  PixelSurface surface_;
  int width_;
  int height_;
  std::function<void(Canvas&)> draw_;
  Window window_ = None;
  Point origin_;
  double alpha_ = 1;
  bool mapped_ = false;
  bool closed_ = false;
  cairo_surface_t* image_ = nullptr;
  uint32_t cachedWindow_ = 0;
  Window cachedTopLevel_ = None;
};

}  // namespace

struct X11DrawnWindows::Surface {
  PixelSurface chosen;
};

X11DrawnWindows::X11DrawnWindows() : connection_(x11::openDisplay()) {}

X11DrawnWindows::~X11DrawnWindows() = default;

std::unique_ptr<DrawnWindow> X11DrawnWindows::makePanel(Size size, std::function<void(Canvas&)> draw) {
  if (!connection_ || connection_->dead()) return nullptr;
  if (!surface_) surface_ = std::make_unique<Surface>(Surface{chooseSurface(*connection_)});
  auto window = std::make_unique<X11DrawnWindow>(connection_, surface_->chosen, size, std::move(draw));
  if (!window->windowNumber()) return nullptr;
  return window;
}

double X11DrawnWindows::mainDisplayHeight() const {
  if (!connection_ || connection_->dead()) return 0;
  return mainHeight(*connection_);
}

}  // namespace velm::platform
