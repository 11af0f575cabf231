// The simulated system log: keeps every message in order. Any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/system_log.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::sim {

class SimSystemLog final : public platform::SystemLog {
 public:
  struct Entry {
    Level level;
    std::string subsystem;
    std::string category;
    std::string message;
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  void write(Level level, std::string_view subsystem, std::string_view category,
             std::string_view message) override EXCLUDES(mutex_) {
    platform::MutexLock hold(mutex_);
    entries_.push_back({level, std::string(subsystem), std::string(category), std::string(message)});
  }

  [[nodiscard]] std::vector<Entry> entries() const EXCLUDES(mutex_) {
    platform::MutexLock hold(mutex_);
    return entries_;
  }
  [[nodiscard]] std::vector<std::string> messages() const EXCLUDES(mutex_) {
    platform::MutexLock hold(mutex_);
    std::vector<std::string> texts;
    for (const Entry& entry : entries_) texts.push_back(entry.message);
    return texts;
  }

 private:
  mutable platform::Mutex mutex_;
  std::vector<Entry> entries_ GUARDED_BY(mutex_);
};

}  // namespace velm::sim
