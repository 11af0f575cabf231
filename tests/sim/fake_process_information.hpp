// An in-memory ProcessInformation: a table of processes and of socket peers that a test
// fills, a log of every call, and a hook that runs after each call so a test can change
// the table between two reads (a process exiting, its pid reused mid-read).
#pragma once

#include <algorithm>
#include <atomic>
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
    hooked_ = static_cast<bool>(hook);
    hook_ = std::move(hook);
  }
  [[nodiscard]] std::vector<std::string> calls() const EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return std::vector<std::string>(calls_.begin(), calls_.end());
  }
  void clearCalls() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    calls_.clear();
  }

  std::optional<platform::ProcessSample> sample(int32_t pid) const override {
    const Call call(*this, "sample");
    const Process* process = find(processes_, pid);
    return process ? std::optional(process->sample) : std::nullopt;
  }

  std::optional<platform::ProcessGenerationRecord> generation(int32_t pid) const override {
    const Call call(*this, "generation");
    const Process* process = find(processes_, pid);
    return process ? std::optional(process->generation) : std::nullopt;
  }

  int executablePath(int32_t pid, char* buffer, size_t size) const override {
    const Call call(*this, "path");
    const Process* process = find(processes_, pid);
    if (process == nullptr) return -1;
    const size_t n = std::min(process->executable.size(), size);
    std::memcpy(buffer, process->executable.data(), n);
    return static_cast<int>(n);
  }

  std::optional<int32_t> peerPid(int socket) const override {
    const Call call(*this, "peerPid");
    const SocketPeer* peer = find(peers_, socket);
    return peer ? peer->pid : std::nullopt;
  }

  std::optional<platform::AuditToken> peerToken(int socket) const override {
    const Call call(*this, "peerToken");
    const SocketPeer* peer = find(peers_, socket);
    return peer ? peer->token : std::nullopt;
  }

  uint32_t realUserID() const override {
    const Call call(*this, "realUserID");
    return realUserID_;
  }

 private:
  // One call for its whole length: logs it and holds the lock while the call reads the
  // tables, then runs the hook outside the lock once the result is made.
  class SCOPED_CAPABILITY Call {
   public:
    Call(const FakeProcessInformation& fake, const char* name) ACQUIRE(fake.mutex_) : fake_(fake), name_(name) {
      fake_.mutex_.lock();
      fake_.calls_.emplace_back(name_);
    }
    ~Call() RELEASE() {
      fake_.mutex_.unlock();
      fake_.after(name_);
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    const FakeProcessInformation& fake_;
    const char* name_;
  };

  template <typename Table>
  static const typename Table::mapped_type* find(const Table& table, const typename Table::key_type& key) {
    const auto it = table.find(key);
    return it != table.end() ? &it->second : nullptr;
  }

  void after(std::string_view call) const EXCLUDES(mutex_) {
    if (!hooked_) return;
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
  std::atomic<bool> hooked_ = false;  // whether hook_ is set, read without the lock
  // The names are the calls' own literals, so logging a call copies no text.
  mutable std::vector<const char*> calls_ GUARDED_BY(mutex_);
};

}  // namespace velm::sim
