// The control stream of a window binding: a live capture of one window at one frame per
// second and at most 640 x 480 pixels, which keeps only its latest complete frame and tells
// its owner when it ends for a reason the owner did not cause (the user or the system
// stopped it, or it failed after it had started). Its frames only prove that the window can
// be captured; screenshots are taken apart.
#pragma once

#include <functional>
#include <memory>

#include "computer-use/windows/capture_waits.hpp"
#include "computer-use/windows/control_capture.hpp"
#include "platform/screen_capture.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::windows {

// Child windows (menus, popovers) are captured with their window; screenshots and the
// control stream share this.
void includeChildren(platform::StreamConfiguration& configuration);

class ScreenControlCapture final : public ControlCapture {
 public:
  // The stream's output and delegate; holds the state. Every member may be called from
  // any thread; the lock is never held while calling out.
  class Output final : public platform::StreamOutput {
   public:
    enum class EndReason { release, failure, systemStop };

    // `onEnd` is called at most once, on whatever thread noticed the end.
    explicit Output(std::function<void()> onEnd);

    [[nodiscard]] bool hasEnded() const EXCLUDES(lock_);
    // The latest complete frame while started and not ended.
    [[nodiscard]] std::shared_ptr<const platform::Image> latestFrame() const EXCLUDES(lock_);
    // Marks the start done unless the output ended first; returns whether it had not.
    bool didStart() EXCLUDES(lock_);
    // Ends the output once; calls onEnd for a system stop, or for a failure after the
    // start. Returns whether the stream had started (false when already ended).
    bool end(EndReason reason) EXCLUDES(lock_);
    // Ends with the reason the error means.
    void failed(const platform::CaptureError& error) EXCLUDES(lock_);

    void didOutputSampleBuffer(const platform::SampleBuffer& sample,
                               platform::StreamOutputType type) override EXCLUDES(lock_);
    void didStopWithError(const platform::CaptureError& error) override EXCLUDES(lock_);

   private:
    mutable platform::Mutex lock_;
    bool started_ GUARDED_BY(lock_) = false;
    bool ended_ GUARDED_BY(lock_) = false;
    std::shared_ptr<const platform::Image> frame_ GUARDED_BY(lock_);
    const std::function<void()> onEnd_;
  };

  // A capture of `filter`'s window, not yet started. `onEnd` may run on any thread, also
  // after this object is gone. Throws Failure "capture_limit" for an unusable content
  // rectangle or pixel scale, and std::runtime_error when the stream refuses its output.
  // `service` and `waits.clock` must outlive the capture. The start request is issued on
  // `controlQueue`, by default a serial queue of its own.
  ScreenControlCapture(const platform::ContentFilter& filter, std::function<void()> onEnd,
                       platform::ScreenCapture& service, CaptureWaits waits = {},
                       std::shared_ptr<platform::Queue> controlQueue = nullptr);
  // Stops the stream, as stop() does.
  ~ScreenControlCapture() override;
  ScreenControlCapture(const ScreenControlCapture&) = delete;
  ScreenControlCapture& operator=(const ScreenControlCapture&) = delete;

  // One frame a second, at most 640 x 480 pixels and never more than the display's own
  // pixels, even sides of at least 2. Throws Failure "capture_limit" unless `rect` has a
  // finite positive size and `pixelScale` is finite and positive.
  [[nodiscard]] static platform::StreamConfiguration configuration(const platform::Rect& rect,
                                                                   double pixelScale);

  // Started, not ended and a complete frame received. Any thread.
  [[nodiscard]] bool isActive() const override;
  // Asks the stream to start (on its control queue) and waits, on the calling thread, at
  // most 3 s for the start and a first complete frame, calling `check` every 25 ms.
  // Throws Failure "capture_failed" (start refused, stream ended, no frame in time) or what
  // `check` throws; never stops the stream itself.
  void start(const Check& check) override;
  // Ends the output; asks a started stream to stop, without waiting.
  void stop() override;
  [[nodiscard]] std::shared_ptr<const platform::Image> latestFrame() const;

 private:
  std::shared_ptr<Output> output_;
  std::shared_ptr<platform::CaptureStream> stream_;
  std::shared_ptr<platform::Queue> controlQueue_;
  CaptureWaits waits_;
};

}  // namespace velm::windows
