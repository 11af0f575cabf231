// A permission system whose answers are flags a test sets and that records, in order, every
// question and request it receives. Any thread.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/permission_system.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::sim {

class SimPermissionSystem final : public platform::PermissionSystem {
 public:
  std::atomic<bool> trusted{false};
  std::atomic<bool> canPost{false};
  std::atomic<bool> canCapture{false};

  bool trustedAccessibilityClient() const override { return record("trusted"), trusted.load(); }
  bool mayPostEvents() const override { return record("mayPost"), canPost.load(); }
  bool mayCaptureScreen() const override { return record("mayCapture"), canCapture.load(); }
  void requestAccessibilityTrust() override { record("requestTrust"); }
  void requestPostEventAccess() override { record("requestPostEvent"); }
  void requestScreenCaptureAccess() override { record("requestScreenCapture"); }

  // Every call so far, by name.
  [[nodiscard]] std::vector<std::string> calls() const EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return calls_;
  }
  // Only the requests, in order.
  [[nodiscard]] std::vector<std::string> requests() const EXCLUDES(mutex_) {
    std::vector<std::string> out;
    for (const std::string& call : calls()) {
      if (call.rfind("request", 0) == 0) out.push_back(call);
    }
    return out;
  }
  void clear() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    calls_.clear();
  }

 private:
  void record(const char* name) const EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    calls_.emplace_back(name);
  }

  mutable platform::Mutex mutex_;
  mutable std::vector<std::string> calls_ GUARDED_BY(mutex_);
};

}  // namespace velm::sim
