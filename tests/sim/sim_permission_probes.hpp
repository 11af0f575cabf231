// Permission probes that answer from flags a test sets, counting how often each is asked,
// so a test can tell a probe that was consulted from one that was skipped. Any thread.
#pragma once

#include <atomic>

#include "platform/permission_probes.hpp"

namespace velm::sim {

class SimPermissionProbes final : public platform::PermissionProbes {
 public:
  std::atomic<bool> trusted{true};
  std::atomic<bool> canPost{true};
  std::atomic<bool> canCapture{true};

  mutable std::atomic<int> trustedAsked{0};
  mutable std::atomic<int> postAsked{0};
  mutable std::atomic<int> captureAsked{0};

  bool trustedAccessibilityClient() const override {
    ++trustedAsked;
    return trusted;
  }
  bool mayPostEvents() const override {
    ++postAsked;
    return canPost;
  }
  bool mayCaptureScreen() const override {
    ++captureAsked;
    return canCapture;
  }
};

}  // namespace velm::sim
