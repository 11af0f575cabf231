// What the kernel tells about a process and about the peer of a local socket: the records
// that process identities are built from. Each call is one attempt that either yields its
// record or nothing; judging a record (does its pid match, do two reads agree) is the
// caller's business.
//
// On Linux:
//   - sample: /proc/PID/stat (the pid, the state, the start time in clock ticks since boot,
//     field 22) and /proc/PID/status (the real and effective uid), both opened through one
//     descriptor of /proc/PID so the two files describe the same process. The start time
//     is the ticks since boot split into seconds and microseconds, never added to the boot
//     time (which moves between reads), so a process started within the first second
//     after boot has start seconds 0. A process that has exited but is not yet reaped is
//     gone: it gives no sample.
//   - generation: chosen once per process by probing the kernel (GenerationSource below).
//     With pidfs, the inode number of a pidfd opened for the pid: pidfs numbers it once for
//     each process since boot, so it is the unique id; the version is its low 32 bits,
//     which a pidfd alone (such as the socket's SO_PEERPIDFD) also yields. Without pidfs,
//     every pidfd shares one inode, so the generation is built from the pid and the start
//     time in clock ticks (which together name one process for the life of the boot):
//     the unique id is the pid in the high 22 bits and the ticks in the low 42, the version
//     the ticks' low 32 bits. The ticks are read while a pidfd holds the process and only
//     count once the pidfd shows it has not exited after the read. A process that has
//     exited but is not yet reaped has a generation with pidfs and none without.
//   - executable path: readlink of /proc/PID/exe. A deleted executable's link ends in
//     " (deleted)" and no longer names the file: it counts as unreadable, unless a file of
//     that very name is the executable. The link is readable only for processes this one
//     may trace (in practice: the same user's, or any when running as root).
//   - peer pid: SO_PEERCRED; peer token: SO_PEERCRED and, with pidfs, SO_PEERPIDFD (layout
//     below); without pidfs, SO_PEERCRED and the start ticks of its pid, taken only while
//     the peer's end of the socket is still open.
//
// Minimum kernel: Linux 5.3 (pidfd_open). pidfs comes with 6.9, SO_PEERPIDFD with 6.5.
// Every call may run on any thread; the system implementation keeps no state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include <sys/types.h>

namespace velm::platform {

// One read of a process's record (the stand-in for the BSD info record).
struct ProcessSample {
  int32_t pid = 0;           // the pid the record describes
  uint32_t uid = 0;          // effective uid
  uint32_t realUid = 0;      // real uid
  uint64_t startSeconds = 0;
  uint64_t startMicroseconds = 0;

  friend bool operator==(const ProcessSample&, const ProcessSample&) = default;
};

// The kernel's generation of a process (the stand-in for the unique-identifier record).
struct ProcessGenerationRecord {
  uint64_t uniqueID = 0;
  uint32_t idVersion = 0;

  friend bool operator==(const ProcessGenerationRecord&, const ProcessGenerationRecord&) = default;
};

// The audit token stand-in of a socket peer: eight 32-bit words in native byte order,
// taken when the peer connected (race-free: from the socket, not from /proc):
//   word 0  0 (Linux keeps no audit user id)
//   word 1  effective uid            word 2  effective gid
//   word 3  0 (no real uid)          word 4  0 (no real gid)
//   word 5  pid
//   word 6  high 32 bits of the peer's generation unique id (with pidfs: of its pidfd's inode)
//   word 7  low 32 bits of it: the pid version, equal to ProcessGenerationRecord::idVersion
// Words 6 and 7 together are the peer's ProcessGenerationRecord::uniqueID, whichever the
// generation source.
using AuditToken = std::array<uint8_t, 32>;
inline constexpr size_t auditTokenWords = 8;

// A hold on one process, taken while it had a pid: cheap re-checks that it is still the
// same, live process, with no look-up by pid. Any thread.
class ProcessHold {
 public:
  virtual ~ProcessHold() = default;
  // Whether the held process has exited (or can no longer be asked).
  [[nodiscard]] virtual bool exited() const = 0;
  // The held process's effective uid now, or nothing when it cannot be read; after the
  // process has exited it means nothing (ask exited() first).
  [[nodiscard]] virtual std::optional<uint32_t> effectiveUid() const = 0;
  // A descriptor that polls readable once the held process has exited, for a caller that
  // polls it beside descriptors of its own instead of asking exited(); -1 when none.
  [[nodiscard]] virtual int exitDescriptor() const { return -1; }
};

class ProcessInformation {
 public:
  virtual ~ProcessInformation() = default;

  // A hold on the process that has `pid` now, or nothing when none can be taken (no such
  // process, or a system without process handles); callers then look the pid up anew.
  [[nodiscard]] virtual std::unique_ptr<ProcessHold> hold(int32_t /*pid*/) const { return nullptr; }

  // The process record of pid, or nothing (no such process, exited, unreadable).
  [[nodiscard]] virtual std::optional<ProcessSample> sample(int32_t pid) const = 0;
  // The generation of pid, or nothing.
  [[nodiscard]] virtual std::optional<ProcessGenerationRecord> generation(int32_t pid) const = 0;
  // Writes the executable path of pid into buffer (at most size bytes, not terminated)
  // and returns the number of bytes written, or 0 or less on failure. A result of size
  // means the path may have been cut.
  [[nodiscard]] virtual int executablePath(int32_t pid, char* buffer, size_t size) const = 0;
  // The pid of a connected local socket's peer, or nothing.
  [[nodiscard]] virtual std::optional<int32_t> peerPid(int socket) const = 0;
  // The audit token stand-in of a connected local socket's peer, or nothing.
  [[nodiscard]] virtual std::optional<AuditToken> peerToken(int socket) const = 0;
  // This process's real uid (getuid).
  [[nodiscard]] virtual uint32_t realUserID() const = 0;
};

// Where generations and peer tokens come from.
enum class GenerationSource {
  pidfs,       // pidfd inodes and SO_PEERPIDFD: Linux 6.9 and later
  startTicks,  // pid and start ticks through pidfd_open: Linux 5.3 and later
};

// pidfs when a pidfd of this process lives on it, else start ticks. Opens and closes one
// pidfd; any thread.
[[nodiscard]] GenerationSource probeGenerationSource();

// The real implementation over /proc and the socket options, with the source probed once
// for the process. Lives for the whole process.
[[nodiscard]] const ProcessInformation& systemProcessInformation();
// The real implementation with the given source (a test runs start ticks on a pidfs
// kernel; pidfs on a kernel without it yields no generation and no peer token).
[[nodiscard]] const ProcessInformation& systemProcessInformation(GenerationSource source);

// The getpeereid contract over SO_PEERCRED: the effective uid and gid of a connected local
// socket's peer, as they were when it connected. Returns 0 on success, else -1 with errno
// set (and the out-parameters untouched).
int peerEffectiveIDs(int socket, uid_t* uid, gid_t* gid);

}  // namespace velm::platform
