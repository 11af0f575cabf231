// A workspace that records the panes it opens and the files it reveals, with running
// applications by bundle identifier that a test sets. Any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/thread_annotations.hpp"
#include "platform/workspace.hpp"

namespace velm::sim {

class SimWorkspace final : public platform::Workspace {
 public:
  bool openURL(const std::string& url) override EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    opened_.push_back(url);
    return true;
  }
  bool revealInFileManager(const std::string& path) override EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    revealed_.push_back(path);
    return true;
  }
  std::vector<int32_t> runningApplications(const std::string& bundleIdentifier) const override
      EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    ++lookups_;
    const auto found = running_.find(bundleIdentifier);
    return found == running_.end() ? std::vector<int32_t>{} : found->second;
  }

  void setRunning(const std::string& bundleIdentifier, std::vector<int32_t> pids) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    running_[bundleIdentifier] = std::move(pids);
  }
  [[nodiscard]] std::vector<std::string> opened() const EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return opened_;
  }
  [[nodiscard]] std::vector<std::string> revealed() const EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return revealed_;
  }
  // How often runningApplications() was asked.
  [[nodiscard]] int lookups() const EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return lookups_;
  }
  void clear() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    opened_.clear();
    revealed_.clear();
    lookups_ = 0;
  }

 private:
  mutable platform::Mutex mutex_;
  std::vector<std::string> opened_ GUARDED_BY(mutex_);
  std::vector<std::string> revealed_ GUARDED_BY(mutex_);
  std::map<std::string, std::vector<int32_t>> running_ GUARDED_BY(mutex_);
  mutable int lookups_ GUARDED_BY(mutex_) = 0;
};

}  // namespace velm::sim
