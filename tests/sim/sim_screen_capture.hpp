// A scripted screen-capture service. A test sets the shareable windows and says how each
// kind of call answers: with a value, with an error, or never (the completion is held,
// and answerHeld() can run it late, after its caller gave up). Answers come on the
// calling thread before the call returns, or on a thread of their own when `asynchronous`
// is set, as the real service's do. Streams record what was asked of them and are driven
// by the test: frames, a stop by the system, a start that completes late.
//
// Default: no windows, pixel scale 1, every call answers with a value, a started stream
// delivers one complete frame (from the thread that starts it) before its start completes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/screen_capture.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::sim {

enum class SimAnswer { value, error, never };

class SimCaptureStream final : public platform::CaptureStream,
                               public std::enable_shared_from_this<SimCaptureStream> {
 public:
  struct Script {
    SimAnswer start = SimAnswer::value;
    platform::CaptureError startError{std::string(platform::SCStreamErrorDomain),
                                      platform::SCStreamErrorFailedToStart};
    // Status of the frame a successful start delivers first; absent: no frame.
    std::optional<int64_t> firstFrame = platform::SCFrameStatusComplete;
    bool refuseOutput = false;
  };

  SimCaptureStream(platform::ContentFilter filter, platform::StreamConfiguration configuration,
                   std::weak_ptr<platform::StreamOutput> delegate, Script script);

  const platform::ContentFilter filter;
  const platform::StreamConfiguration configuration;

  // Test drivers; any thread.
  // A screen sample of a frame with `status`, on the sample-handler queue, waited for.
  void deliver(int64_t status = platform::SCFrameStatusComplete) EXCLUDES(mutex_);
  // The stream stops by itself: the delegate hears `error` on the calling thread when the
  // stream runs (or its start is outstanding) and the delegate still exists.
  void stopWithError(platform::CaptureError error) EXCLUDES(mutex_);
  // Completes a start that was held (SimAnswer::never); nothing when none is held.
  void completeStart(std::optional<platform::CaptureError> error) EXCLUDES(mutex_);

  [[nodiscard]] bool startRequested() const EXCLUDES(mutex_);
  [[nodiscard]] bool running() const EXCLUDES(mutex_);
  [[nodiscard]] int stopRequests() const EXCLUDES(mutex_);
  [[nodiscard]] bool hasOutput() const EXCLUDES(mutex_);

  std::optional<platform::CaptureError> addStreamOutput(
      std::shared_ptr<platform::StreamOutput> output, platform::StreamOutputType type,
      std::shared_ptr<platform::Queue> sampleHandlerQueue) override EXCLUDES(mutex_);
  void startCapture(std::function<void(std::optional<platform::CaptureError>)> completion) override
      EXCLUDES(mutex_);
  void stopCapture(std::function<void(std::optional<platform::CaptureError>)> completion) override
      EXCLUDES(mutex_);

 private:
  void sample(const platform::SampleBuffer& buffer) EXCLUDES(mutex_);

  const std::weak_ptr<platform::StreamOutput> delegate_;
  const Script script_;
  mutable platform::Mutex mutex_;
  std::shared_ptr<platform::StreamOutput> output_ GUARDED_BY(mutex_);
  std::shared_ptr<platform::Queue> queue_ GUARDED_BY(mutex_);
  bool startRequested_ GUARDED_BY(mutex_) = false;
  bool running_ GUARDED_BY(mutex_) = false;
  bool stopped_ GUARDED_BY(mutex_) = false;
  int stopRequests_ GUARDED_BY(mutex_) = 0;
  std::function<void(std::optional<platform::CaptureError>)> heldStart_ GUARDED_BY(mutex_);
};

class SimScreenCapture final : public platform::ScreenCapture {
 public:
  // Scene and script; any thread.
  void setWindows(std::vector<platform::ShareableWindow> windows) EXCLUDES(mutex_);
  void setPointPixelScale(double scale) EXCLUDES(mutex_);
  void setContentAnswer(SimAnswer answer) EXCLUDES(mutex_);
  void setImageAnswer(SimAnswer answer) EXCLUDES(mutex_);
  // Images answer with pixels (the default) or as an image without data.
  void setImageHasData(bool hasData) EXCLUDES(mutex_);
  // Images answer at this size instead of the configuration's (absent: the configuration's).
  void setImageSize(std::optional<std::pair<int, int>> size) EXCLUDES(mutex_);
  // The colour of the next images (blue in the low byte), so samples can differ.
  void setImageColour(uint32_t bgra) EXCLUDES(mutex_);
  void setStreamScript(SimCaptureStream::Script script) EXCLUDES(mutex_);
  // Completions run on a thread of their own instead of the caller's.
  std::atomic<bool> asynchronous{false};
  // Runs every held completion with an error, on the calling thread.
  void answerHeld() EXCLUDES(mutex_);

  // What was asked.
  [[nodiscard]] std::vector<std::shared_ptr<SimCaptureStream>> streams() const EXCLUDES(mutex_);
  [[nodiscard]] int contentRequests() const EXCLUDES(mutex_);
  [[nodiscard]] int imageRequests() const EXCLUDES(mutex_);
  [[nodiscard]] std::optional<platform::StreamConfiguration> lastImageConfiguration() const
      EXCLUDES(mutex_);

  void getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                           ContentCompletion completion) override EXCLUDES(mutex_);
  platform::ContentFilter desktopIndependentWindow(
      const platform::ShareableWindow& window) const override EXCLUDES(mutex_);
  void captureImage(const platform::ContentFilter& filter,
                    const platform::StreamConfiguration& configuration,
                    ImageCompletion completion) override EXCLUDES(mutex_);
  std::shared_ptr<platform::CaptureStream> makeStream(
      const platform::ContentFilter& filter, const platform::StreamConfiguration& configuration,
      std::weak_ptr<platform::StreamOutput> delegate) override EXCLUDES(mutex_);

 private:
  void answer(std::function<void()> work);

  mutable platform::Mutex mutex_;
  std::vector<platform::ShareableWindow> windows_ GUARDED_BY(mutex_);
  double scale_ GUARDED_BY(mutex_) = 1;
  SimAnswer contentAnswer_ GUARDED_BY(mutex_) = SimAnswer::value;
  SimAnswer imageAnswer_ GUARDED_BY(mutex_) = SimAnswer::value;
  bool imageHasData_ GUARDED_BY(mutex_) = true;
  std::optional<std::pair<int, int>> imageSize_ GUARDED_BY(mutex_);
  uint32_t colour_ GUARDED_BY(mutex_) = 0xff336699;
  SimCaptureStream::Script streamScript_ GUARDED_BY(mutex_);
  std::vector<std::function<void()>> held_ GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<SimCaptureStream>> streams_ GUARDED_BY(mutex_);
  int contentRequests_ GUARDED_BY(mutex_) = 0;
  int imageRequests_ GUARDED_BY(mutex_) = 0;
  std::optional<platform::StreamConfiguration> lastImageConfiguration_ GUARDED_BY(mutex_);
};

}  // namespace velm::sim
