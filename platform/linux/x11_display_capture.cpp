#include "platform/linux/x11_display_capture.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

#include "platform/linux/x11_display.hpp"

namespace velm::platform {
namespace {

class X11DisplayCapture final : public DisplayCapture {
 public:
  X11DisplayCapture(Desktop desktop, const PermissionProbes& probes, const Images& images)
      : desktop_(desktop), probes_(probes), images_(images) {}

  bool mayCapture() const override { return probes_.mayCaptureScreen(); }

  std::optional<DisplayContent> content() override {
    DisplayContent content;
    const auto count = desktop_.displays.activeDisplayCount();
    if (!count) return std::nullopt;
    const auto list = desktop_.displays.activeDisplayList(*count);
    if (!list) return std::nullopt;
    for (DisplayID id : *list) content.displays.push_back({id, desktop_.displays.displayBounds(id), 1});
    const auto rows = desktop_.windowServer.windowList(kCGWindowListOptionOnScreenOnly, kCGNullWindowID);
    if (!rows) return std::nullopt;
    for (const WindowListRow& row : *rows) {
      const auto pid = int32Field(row, kCGWindowOwnerPID);
      if (!pid) continue;
      if (std::any_of(content.applications.begin(), content.applications.end(),
                      [&](const CaptureApplication& a) { return a.processID == *pid; })) {
        continue;
      }
      const auto app = desktop_.applications.application(*pid);
      content.applications.push_back({*pid, app ? app->bundleIdentifier : std::nullopt});
    }
    return content;
  }

  std::optional<Image> capture(const CaptureDisplay& display, const std::vector<int32_t>& excluded,
                               const Rect& source, int width, int height) override {
    std::lock_guard hold(lock_);
    if (!open()) return std::nullopt;
    Display* x = connection_->display();
    const Window root = connection_->root();
    // Root coordinates of the area, in whole pixels.
    const int left = int(std::floor(display.bounds.minX() + source.minX()));
    const int top = int(std::floor(display.bounds.minY() + source.minY()));
    const int w = std::max(1, int(std::ceil(source.width)));
    const int h = std::max(1, int(std::ceil(source.height)));

    std::vector<uint8_t> canvas(size_t(w) * h * 4, 0);
    Window rootReturn = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, root, &rootReturn, &parent, &children, &count)) return std::nullopt;
    for (unsigned int i = 0; i < count; ++i) {  // bottom to top
      const Window window = children[i];
      XWindowAttributes a;
      if (!XGetWindowAttributes(x, window, &a) || a.map_state != IsViewable || a.c_class != InputOutput) continue;
      const auto pid = x11::cardinal(*connection_, window, connection_->atoms().netWmPid, XA_CARDINAL);
      if (pid && std::find(excluded.begin(), excluded.end(), int32_t(*pid)) != excluded.end()) continue;
      // The window with its border, in root coordinates, met with the area.
      const int wx = a.x, wy = a.y, ww = a.width + 2 * a.border_width, wh = a.height + 2 * a.border_width;
      const int x0 = std::max(left, wx), y0 = std::max(top, wy);
      const int x1 = std::min(left + w, wx + ww), y1 = std::min(top + h, wy + wh);
      if (x1 <= x0 || y1 <= y0) continue;
      const Pixmap pixmap = XCompositeNameWindowPixmap(x, window);
      if (!pixmap) continue;
      XImage* image = XGetImage(x, pixmap, x0 - wx, y0 - wy, unsigned(x1 - x0), unsigned(y1 - y0), AllPlanes, ZPixmap);
      if (image && image->bits_per_pixel == 32) {
        for (int row = 0; row < y1 - y0; ++row) {
          const uint8_t* from = reinterpret_cast<const uint8_t*>(image->data) + size_t(row) * image->bytes_per_line;
          uint8_t* to = canvas.data() + (size_t(y0 - top + row) * w + size_t(x0 - left)) * 4;
          std::copy(from, from + size_t(x1 - x0) * 4, to);
        }
      }
      if (image) XDestroyImage(image);
      XFreePixmap(x, pixmap);
    }
    if (children) XFree(children);

    Image picture;
    picture.width = w;
    picture.height = h;
    picture.bytesPerRow = size_t(w) * 4;
    picture.format = PixelFormat::bgrx8;
    picture.data = std::make_shared<const std::vector<uint8_t>>(std::move(canvas));
    if (w == width && h == height) return picture;
    return images_.scaled(picture, width, height);
  }

 private:
  bool open() {
    if (connection_ && !connection_->dead()) return composite_;
    connection_ = x11::openDisplay();
    if (!connection_) return false;
    int event = 0, error = 0, major = 0, minor = 2;
    composite_ = XCompositeQueryExtension(connection_->display(), &event, &error) &&
                 XCompositeQueryVersion(connection_->display(), &major, &minor) && (major > 0 || minor >= 2);
    if (!composite_) return false;
    XCompositeRedirectSubwindows(connection_->display(), connection_->root(), CompositeRedirectAutomatic);
    XSync(connection_->display(), False);
    // The windows repaint into their new pixmaps once they are redirected.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return true;
  }

  Desktop desktop_;
  const PermissionProbes& probes_;
  const Images& images_;
  std::mutex lock_;
  std::unique_ptr<x11::Connection> connection_;
  bool composite_ = false;
};

}  // namespace

std::unique_ptr<DisplayCapture> makeX11DisplayCapture(Desktop desktop, const PermissionProbes& probes,
                                                      const Images& images) {
  return std::make_unique<X11DisplayCapture>(desktop, probes, images);
}

}  // namespace velm::platform
