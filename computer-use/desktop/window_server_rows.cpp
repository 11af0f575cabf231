#include "computer-use/desktop/window_server_rows.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "computer-use/common/process_identity.hpp"
#include "platform/process_information.hpp"
#include "platform/utf8.hpp"

namespace velm::link {
namespace {

using platform::field;


std::optional<double> number(const platform::RowDictionary& dictionary, std::string_view key) {
  const platform::RowValue* value = field(dictionary, key);
  return value == nullptr ? std::nullopt : value->real();
}

}  // namespace

std::optional<platform::Rect> WindowServerRows::bounds(const platform::WindowListRow& row) {
  const platform::RowValue* value = field(row, platform::kCGWindowBounds);
  return value == nullptr ? std::nullopt : boundsValue(*value);
}

std::optional<platform::Rect> WindowServerRows::boundsValue(const platform::RowValue& value) {
  const platform::RowDictionary* dictionary = value.dictionary();
  if (dictionary == nullptr) return std::nullopt;
  const auto x = number(*dictionary, platform::kBoundsX);
  const auto y = number(*dictionary, platform::kBoundsY);
  const auto width = number(*dictionary, platform::kBoundsWidth);
  const auto height = number(*dictionary, platform::kBoundsHeight);
  if (!x || !y || !width || !height) return std::nullopt;
  if (!std::isfinite(*x) || !std::isfinite(*y) || !std::isfinite(*width) ||
      !std::isfinite(*height) || *width < 0 || *height < 0) {
    return std::nullopt;
  }
  return platform::Rect{*x, *y, *width, *height};
}

std::optional<std::string> WindowServerRows::executablePath(
    int32_t pid, const platform::ProcessInformation& processes) {
  std::array<char, pathBufferSize> buffer{};
  const int written = processes.executablePath(pid, buffer.data(), buffer.size());
  if (written < 1) return std::nullopt;
  const size_t length = std::min(buffer.size(), static_cast<size_t>(written));
  std::string path(buffer.data(), length);
  if (!platform::isValidUtf8(path)) return std::nullopt;
  return path;
}

ExecutablePath WindowServerRows::systemExecutablePath() {
  return [](int32_t pid) { return executablePath(pid, platform::systemProcessInformation()); };
}

bool WindowServerRows::isWindowServer(int32_t pid, const ExecutablePath& executablePath,
                                      const std::optional<std::string>& windowServerPath) {
  if (!windowServerPath) return false;
  const std::optional<std::string> path = executablePath(pid);
  return path && *path == *windowServerPath;
}

bool WindowServerRows::isWindowServer(int32_t pid, const ExecutablePath& executablePath) {
  return isWindowServer(pid, executablePath, windowServerPath());
}

const std::optional<std::string>& WindowServerRows::windowServerPath() {
  // A fact of the installed system, not of any one desktop: resolved once per process.
  static const std::optional<std::string> path =
      canonicalPath("/System/Library/PrivateFrameworks/SkyLight.framework/Resources/WindowServer");
  return path;
}

std::optional<WindowOccluder> windowOccluder(const platform::WindowListRow& row,
                                             const platform::Rect& bounds,
                                             const platform::RunningApplications& applications) {
  const std::optional<int32_t> pid = platform::int32Field(row, platform::kCGWindowOwnerPID);
  if (!pid || *pid <= 0) return std::nullopt;
  const std::optional<int32_t> layer = platform::int32Field(row, platform::kCGWindowLayer);
  if (!layer) return std::nullopt;
  const std::optional<uint32_t> window = platform::uint32Field(row, platform::kCGWindowNumber);
  if (!window || *window == 0) return std::nullopt;
  const std::string* name = platform::stringField(row, platform::kCGWindowOwnerName);
  if (name == nullptr || name->empty()) return std::nullopt;

  WindowOccluder occluder;
  occluder.pid = *pid;
  if (const auto application = applications.application(*pid)) {
    occluder.bundleId = application->bundleIdentifier;
  }
  occluder.app = *name;
  occluder.layer = *layer;
  occluder.window = *window;
  occluder.bounds = bounds;
  return occluder;
}

}  // namespace velm::link
