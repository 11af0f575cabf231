#include "platform/linux/x11_screen_capture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <utility>

#include "platform/linux/x11_display.hpp"
#include "platform/linux/x11_windows.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::platform {
namespace {

using x11::Connection;

// How long a window newly redirected gets to draw itself into its pixmap.
constexpr auto firstDrawing = std::chrono::milliseconds(150);

struct Geometry {
  Window frame = 0;  // the root's child that holds the window
  Rect onRoot;       // the window in root coordinates, border included
  int offsetX = 0;   // the window's outer corner within the frame's pixmap
  int offsetY = 0;
  int width = 0;
  int height = 0;
  int depth = 0;
  int frameDepth = 0;  // of the frame's pixmap
};

// Where the window is and how large, absent when it is gone or not viewable.
std::optional<Geometry> geometryOf(const Connection& connection, Window window) {
  Display* display = connection.display();
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display, window, &attributes) == 0) return std::nullopt;
  if (attributes.map_state != IsViewable || attributes.c_class == InputOnly) return std::nullopt;
  Geometry geometry;
  const int border = attributes.border_width;
  geometry.width = attributes.width + 2 * border;
  geometry.height = attributes.height + 2 * border;
  geometry.depth = attributes.depth;
  int rootX = 0;
  int rootY = 0;
  Window child = 0;
  if (XTranslateCoordinates(display, window, connection.root(), 0, 0, &rootX, &rootY, &child) == 0) {
    return std::nullopt;
  }
  geometry.onRoot = Rect{static_cast<double>(rootX - border), static_cast<double>(rootY - border),
                         static_cast<double>(geometry.width), static_cast<double>(geometry.height)};
  // Up to the root's child: a window manager's frame, or the window itself.
  Window at = window;
  for (int depth = 0; depth < 32; ++depth) {
    Window root = 0;
    Window parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, at, &root, &parent, &list, &count) == 0) return std::nullopt;
    if (list != nullptr) XFree(list);
    if (parent == root || parent == 0) break;
    at = parent;
  }
  geometry.frame = at;
  geometry.frameDepth = attributes.depth;
  if (at != window) {
    // A manager's frame holds the window: the picture is of the window with its
    // decorations, as the window list bounds it.
    XWindowAttributes frame{};
    if (XGetWindowAttributes(display, at, &frame) == 0) return std::nullopt;
    const std::optional<Rect> framed =
        x11::framedBounds(connection, window, at, x11::keepsFrameExtents(connection));
    if (!framed || framed->isEmpty()) return std::nullopt;
    geometry.frameDepth = frame.depth;
    geometry.onRoot = *framed;
    geometry.width = static_cast<int>(framed->width);
    geometry.height = static_cast<int>(framed->height);
    // The frame's pixmap starts at its outer corner, its border included.
    geometry.offsetX = static_cast<int>(framed->x) - frame.x;
    geometry.offsetY = static_cast<int>(framed->y) - frame.y;
  }
  return geometry;
}

// An XImage of 32-bit pixels as an opaque image, placed at (atX, atY) of a black image of
// the window's size; other formats pixel by pixel. The fourth byte of bgrx8 means
// nothing, so 32-bit rows are copied as they are.
Image imageOf(XImage* image, int width, int height, int atX = 0, int atY = 0) {
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  const size_t size = rowBytes * static_cast<size_t>(height);
  // An image of a pixmap carries no colour masks (a pixmap has no visual): its pixels are
  // the window's, in the screen's 8-bit-per-channel layout.
  const bool unmasked = image->red_mask == 0 && image->green_mask == 0 && image->blue_mask == 0;
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                      (unmasked || (image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                                    image->blue_mask == 0xff));
  Image result;
  result.width = width;
  result.height = height;
  result.bytesPerRow = rowBytes;
  result.format = PixelFormat::bgrx8;
  if (direct && atX == 0 && atY == 0 && image->width == width && image->height == height &&
      static_cast<size_t>(image->bytes_per_line) == rowBytes) {
    // The whole window in the image's own rows: one copy, without clearing first.
    const auto* first = reinterpret_cast<const uint8_t*>(image->data);
    result.data = std::make_shared<const std::vector<uint8_t>>(first, first + size);
    return result;
  }
  auto bytes = std::make_shared<std::vector<uint8_t>>(size);
  const int columns = std::min(image->width, width - atX);
  for (int y = 0; y < image->height && atY + y < height && columns > 0; ++y) {
    uint8_t* row = bytes->data() + static_cast<size_t>(atY + y) * rowBytes + static_cast<size_t>(atX) * 4;
    if (direct) {
      std::memcpy(row, image->data + static_cast<size_t>(y) * image->bytes_per_line,
                  static_cast<size_t>(columns) * 4);
      continue;
    }
    for (int x = 0; x < columns; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      auto channel = [pixel](unsigned long mask) -> uint8_t {
        if (mask == 0) return 0;
        int shift = 0;
        while (((mask >> shift) & 1u) == 0) ++shift;
        const unsigned long top = mask >> shift;
        return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / top);
      };
      row[x * 4 + 0] = channel(image->blue_mask);
      row[x * 4 + 1] = channel(image->green_mask);
      row[x * 4 + 2] = channel(image->red_mask);
      row[x * 4 + 3] = 0xff;
    }
  }
  result.data = std::move(bytes);
  return result;
}

bool hasComposite(Display* display) {
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 2;
  if (XCompositeQueryExtension(display, &event, &error) == 0) return false;
  // Naming a window's pixmap came with 0.2.
  if (XCompositeQueryVersion(display, &major, &minor) == 0) return false;
  return major > 0 || minor >= 2;
}

}  // namespace

class X11ScreenCapture::State {
 public:
  explicit State(std::optional<Path> path)
      : forced_(path), queue_(Queue::serial("velm.computer-use.capture-x11")) {}

  ~State() {
    MutexLock lock(mutex_);
    releaseSegment();
    connection_.reset();
  }

  std::shared_ptr<Queue> queue() const { return queue_; }

  std::vector<Path> available() EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    std::vector<Path> paths;
    const Connection* connection = open();
    if (connection == nullptr) return paths;
    if (hasComposite(connection->display())) paths.push_back(Path::composite);
    if (XShmQueryExtension(connection->display()) != 0) paths.push_back(Path::sharedMemory);
    paths.push_back(Path::getImage);
    return paths;
  }

  std::optional<Image> grab(uint32_t window) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    const Connection* connection = open();
    if (connection == nullptr) return std::nullopt;
    const auto geometry = geometryOf(*connection, window);
    if (!geometry) return std::nullopt;
    Path path = Path::getImage;
    if (forced_) {
      path = *forced_;
    } else if (hasComposite(connection->display())) {
      path = Path::composite;
    } else if (XShmQueryExtension(connection->display()) != 0) {
      path = Path::sharedMemory;
    }
    switch (path) {
      case Path::composite: return composite(*connection, window, *geometry);
      case Path::sharedMemory: return sharedMemory(*connection, *geometry);
      case Path::getImage: return getImage(*connection, window, *geometry);
    }
    return std::nullopt;
  }

  std::optional<ShareableContent> content(bool excludeDesktop, bool onScreenOnly) {
    return x11::sharedDisplay().with([&](const Connection& connection) {
      ShareableContent content;
      const auto monitors = x11::monitors(connection);
      for (const x11::TopLevel& top :
           x11::topLevels(connection, onScreenOnly, monitors, x11::screenSaver(connection))) {
        const int32_t level = x11::windowLevel(top.traits);
        if (excludeDesktop && level == x11::desktopWindowLevel) continue;
        const bool onScreen =
            top.viewable && std::any_of(monitors.begin(), monitors.end(), [&](const x11::Monitor& m) {
              return m.bounds.intersects(top.bounds);
            });
        if (onScreenOnly && !onScreen) continue;
        content.windows.push_back(ShareableWindow{static_cast<uint32_t>(top.client), top.pid, onScreen,
                                                  top.bounds, top.title, level});
      }
      return content;
    });
  }

 private:
  const Connection* open() REQUIRES(mutex_) {
    if (!connection_ || connection_->dead()) {
      // The server let go of the old connection's segment with the connection.
      if (segment_) shmdt(segment_->info.shmaddr);
      segment_.reset();
      sharedMemoryRefused_ = false;
      connection_ = x11::openDisplay();
      redirected_.clear();
    }
    return connection_.get();
  }

  // A segment of at least `bytes` that the server has attached, kept for the next capture
  // (a new 6 MB segment per capture costs as much as the copy it saves); null when the
  // display cannot share memory with this process.
  XShmSegmentInfo* segmentOf(const Connection& connection, size_t bytes) REQUIRES(mutex_) {
    if (segment_ && segment_->bytes >= bytes) return &segment_->info;
    releaseSegment();
    Display* display = connection.display();
    if (sharedMemoryRefused_ || XShmQueryExtension(display) == 0) return nullptr;
    XShmSegmentInfo info{};
    info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info.shmid < 0) return nullptr;
    info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    info.readOnly = False;
    bool attached = info.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display, &info) != 0;
    if (attached) XSync(display, False);
    // Removed now, the segment goes once both sides have detached, even when this process
    // dies first.
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (!attached) {
      if (info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info.shmaddr);
      return nullptr;
    }
    segment_ = Segment{info, bytes};
    // The attach fails silently (another IPC namespace, a remote server): a one-pixel
    // read tells. Refused once, this connection stays on XGetImage.
    XImage* probe = XShmCreateImage(display, DefaultVisual(display, DefaultScreen(display)),
                                    static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display))),
                                    ZPixmap, info.shmaddr, &segment_->info, 1, 1);
    const bool works = probe != nullptr && XShmGetImage(display, connection.root(), probe, 0, 0, AllPlanes) != 0;
    if (probe != nullptr) {
      probe->data = nullptr;
      XDestroyImage(probe);
    }
    if (!works) {
      releaseSegment();
      sharedMemoryRefused_ = true;
      return nullptr;
    }
    return &segment_->info;
  }

  void releaseSegment() REQUIRES(mutex_) {
    if (!segment_) return;
    if (connection_ && !connection_->dead()) {
      XShmDetach(connection_->display(), &segment_->info);
      XFlush(connection_->display());
    }
    shmdt(segment_->info.shmaddr);
    segment_.reset();
  }

  // `width` x `height` pixels of `drawable` (of `depth`) from (x, y), through the shared
  // segment, placed at (atX, atY) of an image of `imageWidth` x `imageHeight`. Absent when
  // memory cannot be shared, the depth is not one of 32-bit pixels or the read fails.
  std::optional<Image> sharedGrab(const Connection& connection, Drawable drawable, int depth, int x, int y,
                                  int width, int height, int imageWidth, int imageHeight, int atX = 0,
                                  int atY = 0) REQUIRES(mutex_) {
    if (depth != 24 && depth != 32) return std::nullopt;
    Display* display = connection.display();
    XShmSegmentInfo placeholder{};
    XImage* image = XShmCreateImage(display, DefaultVisual(display, DefaultScreen(display)),
                                    static_cast<unsigned>(depth), ZPixmap, nullptr, &placeholder,
                                    static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (image == nullptr) return std::nullopt;
    std::optional<Image> result;
    XShmSegmentInfo* segment =
        image->bits_per_pixel == 32
            ? segmentOf(connection, static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height))
            : nullptr;
    if (segment != nullptr) {
      image->obdata = reinterpret_cast<char*>(segment);
      image->data = segment->shmaddr;
      if (XShmGetImage(display, drawable, image, x, y, AllPlanes) != 0) {
        result = imageOf(image, imageWidth, imageHeight, atX, atY);
      }
    }
    image->data = nullptr;
    XDestroyImage(image);
    return result;
  }

  std::optional<Image> composite(const Connection& connection, Window window,
                                 const Geometry& geometry) REQUIRES(mutex_) {
    Display* display = connection.display();
    if (!hasComposite(display)) return std::nullopt;
    if (!redirected_.contains(geometry.frame)) {
      // Automatic redirection keeps the window on screen as before and its contents in a
      // pixmap of its own from now on. The new pixmap starts empty: the window is asked to
      // draw itself again (an exposure of all of it) and given a moment to do so.
      XCompositeRedirectWindow(display, geometry.frame, CompositeRedirectAutomatic);
      XClearArea(display, window, 0, 0, 0, 0, True);
      XSync(display, False);
      redirected_.insert(geometry.frame);
      std::this_thread::sleep_for(firstDrawing);
    }
    const Pixmap pixmap = XCompositeNameWindowPixmap(display, geometry.frame);
    // Through shared memory the pixels skip the socket: several times faster for a
    // large window than XGetImage, which stays for displays that cannot share memory.
    std::optional<Image> result =
        sharedGrab(connection, pixmap, geometry.frameDepth, geometry.offsetX, geometry.offsetY,
                   geometry.width, geometry.height, geometry.width, geometry.height);
    if (!result) {
      XImage* image = XGetImage(display, pixmap, geometry.offsetX, geometry.offsetY,
                                static_cast<unsigned>(geometry.width),
                                static_cast<unsigned>(geometry.height), AllPlanes, ZPixmap);
      if (image != nullptr) {
        result = imageOf(image, geometry.width, geometry.height);
        XDestroyImage(image);
      }
    }
    XFreePixmap(display, pixmap);
    return result;
  }

  // The root's pixels under the window, clipped to the root.
  std::optional<Image> sharedMemory(const Connection& connection, const Geometry& geometry)
      REQUIRES(mutex_) {
    Display* display = connection.display();
    if (XShmQueryExtension(display) == 0) return std::nullopt;
    const auto clip = visiblePart(connection, geometry);
    if (!clip) return Image::filled(geometry.width, geometry.height, 0xff000000u);
    return sharedGrab(connection, connection.root(), DefaultDepth(display, DefaultScreen(display)), clip->x,
                      clip->y, clip->width, clip->height, geometry.width, geometry.height,
                      clip->x - static_cast<int>(geometry.onRoot.x), clip->y - static_cast<int>(geometry.onRoot.y));
  }

  std::optional<Image> getImage(const Connection& connection, Window window, const Geometry& geometry)
      REQUIRES(mutex_) {
    // XGetImage of a window must stay inside the part of it that is on the root.
    const auto clip = visiblePart(connection, geometry);
    if (!clip) return Image::filled(geometry.width, geometry.height, 0xff000000u);
    const int fromX = clip->x - static_cast<int>(geometry.onRoot.x);
    const int fromY = clip->y - static_cast<int>(geometry.onRoot.y);
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(connection.display(), window, &attributes) == 0) return std::nullopt;
    // Window coordinates start inside the border.
    XImage* image = XGetImage(connection.display(), window, fromX - attributes.border_width,
                              fromY - attributes.border_width, static_cast<unsigned>(clip->width),
                              static_cast<unsigned>(clip->height), AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    Image result = imageOf(image, geometry.width, geometry.height, fromX, fromY);
    XDestroyImage(image);
    return result;
  }

  struct Clip {
    int x, y, width, height;
  };
  static std::optional<Clip> visiblePart(const Connection& connection, const Geometry& geometry) {
    XWindowAttributes root{};
    if (XGetWindowAttributes(connection.display(), connection.root(), &root) == 0) return std::nullopt;
    const int left = std::max(0, static_cast<int>(geometry.onRoot.x));
    const int top = std::max(0, static_cast<int>(geometry.onRoot.y));
    const int right = std::min(root.width, static_cast<int>(geometry.onRoot.x) + geometry.width);
    const int bottom = std::min(root.height, static_cast<int>(geometry.onRoot.y) + geometry.height);
    if (right <= left || bottom <= top) return std::nullopt;
    return Clip{left, top, right - left, bottom - top};
  }

  const std::optional<Path> forced_;
  const std::shared_ptr<Queue> queue_;
  Mutex mutex_;
  std::unique_ptr<Connection> connection_ GUARDED_BY(mutex_);
  std::set<Window> redirected_ GUARDED_BY(mutex_);
  struct Segment {
    XShmSegmentInfo info;
    size_t bytes;
  };
  std::optional<Segment> segment_ GUARDED_BY(mutex_);
  bool sharedMemoryRefused_ GUARDED_BY(mutex_) = false;
};

namespace {

CaptureError noCaptureSource() {
  return CaptureError{std::string(SCStreamErrorDomain), SCStreamErrorNoCaptureSource};
}

std::optional<Image> sized(std::optional<Image> image, const StreamConfiguration& configuration) {
  if (!image || configuration.width <= 0 || configuration.height <= 0) return image;
  if (image->width == configuration.width && image->height == configuration.height) return image;
  return scaleImage(*image, configuration.width, configuration.height);
}

class PollingStream final : public CaptureStream,
                            public std::enable_shared_from_this<PollingStream> {
 public:
  PollingStream(std::shared_ptr<X11ScreenCapture::State> state, ContentFilter filter, StreamConfiguration configuration,
                std::weak_ptr<StreamOutput> delegate)
      : state_(std::move(state)),
        filter_(std::move(filter)),
        configuration_(configuration),
        delegate_(std::move(delegate)) {}

  std::optional<CaptureError> addStreamOutput(std::shared_ptr<StreamOutput> output,
                                              StreamOutputType type,
                                              std::shared_ptr<Queue> queue) override {
    if (type != StreamOutputType::screen || !output || !queue) {
      return CaptureError{std::string(SCStreamErrorDomain), SCStreamErrorFailedToStart};
    }
    MutexLock lock(mutex_);
    outputs_.push_back({std::move(output), std::move(queue)});
    return std::nullopt;
  }

  void startCapture(std::function<void(std::optional<CaptureError>)> completion) override {
    auto self = shared_from_this();
    state_->queue()->async([self, completion = std::move(completion)] {
      {
        MutexLock lock(self->mutex_);
        if (self->running_ || self->stopped_) {
          if (completion) {
            completion(CaptureError{std::string(SCStreamErrorDomain), SCStreamErrorFailedToStart});
          }
          return;
        }
      }
      if (!self->state_->grab(self->filter_.window.windowID)) {
        if (completion) completion(noCaptureSource());
        return;
      }
      const double seconds = self->configuration_.minimumFrameInterval > 0
                                 ? self->configuration_.minimumFrameInterval
                                 : 1.0;
      const auto interval = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds));
      {
        MutexLock lock(self->mutex_);
        self->running_ = true;
        // The poll holds the stream alive until it stops.
        self->timer_ = systemTimers().schedule(*self->state_->queue(), systemTimers().now(), interval,
                                               std::chrono::milliseconds(10), [self] { self->poll(); });
      }
      if (completion) completion(std::nullopt);
    });
  }

  void stopCapture(std::function<void(std::optional<CaptureError>)> completion) override {
    std::shared_ptr<Timer> timer;
    {
      MutexLock lock(mutex_);
      stopped_ = true;
      running_ = false;
      timer = std::move(timer_);
    }
    if (timer) timer->cancel();
    state_->queue()->async([completion = std::move(completion)] {
      if (completion) completion(std::nullopt);
    });
  }

 private:
  struct Output {
    std::shared_ptr<StreamOutput> output;
    std::shared_ptr<Queue> queue;
  };

  void poll() {
    std::vector<Output> outputs;
    {
      MutexLock lock(mutex_);
      if (!running_) return;
      outputs = outputs_;
    }
    auto image = sized(state_->grab(filter_.window.windowID), configuration_);
    if (!image) {
      std::shared_ptr<Timer> timer;
      {
        MutexLock lock(mutex_);
        if (!running_) return;
        running_ = false;
        stopped_ = true;
        timer = std::move(timer_);
      }
      // Called from the timer's own handler: cancelling it does not wait for itself.
      if (timer) timer->cancel();
      if (auto delegate = delegate_.lock()) delegate->didStopWithError(noCaptureSource());
      return;
    }
    const SampleBuffer sample = SampleBuffer::frame(std::move(*image));
    for (const Output& output : outputs) {
      output.queue->async([target = output.output, sample] {
        target->didOutputSampleBuffer(sample, StreamOutputType::screen);
      });
    }
  }

  const std::shared_ptr<X11ScreenCapture::State> state_;
  const ContentFilter filter_;
  const StreamConfiguration configuration_;
  const std::weak_ptr<StreamOutput> delegate_;
  Mutex mutex_;
  std::vector<Output> outputs_ GUARDED_BY(mutex_);
  std::shared_ptr<Timer> timer_ GUARDED_BY(mutex_);
  bool running_ GUARDED_BY(mutex_) = false;
  bool stopped_ GUARDED_BY(mutex_) = false;
};

}  // namespace

X11ScreenCapture::X11ScreenCapture(std::optional<Path> path)
    : state_(std::make_shared<State>(path)) {}

X11ScreenCapture::~X11ScreenCapture() = default;

std::vector<X11ScreenCapture::Path> X11ScreenCapture::availablePaths() const {
  return state_->available();
}

std::optional<Image> X11ScreenCapture::grab(uint32_t window) const { return state_->grab(window); }

void X11ScreenCapture::getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                           ContentCompletion completion) {
  state_->queue()->async([state = state_, excludeDesktopWindows, onScreenWindowsOnly,
                          completion = std::move(completion)] {
    auto content = state->content(excludeDesktopWindows, onScreenWindowsOnly);
    if (!content) {
      completion(std::nullopt, CaptureError{std::string(SCStreamErrorDomain), SCStreamErrorFailedToStart});
      return;
    }
    completion(std::move(*content), std::nullopt);
  });
}

ContentFilter X11ScreenCapture::desktopIndependentWindow(const ShareableWindow& window) const {
  return ContentFilter{window, Rect{0, 0, window.frame.width, window.frame.height}, 1.0};
}

void X11ScreenCapture::captureImage(const ContentFilter& filter,
                                    const StreamConfiguration& configuration,
                                    ImageCompletion completion) {
  state_->queue()->async([state = state_, window = filter.window.windowID, configuration,
                          completion = std::move(completion)] {
    auto image = sized(state->grab(window), configuration);
    if (!image) {
      completion(std::nullopt, noCaptureSource());
      return;
    }
    completion(std::move(*image), std::nullopt);
  });
}

std::shared_ptr<CaptureStream> X11ScreenCapture::makeStream(const ContentFilter& filter,
                                                            const StreamConfiguration& configuration,
                                                            std::weak_ptr<StreamOutput> delegate) {
  return std::make_shared<PollingStream>(state_, filter, configuration, std::move(delegate));
}

ScreenCapture& linuxScreenCapture() {
  static X11ScreenCapture* const service = new X11ScreenCapture;
  return *service;
}

}  // namespace velm::platform
