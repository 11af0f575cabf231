// The running applications, looked up by process id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/application.hpp"

namespace velm::platform {

// One running application as it was when it was read: a value, read again for news.
struct RunningApplication {
  // Every field but the pid may be left out, from the end.
  RunningApplication(int32_t pid = 0, std::optional<std::string> bundleIdentifier = std::nullopt,
                     std::optional<std::string> localizedName = std::nullopt,
                     std::optional<std::string> bundlePath = std::nullopt,
                     std::optional<std::string> executablePath = std::nullopt,
                     ActivationPolicy activationPolicy = ActivationPolicy::regular,
                     bool active = false, bool terminated = false)
      : pid(pid),
        bundleIdentifier(std::move(bundleIdentifier)),
        localizedName(std::move(localizedName)),
        bundlePath(std::move(bundlePath)),
        executablePath(std::move(executablePath)),
        activationPolicy(activationPolicy),
        active(active),
        terminated(terminated) {}

  int32_t pid = 0;
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> localizedName;
  // The path of the application's bundle (its folder), when it has one.
  std::optional<std::string> bundlePath;
  // The path of its executable, when known.
  std::optional<std::string> executablePath;
  ActivationPolicy activationPolicy = ActivationPolicy::regular;
  // The session's frontmost application.
  bool active = false;
  // It has quit (an application read after its exit, as a system that still lists it says).
  bool terminated = false;

  friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// Any thread; one read per call. The object outlives its callers.
class RunningApplications {
 public:
  virtual ~RunningApplications() = default;

  // The application that runs as `pid`, absent when no application has that pid.
  [[nodiscard]] virtual std::optional<RunningApplication> application(int32_t pid) const = 0;
  // Every running application, in the order the system lists them.
  [[nodiscard]] virtual std::vector<RunningApplication> runningApplications() const = 0;
};

}  // namespace velm::platform
