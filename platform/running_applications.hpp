// The running applications, looked up by process id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velm::platform {

struct RunningApplication {
  int32_t pid = 0;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> localizedName;
  // The path of the application's bundle (its folder), when it has one.
  std::optional<std::string> bundlePath;

  friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// Any thread; one read per call. The object outlives its callers.
class RunningApplications {
 public:
  virtual ~RunningApplications() = default;

  // The application that runs as `pid`, absent when no application has that pid.
  [[nodiscard]] virtual std::optional<RunningApplication> application(int32_t pid) const = 0;
};

}  // namespace velm::platform
