#include "computer-use/windows/screen_control_capture.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

namespace velm::windows {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartWait = 3s;
constexpr auto kSlice = 25ms;

bool usableRect(const platform::Rect& rect) {
  return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) &&
         std::isfinite(rect.height) && rect.width > 0 && rect.height > 0;
}

// Truncated, lowered to even, at least 2.
int evenSide(double pixels) {
  int side = static_cast<int>(pixels);
  side -= side % 2;
  return std::max(side, 2);
}

}  // namespace

void includeChildren(platform::StreamConfiguration& configuration) {
  configuration.includeChildWindows = true;
}

ScreenControlCapture::Output::Output(std::function<void()> onEnd) : onEnd_(std::move(onEnd)) {}

bool ScreenControlCapture::Output::hasEnded() const {
  platform::MutexLock lock(lock_);
  return ended_;
}

std::shared_ptr<const platform::Image> ScreenControlCapture::Output::latestFrame() const {
  platform::MutexLock lock(lock_);
  return started_ && !ended_ ? frame_ : nullptr;
}

bool ScreenControlCapture::Output::didStart() {
  platform::MutexLock lock(lock_);
  if (ended_) return false;
  started_ = true;
  return true;
}

bool ScreenControlCapture::Output::end(EndReason reason) {
  bool wasStarted = false;
  {
    platform::MutexLock lock(lock_);
    if (ended_) return false;
    ended_ = true;
    frame_.reset();
    wasStarted = started_;
  }
  const bool notify =
      reason == EndReason::systemStop || (reason == EndReason::failure && wasStarted);
  if (notify && onEnd_) onEnd_();
  return wasStarted;
}

void ScreenControlCapture::Output::failed(const platform::CaptureError& error) {
  const bool stoppedBySomeoneElse =
      error.domain == platform::SCStreamErrorDomain &&
      (error.code == platform::SCStreamErrorUserStopped ||
       error.code == platform::SCStreamErrorSystemStoppedStream);
  end(stoppedBySomeoneElse ? EndReason::systemStop : EndReason::failure);
}

void ScreenControlCapture::Output::didOutputSampleBuffer(const platform::SampleBuffer& sample,
                                                         platform::StreamOutputType type) {
  if (type != platform::StreamOutputType::screen) return;
  if (!sample.isValid || !sample.dataIsReady || !sample.imageBuffer) return;
  if (!sample.attachments || sample.attachments->empty()) return;
  const auto status =
      platform::int64Field(sample.attachments->front(), platform::SCStreamFrameInfoStatus);
  if (status != platform::SCFrameStatusComplete) return;
  platform::MutexLock lock(lock_);
  if (!ended_) frame_ = sample.imageBuffer;
}

void ScreenControlCapture::Output::didStopWithError(const platform::CaptureError& error) {
  failed(error);
}

platform::StreamConfiguration ScreenControlCapture::configuration(const platform::Rect& rect,
                                                                  double pixelScale) {
  if (!usableRect(rect) || !std::isfinite(pixelScale) || pixelScale <= 0) {
    throw link::Failure("capture_limit");
  }
  const double scale = std::min({640 / rect.width, 480 / rect.height, pixelScale});
  platform::StreamConfiguration configuration;
  configuration.width = evenSide(rect.width * scale);
  configuration.height = evenSide(rect.height * scale);
  configuration.minimumFrameInterval = 1;
  configuration.queueDepth = 3;
  configuration.showsCursor = false;
  configuration.capturesAudio = false;
  configuration.ignoreShadowsSingleWindow = true;
  includeChildren(configuration);
  configuration.captureMicrophone = false;
  return configuration;
}

ScreenControlCapture::ScreenControlCapture(const platform::ContentFilter& filter,
                                           std::function<void()> onEnd,
                                           platform::ScreenCapture& service, CaptureWaits waits,
                                           std::shared_ptr<platform::Queue> controlQueue)
    : output_(std::make_shared<Output>(std::move(onEnd))),
      controlQueue_(controlQueue ? std::move(controlQueue)
                                 : platform::Queue::serial("velm.computer-use.capture-control")),
      waits_(std::move(waits)) {
  const auto settings = configuration(filter.contentRect, filter.pointPixelScale);
  stream_ = service.makeStream(filter, settings, output_);
  auto frames = platform::Queue::serial("velm.computer-use.capture-frames");
  if (const auto error =
          stream_->addStreamOutput(output_, platform::StreamOutputType::screen, frames)) {
    throw std::runtime_error("the capture stream refused its output: " + error->domain + " " +
                             std::to_string(error->code));
  }
}

ScreenControlCapture::~ScreenControlCapture() { stop(); }

bool ScreenControlCapture::isActive() const { return output_->latestFrame() != nullptr; }

std::shared_ptr<const platform::Image> ScreenControlCapture::latestFrame() const {
  return output_->latestFrame();
}

void ScreenControlCapture::start(const Check& check) {
  auto ready = std::make_shared<platform::Semaphore>(0);
  const platform::TimePoint deadline = waits_.now() + kStartWait;
  // The completion holds the stream weakly: a held completion must not keep it alive.
  std::weak_ptr<platform::CaptureStream> weakStream = stream_;
  controlQueue_->async([output = output_, stream = stream_, weakStream, ready] {
    if (output->hasEnded()) {
      ready->signal();
      return;
    }
    stream->startCapture([output, weakStream, ready](std::optional<platform::CaptureError> error) {
      if (error) {
        output->failed(*error);
      } else if (!output->didStart()) {
        // Stopped while the start was outstanding: stop what has just started.
        if (const auto started = weakStream.lock()) started->stopCapture(nullptr);
      }
      ready->signal();
    });
  });

  while (!waits_.wait(*ready, kSlice)) {
    if (check) check();
    if (waits_.now() >= deadline) throw link::Failure("capture_failed");
  }
  while (!isActive()) {
    if (check) check();
    if (output_->hasEnded() || waits_.now() >= deadline) throw link::Failure("capture_failed");
    waits_.sleep(kSlice);
  }
}

void ScreenControlCapture::stop() {
  if (output_->end(Output::EndReason::release)) stream_->stopCapture(nullptr);
}

}  // namespace velm::windows
