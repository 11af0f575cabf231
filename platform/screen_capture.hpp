// The screen-capture service: the windows it can share, content filters for one window,
// one-shot screenshots of a filter and live streams of one. Like the system service it
// stands for, it answers asynchronously on threads of its own and never blocks a caller:
// the window worker bridges its answers with a semaphore and owns every deadline and retry.
//
// Implementations: platform/linux (the X11 stacking order's windows; a window's pixels
// through XComposite or XGetImage, scaled to the asked size; a stream is a poll of the
// window at the configured frame interval that ends when the window goes away) and
// tests/sim (a scripted service).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch.hpp"
#include "platform/geometry.hpp"
#include "platform/images.hpp"
#include "platform/window_server.hpp"

namespace velm::platform {

// An error the service reports: a domain and a code within it.
struct CaptureError {
  std::string domain;
  int64_t code = 0;
  friend bool operator==(const CaptureError&, const CaptureError&) = default;
};

inline constexpr std::string_view SCStreamErrorDomain =
    "com.apple.ScreenCaptureKit.SCStreamErrorDomain";
// Codes of SCStreamErrorDomain that this program tells apart or reports.
enum SCStreamErrorCode : int64_t {
  SCStreamErrorFailedToStart = -3802,
  SCStreamErrorInternalError = -3811,
  // The captured window or display no longer exists.
  SCStreamErrorNoCaptureSource = -3815,
  // The user stopped the stream.
  SCStreamErrorUserStopped = -3817,
  // The system stopped the stream (the console went away, the display slept).
  SCStreamErrorSystemStoppedStream = -3821,
};

// One window the service can capture.
struct ShareableWindow {
  uint32_t windowID = 0;
  // The process id of the owning application; absent when the window has none.
  std::optional<int32_t> owningApplicationProcessID;
  bool isOnScreen = false;
  // Global window-server points, as the window list's bounds.
  Rect frame;
  std::optional<std::string> title;
  int32_t windowLayer = 0;
  friend bool operator==(const ShareableWindow&, const ShareableWindow&) = default;
};

struct ShareableContent {
  std::vector<ShareableWindow> windows;
};

// A filter that captures one window alone, independent of the desktop: wherever the
// window is and whatever covers it.
struct ContentFilter {
  ShareableWindow window;
  // The captured area in points, in the window's own space (origin 0,0, the window's size).
  Rect contentRect;
  // Pixels per point of the display the window is on.
  double pointPixelScale = 1;
};

// What a screenshot or a stream delivers.
struct StreamConfiguration {
  // Output size in pixels; the content is scaled to fit it.
  int width = 0;
  int height = 0;
  bool showsCursor = true;
  bool ignoreShadowsSingleWindow = false;
  bool includeChildWindows = false;
  // Least time between two frames of a stream, in seconds; 0 for as often as it changes.
  double minimumFrameInterval = 0;
  int queueDepth = 3;
  bool capturesAudio = false;
  bool captureMicrophone = false;
};

enum class StreamOutputType : int { screen = 0, audio = 1, microphone = 2 };

// The key of a sample's first attachment that holds the frame status, an integer.
inline constexpr std::string_view SCStreamFrameInfoStatus = "SCStreamFrameInfoStatus";
enum SCFrameStatus : int64_t {
  SCFrameStatusComplete = 0,
  SCFrameStatusIdle = 1,
  SCFrameStatusBlank = 2,
  SCFrameStatusSuspended = 3,
  SCFrameStatusStarted = 4,
  SCFrameStatusStopped = 5,
};

// One sample a stream delivers.
struct SampleBuffer {
  bool isValid = true;
  bool dataIsReady = true;
  // The frame's pixels; null for a sample without an image buffer.
  std::shared_ptr<const Image> imageBuffer;
  // The sample attachments; absent when the sample has none.
  std::optional<std::vector<RowDictionary>> attachments;

  // A valid, ready screen sample of `image` whose first attachment has `status`.
  [[nodiscard]] static SampleBuffer frame(Image image, int64_t status = SCFrameStatusComplete) {
    SampleBuffer sample;
    sample.imageBuffer = std::make_shared<const Image>(std::move(image));
    sample.attachments = std::vector<RowDictionary>{
        RowDictionary{{std::string(SCStreamFrameInfoStatus), RowValue(status)}}};
    return sample;
  }
};

// A stream's output and its delegate in one object.
class StreamOutput {
 public:
  virtual ~StreamOutput() = default;
  // One sample, on the sample-handler queue given to addStreamOutput.
  virtual void didOutputSampleBuffer(const SampleBuffer& sample, StreamOutputType type) = 0;
  // The stream stopped by itself (the user, the system, a failure such as its window
  // going away), on a thread of the service. Not called after stopCapture.
  virtual void didStopWithError(const CaptureError& error) = 0;
};

// A live stream of one filter. Methods may be called from any thread. A running stream
// keeps itself and its outputs alive until it stops; its delegate is held weakly.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // Sends samples of `type` to `output` on `sampleHandlerQueue`; the error when the
  // stream refuses the output.
  [[nodiscard]] virtual std::optional<CaptureError> addStreamOutput(
      std::shared_ptr<StreamOutput> output, StreamOutputType type,
      std::shared_ptr<Queue> sampleHandlerQueue) = 0;
  // Starts capturing. `completion` runs once, on a thread of the service, with the error
  // when the stream could not start.
  virtual void startCapture(std::function<void(std::optional<CaptureError>)> completion) = 0;
  // Stops capturing; no sample and no didStopWithError follow once it has taken effect.
  // `completion` (may be empty) runs once, on a thread of the service.
  virtual void stopCapture(std::function<void(std::optional<CaptureError>)> completion) = 0;
};

// The service. Every method may be called from any thread; completions run once each, on
// a thread of the service (possibly before the call returns), with a value or an error.
class ScreenCapture {
 public:
  using ContentCompletion =
      std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)>;
  using ImageCompletion = std::function<void(std::optional<Image>, std::optional<CaptureError>)>;

  virtual ~ScreenCapture() = default;

  // The windows that can be captured now.
  virtual void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                   ContentCompletion completion) = 0;
  // The filter for `window` alone, independent of the desktop, with its content
  // rectangle and the pixel scale of its display.
  [[nodiscard]] virtual ContentFilter desktopIndependentWindow(
      const ShareableWindow& window) const = 0;
  // A single image of the filter at the configuration's size.
  virtual void captureImage(const ContentFilter& filter, const StreamConfiguration& configuration,
                            ImageCompletion completion) = 0;
  // A new stream, not yet started.
  [[nodiscard]] virtual std::shared_ptr<CaptureStream> makeStream(
      const ContentFilter& filter, const StreamConfiguration& configuration,
      std::weak_ptr<StreamOutput> delegate) = 0;
};

}  // namespace velm::platform
