// The system's answers about this process's own permissions: is it a trusted accessibility
// client, may it post input events, may it capture the screen. Each answer is read anew at
// every call, without prompting and without changing anything.
//
// Implementations: platform/linux (the AT-SPI bus, the XTest extension, the root window)
// and tests/sim (flags a test sets). Every call may run on any thread.
#pragma once

namespace velm::platform {

class PermissionProbes {
 public:
  virtual ~PermissionProbes() = default;
  // A trusted accessibility client: assistive technologies may read other applications.
  [[nodiscard]] virtual bool trustedAccessibilityClient() const = 0;
  // Synthetic input events may be posted to other applications.
  [[nodiscard]] virtual bool mayPostEvents() const = 0;
  // The screen's pixels may be read.
  [[nodiscard]] virtual bool mayCaptureScreen() const = 0;
};

}  // namespace velm::platform
