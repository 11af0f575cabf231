// Values that pin a process or a file against reuse of its number.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>

#include "platform/process_information.hpp"

namespace velm::link {

// The kernel's unique generation of a process: what tells a reused pid from the process
// that had it before.
struct ProcessGeneration {
  uint64_t uniqueID = 0;
  uint32_t idVersion = 0;

  // Fails with "process_identity_unavailable".
  [[nodiscard]] static ProcessGeneration read(
      int32_t pid, const platform::ProcessInformation& info = platform::systemProcessInformation());

  friend bool operator==(const ProcessGeneration&, const ProcessGeneration&) = default;
};

// A running process pinned by pid, user, start time, executable path and generation.
struct ProcessIdentity {
  int32_t pid = 0;
  uint32_t uid = 0;
  uint64_t seconds = 0;
  uint64_t microseconds = 0;
  std::string executable;
  ProcessGeneration generation;

  // Reads generation, sample, path, sample, generation, so a pid reused mid-read fails.
  // Fails with "process_identity_unavailable". Any thread.
  [[nodiscard]] static ProcessIdentity read(
      int32_t pid, const platform::ProcessInformation& info = platform::systemProcessInformation());

  // Reads the identity afresh; fails with "process_identity_changed" when it differs.
  void verify(const platform::ProcessInformation& info = platform::systemProcessInformation()) const;
  // The cheap re-check (a sample and a generation, no path); "process_identity_changed".
  void verifyPeer(const platform::ProcessInformation& info = platform::systemProcessInformation()) const;

  friend bool operator==(const ProcessIdentity&, const ProcessIdentity&) = default;
};

// An identity held for repeated checks: the same verdicts as ProcessIdentity::verifyPeer,
// but after the first check each one only asks a hold on the process (has it exited, its
// uid now) instead of reading it anew by pid. A process that keeps running keeps its pid,
// start time and generation, so a hold that has not seen it exit vouches for them.
// Without a hold (the system cannot give one) every check is a full verifyPeer. Any
// thread; several threads may check at once.
class HeldIdentity {
 public:
  explicit HeldIdentity(ProcessIdentity identity,
                        const platform::ProcessInformation& info = platform::systemProcessInformation());

  // Fails with "process_identity_changed".
  void verify() const;
  // For a caller that polls descriptors of its own anyway: the descriptor to poll for
  // POLLIN beside them, after which verifyPolled() takes the place of verify(). -1 until a
  // first full check has passed, or without a hold: call verify().
  [[nodiscard]] int exitDescriptor() const;
  // verify() for a held, confirmed process whose exitDescriptor() was just polled: `events`
  // is what the poll reported for it (POLLERR for a poll that failed).
  void verifyPolled(short events) const;
  [[nodiscard]] const ProcessIdentity& identity() const { return identity_; }

 private:
  const ProcessIdentity identity_;
  const platform::ProcessInformation& info_;
  // Taken before the first full check, so that check proves it holds the pinned process.
  const std::shared_ptr<const platform::ProcessHold> hold_;
  mutable std::atomic<bool> confirmed_{false};
};

// The getpeereid contract: socket, out effective uid, out effective gid; 0 on success.
using Credentials = std::function<int(int socket, uid_t* uid, gid_t* gid)>;
Credentials systemCredentials();

// The authenticated other end of the host socket.
struct Peer {
  ProcessIdentity identity;
  std::string audit;  // the peer's audit token stand-in, see process_information.hpp

  // Fails with "peer_rejected" (or "process_identity_changed" from the final verify).
  [[nodiscard]] static Peer sameUser(
      int socket, const Credentials& credentials = systemCredentials(),
      const platform::ProcessInformation& info = platform::systemProcessInformation());
  [[nodiscard]] static Peer authenticate(
      int socket, const ProcessIdentity& expecting,
      const Credentials& credentials = systemCredentials(),
      const platform::ProcessInformation& info = platform::systemProcessInformation());

  friend bool operator==(const Peer&, const Peer&) = default;
};

// A file pinned by device and inode.
struct FileIdentity {
  int32_t device = 0;
  uint64_t inode = 0;

  explicit FileIdentity(const struct stat& record);
  FileIdentity(int32_t device, uint64_t inode) : device(device), inode(inode) {}

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The fully resolved absolute path of a file, or nothing.
[[nodiscard]] std::optional<std::string> canonicalPath(const std::string& path);

}  // namespace velm::link
