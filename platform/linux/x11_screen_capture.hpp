// The screen-capture service on an X11 display.
//   - shareable windows: the top-level windows of the stacking order, front to back, as the
//     window list reads them (x11_windows.hpp): the application's window number, owner,
//     bounds, title and level; "on screen" means viewable and meeting a monitor.
//   - a window's pixels, by the first path the server offers: XComposite (the window's own
//     contents, wherever it is and whatever covers it; the window stays redirected, in the
//     server's automatic mode, once it was captured), else XShm of the root clipped to the
//     window (what the screen shows there), else XGetImage of the window itself. Opaque
//     32-bit pixels (bgrx8); parts outside the screen are black where the path cannot
//     see them. XComposite and the root are read through one shared-memory segment that
//     the service keeps for its next capture (as large as the largest capture so far),
//     through the X connection when the display cannot share memory with this process.
//   - a screenshot: the window's pixels scaled to the configured size.
//   - a stream: a poll of the window every minimum frame interval (1 s when none is set),
//     each poll one complete frame; it stops with SCStreamErrorNoCaptureSource when the
//     window goes away.
// Completions and stream callbacks run on the service's own serial queue; the service has
// an X connection of its own. Any thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "platform/screen_capture.hpp"

namespace velm::platform {

class X11ScreenCapture final : public ScreenCapture {
 public:
  enum class Path { composite, sharedMemory, getImage };

  // With `path`, every capture takes that path (the benches compare them); without, the
  // first the server offers.
  explicit X11ScreenCapture(std::optional<Path> path = std::nullopt);
  ~X11ScreenCapture() override;

  void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                           ContentCompletion completion) override;
  ContentFilter desktopIndependentWindow(const ShareableWindow& window) const override;
  void captureImage(const ContentFilter& filter, const StreamConfiguration& configuration,
                    ImageCompletion completion) override;
  std::shared_ptr<CaptureStream> makeStream(const ContentFilter& filter,
                                            const StreamConfiguration& configuration,
                                            std::weak_ptr<StreamOutput> delegate) override;

  // The paths this display offers, in the order of preference.
  [[nodiscard]] std::vector<Path> availablePaths() const;
  // The window's pixels now, at its own size; absent when the window is gone, not
  // viewable or the path fails. Blocks the caller for the grab.
  [[nodiscard]] std::optional<Image> grab(uint32_t window) const;

  class State;

 private:
  std::shared_ptr<State> state_;
};

// The process's one capture service, made on first use and never destroyed.
[[nodiscard]] ScreenCapture& linuxScreenCapture();

}  // namespace velm::platform
