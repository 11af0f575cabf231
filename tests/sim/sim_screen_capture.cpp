#include "tests/sim/sim_screen_capture.hpp"

#include <utility>

namespace velm::sim {
namespace {

platform::CaptureError serviceError() {
  return {std::string(platform::SCStreamErrorDomain), platform::SCStreamErrorInternalError};
}

}  // namespace

SimCaptureStream::SimCaptureStream(platform::ContentFilter filter,
                                   platform::StreamConfiguration configuration,
                                   std::weak_ptr<platform::StreamOutput> delegate, Script script)
    : filter(std::move(filter)),
      configuration(configuration),
      delegate_(std::move(delegate)),
      script_(std::move(script)) {}

std::optional<platform::CaptureError> SimCaptureStream::addStreamOutput(
    std::shared_ptr<platform::StreamOutput> output, platform::StreamOutputType type,
    std::shared_ptr<platform::Queue> sampleHandlerQueue) {
  if (script_.refuseOutput || type != platform::StreamOutputType::screen) return serviceError();
  platform::MutexLock lock(mutex_);
  output_ = std::move(output);
  queue_ = std::move(sampleHandlerQueue);
  return std::nullopt;
}

void SimCaptureStream::startCapture(
    std::function<void(std::optional<platform::CaptureError>)> completion) {
  {
    platform::MutexLock lock(mutex_);
    startRequested_ = true;
    if (script_.start == SimAnswer::never) {
      heldStart_ = std::move(completion);
      return;
    }
    if (script_.start == SimAnswer::value) running_ = true;
  }
  if (script_.start == SimAnswer::error) {
    completion(script_.startError);
    return;
  }
  if (script_.firstFrame) {
    sample(platform::SampleBuffer::frame(
        platform::Image::filled(configuration.width, configuration.height, 0xff808080),
        *script_.firstFrame));
  }
  completion(std::nullopt);
}

void SimCaptureStream::completeStart(std::optional<platform::CaptureError> error) {
  std::function<void(std::optional<platform::CaptureError>)> completion;
  {
    platform::MutexLock lock(mutex_);
    completion = std::exchange(heldStart_, nullptr);
    if (!completion) return;
    if (!error && !stopped_) running_ = true;
  }
  completion(error);
}

void SimCaptureStream::stopCapture(
    std::function<void(std::optional<platform::CaptureError>)> completion) {
  {
    platform::MutexLock lock(mutex_);
    ++stopRequests_;
    running_ = false;
    stopped_ = true;
  }
  if (completion) completion(std::nullopt);
}

void SimCaptureStream::sample(const platform::SampleBuffer& buffer) {
  std::shared_ptr<platform::StreamOutput> output;
  {
    platform::MutexLock lock(mutex_);
    if (stopped_) return;
    output = output_;
  }
  if (output) output->didOutputSampleBuffer(buffer, platform::StreamOutputType::screen);
}

void SimCaptureStream::deliver(int64_t status) {
  std::shared_ptr<platform::Queue> queue;
  {
    platform::MutexLock lock(mutex_);
    queue = queue_;
  }
  auto buffer = platform::SampleBuffer::frame(
      platform::Image::filled(configuration.width, configuration.height, 0xff808080), status);
  if (!queue) return;
  queue->sync([this, &buffer] { sample(buffer); });
}

void SimCaptureStream::stopWithError(platform::CaptureError error) {
  {
    platform::MutexLock lock(mutex_);
    if (stopped_ || (!running_ && !heldStart_)) return;
    running_ = false;
    stopped_ = true;
  }
  if (const auto delegate = delegate_.lock()) delegate->didStopWithError(error);
}

bool SimCaptureStream::startRequested() const {
  platform::MutexLock lock(mutex_);
  return startRequested_;
}

bool SimCaptureStream::running() const {
  platform::MutexLock lock(mutex_);
  return running_;
}

int SimCaptureStream::stopRequests() const {
  platform::MutexLock lock(mutex_);
  return stopRequests_;
}

bool SimCaptureStream::hasOutput() const {
  platform::MutexLock lock(mutex_);
  return output_ != nullptr;
}

void SimScreenCapture::setWindows(std::vector<platform::ShareableWindow> windows) {
  platform::MutexLock lock(mutex_);
  windows_ = std::move(windows);
}

void SimScreenCapture::setPointPixelScale(double scale) {
  platform::MutexLock lock(mutex_);
  scale_ = scale;
}

void SimScreenCapture::setContentAnswer(SimAnswer answer) {
  platform::MutexLock lock(mutex_);
  contentAnswer_ = answer;
}

void SimScreenCapture::setImageAnswer(SimAnswer answer) {
  platform::MutexLock lock(mutex_);
  imageAnswer_ = answer;
}

void SimScreenCapture::setImageHasData(bool hasData) {
  platform::MutexLock lock(mutex_);
  imageHasData_ = hasData;
}

void SimScreenCapture::setImageSize(std::optional<std::pair<int, int>> size) {
  platform::MutexLock lock(mutex_);
  imageSize_ = size;
}

void SimScreenCapture::setImageColour(uint32_t bgra) {
  platform::MutexLock lock(mutex_);
  colour_ = bgra;
}

void SimScreenCapture::setStreamScript(SimCaptureStream::Script script) {
  platform::MutexLock lock(mutex_);
  streamScript_ = std::move(script);
}

void SimScreenCapture::answerHeld() {
  std::vector<std::function<void()>> held;
  {
    platform::MutexLock lock(mutex_);
    held.swap(held_);
  }
  for (auto& work : held) work();
}

std::vector<std::shared_ptr<SimCaptureStream>> SimScreenCapture::streams() const {
  platform::MutexLock lock(mutex_);
  return streams_;
}

int SimScreenCapture::contentRequests() const {
  platform::MutexLock lock(mutex_);
  return contentRequests_;
}

int SimScreenCapture::imageRequests() const {
  platform::MutexLock lock(mutex_);
  return imageRequests_;
}

std::optional<platform::StreamConfiguration> SimScreenCapture::lastImageConfiguration() const {
  platform::MutexLock lock(mutex_);
  return lastImageConfiguration_;
}

void SimScreenCapture::answer(std::function<void()> work) {
  if (asynchronous) {
    platform::Queue::global(platform::QualityOfService::userInitiated).async(std::move(work));
  } else {
    work();
  }
}

void SimScreenCapture::getShareableContent(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                           ContentCompletion completion) {
  SimAnswer how;
  platform::ShareableContent content;
  {
    platform::MutexLock lock(mutex_);
    ++contentRequests_;
    how = contentAnswer_;
    for (const auto& window : windows_) {
      if (onScreenWindowsOnly && !window.isOnScreen) continue;
      if (excludeDesktopWindows && window.windowLayer < 0) continue;
      content.windows.push_back(window);
    }
    if (how == SimAnswer::never) {
      held_.push_back([completion] { completion(std::nullopt, serviceError()); });
      return;
    }
  }
  answer([how, content = std::move(content), completion = std::move(completion)] {
    if (how == SimAnswer::value) {
      completion(content, std::nullopt);
    } else {
      completion(std::nullopt, serviceError());
    }
  });
}

platform::ContentFilter SimScreenCapture::desktopIndependentWindow(
    const platform::ShareableWindow& window) const {
  platform::MutexLock lock(mutex_);
  return {window, {0, 0, window.frame.width, window.frame.height}, scale_};
}

void SimScreenCapture::captureImage(const platform::ContentFilter&,
                                    const platform::StreamConfiguration& configuration,
                                    ImageCompletion completion) {
  SimAnswer how;
  platform::Image image;
  {
    platform::MutexLock lock(mutex_);
    ++imageRequests_;
    lastImageConfiguration_ = configuration;
    how = imageAnswer_;
    const auto [width, height] =
        imageSize_.value_or(std::pair{configuration.width, configuration.height});
    if (width > 0 && height > 0) image = platform::Image::filled(width, height, colour_);
    image.width = width;
    image.height = height;
    if (!imageHasData_) image.data = nullptr;
    if (how == SimAnswer::never) {
      held_.push_back([completion] { completion(std::nullopt, serviceError()); });
      return;
    }
  }
  answer([how, image = std::move(image), completion = std::move(completion)] {
    if (how == SimAnswer::value) {
      completion(image, std::nullopt);
    } else {
      completion(std::nullopt, serviceError());
    }
  });
}

std::shared_ptr<platform::CaptureStream> SimScreenCapture::makeStream(
    const platform::ContentFilter& filter, const platform::StreamConfiguration& configuration,
    std::weak_ptr<platform::StreamOutput> delegate) {
  platform::MutexLock lock(mutex_);
  auto stream = std::make_shared<SimCaptureStream>(filter, configuration, std::move(delegate),
                                                   streamScript_);
  streams_.push_back(stream);
  return stream;
}

}  // namespace velm::sim
