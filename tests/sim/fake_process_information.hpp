// An in-memory ProcessInformation: a table of processes and of socket peers that a test
// fills, a log of every call, and a hook that runs after each call so a test can change
// the table between two reads (a process exiting, its pid reused mid-read).
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_information.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::sim {

// The audit token stand-in as the real implementation lays it out.
inline platform::AuditToken makeAuditToken(uint32_t uid, uint32_t gid, int32_t pid,
                                           uint64_t uniqueID) {
  platform::AuditToken token{};
  auto put = [&token](size_t word, uint32_t value) {
    std::memcpy(token.data() + word * sizeof value, &value, sizeof value);
  };
  put(1, uid);
  put(2, gid);
  put(5, static_cast<uint32_t>(pid));
  put(6, static_cast<uint32_t>(uniqueID >> 32));
  put(7, static_cast<uint32_t>(uniqueID & 0xffffffffu));
  return token;
}

class FakeProcessInformation final : public platform::ProcessInformation {
 public:
  struct Process {
    platform::ProcessSample sample;
    platform::ProcessGenerationRecord generation;
    std::string executable;  // the bytes the path call writes, as they are
  };
  struct SocketPeer {
    std::optional<int32_t> pid;
    std::optional<platform::AuditToken> token;
  };

  // A well-formed process: uid and real uid, start time, generation with the version
  // taken from the unique id's low half (as the real one does).
  static Process process(int32_t pid, uint32_t uid, std::string executable,
                         uint64_t uniqueID = 1000, uint64_t seconds = 500,
                         uint64_t microseconds = 250) {
    return Process{platform::ProcessSample{pid, uid, uid, seconds, microseconds},
                   platform::ProcessGenerationRecord{
                       uniqueID, static_cast<uint32_t>(uniqueID & 0xffffffffu)},
                   std::move(executable)};
  }

  void setProcess(int32_t pid, Process process) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    processes_[pid] = std::move(process);
  }
  void removeProcess(int32_t pid) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    processes_.erase(pid);
  }
  void setPeer(int socket, SocketPeer peer) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    peers_[socket] = std::move(peer);
  }
  void setRealUserID(uint32_t uid) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    realUserID_ = uid;
  }
  // Runs after every call with the call's name ("sample", "generation", "path", "peerPid",
  // "peerToken", "realUserID"), outside the fake's lock.
  void onCall(std::function<void(std::string_view call)> hook) EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    hook_ = std::move(hook);
  }
  [[nodiscard]] std::vector<std::string> calls() const EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return calls_;
  }
  void clearCalls() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    calls_.clear();
  }

  std::optional<platform::ProcessSample> sample(int32_t pid) const override {
    std::optional<platform::ProcessSample> result;
    {
      platform::MutexLock lock(mutex_);
      calls_.emplace_back("sample");
      if (auto it = processes_.find(pid); it != processes_.end()) result = it->second.sample;
    }
    after("sample");
    return result;
  }

  std::optional<platform::ProcessGenerationRecord> generation(int32_t pid) const override {
    std::optional<platform::ProcessGenerationRecord> result;
    {
      platform::MutexLock lock(mutex_);
      calls_.emplace_back("generation");
      if (auto it = processes_.find(pid); it != processes_.end()) result = it->second.generation;
    }
    after("generation");
    return result;
  }

  int executablePath(int32_t pid, char* buffer, size_t size) const override {
    int result = -1;
    {
      platform::MutexLock lock(mutex_);
      calls_.emplace_back("path");
      if (auto it = processes_.find(pid); it != processes_.end()) {
        const std::string& path = it->second.executable;
        size_t n = path.size() < size ? path.size() : size;
        std::memcpy(buffer, path.data(), n);
        result = static_cast<int>(n);
      }
    }
    after("path");
    return result;
  }

  std::optional<int32_t> peerPid(int socket) const override {
    std::optional<int32_t> result;
    {
      platform::MutexLock lock(mutex_);
      calls_.emplace_back("peerPid");
      if (auto it = peers_.find(socket); it != peers_.end()) result = it->second.pid;
    }
    after("peerPid");
    return result;
  }

  std::optional<platform::AuditToken> peerToken(int socket) const override {
    std::optional<platform::AuditToken> result;
    {
      platform::MutexLock lock(mutex_);
      calls_.emplace_back("peerToken");
      if (auto it = peers_.find(socket); it != peers_.end()) result = it->second.token;
    }
    after("peerToken");
    return result;
  }

  uint32_t realUserID() const override {
    uint32_t result = 0;
    {
      platform::MutexLock lock(mutex_);
      calls_.emplace_back("realUserID");
      result = realUserID_;
    }
    after("realUserID");
    return result;
  }

 private:
  void after(std::string_view call) const EXCLUDES(mutex_) {
    std::function<void(std::string_view)> hook;
    {
      platform::MutexLock lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(call);
  }

  mutable platform::Mutex mutex_;
  std::map<int32_t, Process> processes_ GUARDED_BY(mutex_);
  std::map<int, SocketPeer> peers_ GUARDED_BY(mutex_);
  uint32_t realUserID_ GUARDED_BY(mutex_) = 1000;
  std::function<void(std::string_view)> hook_ GUARDED_BY(mutex_);
  mutable std::vector<std::string> calls_ GUARDED_BY(mutex_);
};

}  // namespace velm::sim
