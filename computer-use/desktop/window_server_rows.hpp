// Readers over window-list rows and the process table that the desktop check, the window
// listing and the input checks share, and the covering window built from a row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "computer-use/desktop/window_occluder.hpp"
#include "platform/geometry.hpp"
#include "platform/running_applications.hpp"
#include "platform/window_server.hpp"

namespace velm::platform {
class ProcessInformation;
}

namespace velm::link {

// A process's executable path, or absent. Called synchronously and not kept.
using ExecutablePath = std::function<std::optional<std::string>(int32_t pid)>;

// No instances. Every function may run on any thread.
struct WindowServerRows {
  WindowServerRows() = delete;

  // The longest executable path read: longer paths are cut to this many bytes.
  static constexpr size_t pathBufferSize = 4096;

  // The row's kCGWindowBounds: a dictionary of four numbers ("X", "Y", "Width", "Height")
  // that are finite, with a width and height of at least 0; absent otherwise.
  [[nodiscard]] static std::optional<platform::Rect> bounds(const platform::WindowListRow& row);
  // The same for the row's kCGWindowBounds value itself.
  [[nodiscard]] static std::optional<platform::Rect> boundsValue(const platform::RowValue& value);

  // The executable path of `pid` from the process table: at most pathBufferSize bytes,
  // absent when the process cannot be read or the bytes are not UTF-8.
  [[nodiscard]] static std::optional<std::string> executablePath(
      int32_t pid, const platform::ProcessInformation& processes);
  // The same over the system's process table; the default of every check.
  [[nodiscard]] static ExecutablePath systemExecutablePath();

  // True when `pid` runs the window server's executable: its path (as read, not
  // canonicalised) equals `windowServerPath`. False when either is absent.
  [[nodiscard]] static bool isWindowServer(int32_t pid, const ExecutablePath& executablePath,
                                           const std::optional<std::string>& windowServerPath);
  // The same against the canonical path of the system's window server, resolved once.
  [[nodiscard]] static bool isWindowServer(int32_t pid, const ExecutablePath& executablePath);
  [[nodiscard]] static const std::optional<std::string>& windowServerPath();
};

// The covering window of a row with the bounds to report: the owner's pid (above 0), the
// layer, the window number (not 0) and the owner's name (not empty) must all read, else
// absent. bundleId is the bundle identifier of the running application with that pid.
[[nodiscard]] std::optional<WindowOccluder> windowOccluder(
    const platform::WindowListRow& row, const platform::Rect& bounds,
    const platform::RunningApplications& applications);

}  // namespace velm::link
