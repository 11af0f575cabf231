// Screenshots of a window binding and the settle samples of an action batch.
#include <limits>

#include "computer-use/windows/window_screenshot.hpp"
#include "computer-use/windows/windows.hpp"

namespace velm::windows {

using link::Failure;

link::Wire::Image Windows::capture(const Binding& binding) {
  requireRecording();
  // A fresh filter for every screenshot: the window may have moved since the binding's.
  const platform::ContentFilter filter = captureFilter(binding.context.match, [this] { live(); });
  live();
  const platform::StreamConfiguration configuration = screenshotConfiguration(filter);
  requireRecording();
  platform::ScreenCapture& service = screenCapture();
  platform::Image image = captureCall<platform::Image>(
      [this] { live(); }, std::numeric_limits<double>::infinity(),
      [&](CaptureCompletion<platform::Image> done) {
        service.captureImage(filter, configuration, std::move(done));
      });
  live();
  requireRecording();
  return screenshotImage(image, *services.images);
}

std::optional<std::vector<uint8_t>> Windows::settleSample(const Binding& binding, double until) {
  live();
  const platform::StreamConfiguration configuration = settleSampleConfiguration();
  std::optional<platform::Image> image;
  try {
    platform::ScreenCapture& service = screenCapture();
    image = captureCall<platform::Image>(
        [this] { live(); }, until, [&](CaptureCompletion<platform::Image> done) {
          service.captureImage(binding.context.filter, configuration, std::move(done));
        });
  } catch (const Failure& failure) {
    // A window that cannot be sampled now has no sample; it does not fail the batch.
    if (failure.code == "capture_failed") return std::nullopt;
    throw;
  }
  live();
  return samplePixels(*image);
}

}  // namespace velm::windows
