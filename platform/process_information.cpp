// Process records from /proc, generations from pidfs or from start ticks, peer records from
// SO_PEERCRED and SO_PEERPIDFD or the peer's start ticks.
#include "platform/process_information.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

// Older C library headers lack these; the values are the kernel's ABI.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif
#ifndef PID_FS_MAGIC
#define PID_FS_MAGIC 0x50494446
#endif

namespace velm::platform {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string procPath(int32_t pid, const char* entry) {
  return "/proc/" + std::to_string(pid) + entry;
}

// The system call itself: glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage,
// so C++ cannot link against it. pidfds are always close-on-exec.
int openPidfd(int32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)); }

Descriptor openProcessDirectory(int32_t pid) {
  return Descriptor(
      ::open(procPath(pid, "").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
}

// The whole of a small /proc file, read through a descriptor of its /proc/PID directory.
std::optional<std::string> readEntry(int directory, const char* name) {
  Descriptor file(::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) return std::nullopt;
  std::string text;
  char chunk[1024];
  for (;;) {
    ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return text;
    text.append(chunk, static_cast<size_t>(n));
    if (text.size() > 65536) return std::nullopt;
  }
}

template <typename Number>
bool parseNumber(std::string_view text, Number& out) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// Splits off the next space-separated word of text.
std::string_view nextWord(std::string_view& text) {
  size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    text = {};
    return {};
  }
  text.remove_prefix(start);
  size_t end = text.find(' ');
  std::string_view word = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end);
  return word;
}

struct StatRecord {
  int32_t pid = 0;
  char state = 0;
  uint64_t startTicks = 0;
};

// "PID (COMM) STATE PPID ... STARTTIME ...": the command may hold spaces and parentheses,
// so the fields after it are counted from the last ')'.
std::optional<StatRecord> parseStat(std::string_view text) {
  StatRecord record;
  size_t open = text.find(" (");
  size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  if (!parseNumber(text.substr(0, open), record.pid)) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  if (rest.size() > 0 && rest.back() == '\n') rest.remove_suffix(1);
  // Field 3 is the state, field 22 the start time.
  for (int field = 3; field <= 22; ++field) {
    std::string_view word = nextWord(rest);
    if (word.empty()) return std::nullopt;
    if (field == 3) {
      if (word.size() != 1) return std::nullopt;
      record.state = word[0];
    } else if (field == 22) {
      if (!parseNumber(word, record.startTicks)) return std::nullopt;
    }
  }
  return record;
}

// A zombie still has its /proc entry and its pid, but the process has exited.
bool exited(const StatRecord& record) {
  return record.state == 'Z' || record.state == 'X' || record.state == 'x';
}

// The "Uid:" line of /proc/PID/status: real, effective, saved and file-system uid.
bool parseUids(std::string_view text, uint32_t& real, uint32_t& effective) {
  size_t at = text.starts_with("Uid:") ? 0 : text.find("\nUid:");
  if (at == std::string_view::npos) return false;
  if (at != 0) ++at;
  std::string_view line = text.substr(at + 4);
  line = line.substr(0, line.find('\n'));
  std::string normalized(line);
  for (char& c : normalized) {
    if (c == '\t') c = ' ';
  }
  std::string_view words = normalized;
  return parseNumber(nextWord(words), real) && parseNumber(nextWord(words), effective);
}

// A pidfd says when the process exits; its /proc directory, opened while the pidfd held the
// pid, keeps answering for that process only. The directory's owner is the process's
// effective uid whatever its dumpable mark (one stat, where the status file is a parse of
// text the kernel formats anew on every read).
class PidfdHold final : public ProcessHold {
 public:
  PidfdHold(int pidfd, int directory) : pidfd_(pidfd), directory_(directory) {}

  bool exited() const override {
    struct pollfd entry {pidfd_.get(), POLLIN, 0};
    if (::poll(&entry, 1, 0) < 0) return true;
    return (entry.revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0;
  }

  int exitDescriptor() const override { return pidfd_.get(); }

  std::optional<uint32_t> effectiveUid() const override {
    struct stat record {};
    if (::fstat(directory_.get(), &record) != 0) return std::nullopt;
    return static_cast<uint32_t>(record.st_uid);
  }

 private:
  Descriptor pidfd_;
  Descriptor directory_;
};

// The unique id of the process a pidfd refers to: its inode number, which pidfs numbers
// once per process since boot. On any other file system every pidfd shares one inode.
std::optional<ProcessGenerationRecord> generationOfPidfd(int pidfd) {
  struct statfs system {};
  struct stat record {};
  if (::fstatfs(pidfd, &system) != 0 || system.f_type != PID_FS_MAGIC) return std::nullopt;
  if (::fstat(pidfd, &record) != 0) return std::nullopt;
  uint64_t inode = record.st_ino;
  return ProcessGenerationRecord{inode, static_cast<uint32_t>(inode & 0xffffffffu)};
}

// Whether the process a pidfd holds has not exited: a pidfd polls readable once it has.
bool notExited(int pidfd) {
  struct pollfd entry {pidfd, POLLIN, 0};
  for (;;) {
    int n = ::poll(&entry, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == 0;
  }
}

// The largest pid is 2^22 (PID_MAX_LIMIT), and 2^42 ticks are over a thousand years.
constexpr int pidBits = 22;
constexpr int ticksBits = 42;

// The generation of pid from its start ticks. The record counts only if the process the
// pidfd holds had not exited after the read: it then held the pid all along, so /proc/PID
// was its entry and not that of a process that took the pid over mid-read.
std::optional<ProcessGenerationRecord> generationFromStartTicks(int32_t pid) {
  if (pid <= 0 || pid >= (int32_t{1} << pidBits)) return std::nullopt;
  Descriptor pidfd(openPidfd(pid));
  if (!pidfd.valid()) return std::nullopt;
  Descriptor directory = openProcessDirectory(pid);
  if (!directory.valid()) return std::nullopt;
  std::optional<std::string> text = readEntry(directory.get(), "stat");
  if (!text) return std::nullopt;
  std::optional<StatRecord> stat = parseStat(*text);
  if (!stat || stat->pid != pid || exited(*stat) || !notExited(pidfd.get())) return std::nullopt;
  if (stat->startTicks >= (uint64_t{1} << ticksBits)) return std::nullopt;
  uint64_t unique = (static_cast<uint64_t>(pid) << ticksBits) | stat->startTicks;
  return ProcessGenerationRecord{unique, static_cast<uint32_t>(stat->startTicks & 0xffffffffu)};
}

// Whether the peer's end of a connected socket is still open. The socket holds a reference
// to the record of the peer's pid, not the number: once the peer is reaped the number is
// free for another process, yet SO_PEERCRED still reports it. A peer's own exit closes its
// end before its pid is freed, so an end still open after the peer's start ticks were read
// shows the pid was the peer's during that read. (A peer that handed its end to another
// process before it exited is not caught here; SO_PEERPIDFD catches it.)
bool peerEndOpen(int socket) {
  struct pollfd entry {socket, 0, 0};
  for (;;) {
    int n = ::poll(&entry, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == 0;
  }
}

std::optional<struct ucred> peerCredentials(int socket) {
  struct ucred credentials {};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return std::nullopt;
  }
  if (length != sizeof credentials) {
    errno = EINVAL;
    return std::nullopt;
  }
  return credentials;
}

void putWord(AuditToken& token, size_t word, uint32_t value) {
  std::memcpy(token.data() + word * sizeof value, &value, sizeof value);
}

class SystemProcessInformation final : public ProcessInformation {
 public:
  explicit SystemProcessInformation(GenerationSource source)
      : source_(source), ticksPerSecond_(::sysconf(_SC_CLK_TCK)) {}

  std::unique_ptr<ProcessHold> hold(int32_t pid) const override {
    if (pid <= 0) return nullptr;
    const int pidfd = openPidfd(pid);
    if (pidfd < 0) return nullptr;
    const int directory = ::open(procPath(pid, "").c_str(),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (directory < 0) {
      ::close(pidfd);
      return nullptr;
    }
    return std::make_unique<PidfdHold>(pidfd, directory);
  }

  std::optional<ProcessSample> sample(int32_t pid) const override {
    if (pid <= 0 || ticksPerSecond_ <= 0) return std::nullopt;
    // Both files are opened through this one directory descriptor: once the process is
    // gone, lookups under it fail, so a reused pid cannot mix two processes' records.
    Descriptor directory = openProcessDirectory(pid);
    if (!directory.valid()) return std::nullopt;
    std::optional<std::string> statText = readEntry(directory.get(), "stat");
    std::optional<std::string> statusText = readEntry(directory.get(), "status");
    if (!statText || !statusText) return std::nullopt;
    std::optional<StatRecord> stat = parseStat(*statText);
    if (!stat || exited(*stat)) return std::nullopt;
    ProcessSample sample;
    if (!parseUids(*statusText, sample.realUid, sample.uid)) return std::nullopt;
    auto hz = static_cast<uint64_t>(ticksPerSecond_);
    sample.pid = stat->pid;
    sample.startSeconds = stat->startTicks / hz;
    sample.startMicroseconds = (stat->startTicks % hz) * 1000000 / hz;
    return sample;
  }

  std::optional<ProcessGenerationRecord> generation(int32_t pid) const override {
    if (pid <= 0) return std::nullopt;
    if (source_ == GenerationSource::startTicks) return generationFromStartTicks(pid);
    Descriptor pidfd(openPidfd(pid));
    if (!pidfd.valid()) return std::nullopt;
    return generationOfPidfd(pidfd.get());
  }

  int executablePath(int32_t pid, char* buffer, size_t size) const override {
    if (pid <= 0 || size == 0) return -1;
    std::string link = procPath(pid, "/exe");
    ssize_t n = ::readlink(link.c_str(), buffer, size);
    if (n <= 0) return -1;
    auto length = static_cast<size_t>(n);
    static constexpr std::string_view deleted = " (deleted)";
    if (length < size && std::string_view(buffer, length).ends_with(deleted)) {
      // The executable was removed or replaced: the text names no file any more, unless a
      // file of exactly that name is the one running.
      struct stat named {};
      struct stat running {};
      std::string path(buffer, length);
      if (::stat(path.c_str(), &named) != 0 || ::stat(link.c_str(), &running) != 0 ||
          named.st_dev != running.st_dev || named.st_ino != running.st_ino) {
        return -1;
      }
    }
    return length > static_cast<size_t>(INT32_MAX) ? -1 : static_cast<int>(length);
  }

  std::optional<int32_t> peerPid(int socket) const override {
    std::optional<struct ucred> credentials = peerCredentials(socket);
    if (!credentials) return std::nullopt;
    return static_cast<int32_t>(credentials->pid);
  }

  std::optional<AuditToken> peerToken(int socket) const override {
    std::optional<struct ucred> credentials = peerCredentials(socket);
    if (!credentials || credentials->pid <= 0) return std::nullopt;
    std::optional<ProcessGenerationRecord> generation =
        source_ == GenerationSource::pidfs ? peerGenerationOfPidfd(socket)
                                           : generationFromStartTicks(credentials->pid);
    if (!generation) return std::nullopt;
    if (source_ == GenerationSource::startTicks && !peerEndOpen(socket)) return std::nullopt;
    AuditToken token{};
    putWord(token, 1, credentials->uid);
    putWord(token, 2, credentials->gid);
    putWord(token, 5, static_cast<uint32_t>(credentials->pid));
    putWord(token, 6, static_cast<uint32_t>(generation->uniqueID >> 32));
    putWord(token, 7, generation->idVersion);
    return token;
  }

  uint32_t realUserID() const override { return ::getuid(); }

 private:
  static std::optional<ProcessGenerationRecord> peerGenerationOfPidfd(int socket) {
    int pidfdNumber = -1;
    socklen_t length = sizeof pidfdNumber;
    // The kernel hands this pidfd out close-on-exec.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfdNumber, &length) != 0) {
      return std::nullopt;
    }
    Descriptor pidfd(pidfdNumber);
    if (length != sizeof pidfdNumber || !pidfd.valid()) return std::nullopt;
    return generationOfPidfd(pidfd.get());
  }

  GenerationSource source_;
  long ticksPerSecond_;
};

}  // namespace

// The file system type is the kernel's own statement that a pidfd is a pidfs inode, whose
// number pidfs gives each process once. Comparing the inodes of two processes' pidfds would
// need a second process and would only show that two live processes differ now, not that a
// number is never handed out again. pidfs (6.9) came after SO_PEERPIDFD (6.5), so it also
// vouches for the socket option. A failed pidfd_open picks start ticks, which need a pidfd
// too: on a kernel that has none, generations are simply unavailable.
GenerationSource probeGenerationSource() {
  Descriptor pidfd(openPidfd(static_cast<int32_t>(::getpid())));
  struct statfs system {};
  if (pidfd.valid() && ::fstatfs(pidfd.get(), &system) == 0 && system.f_type == PID_FS_MAGIC) {
    return GenerationSource::pidfs;
  }
  return GenerationSource::startTicks;
}

const ProcessInformation& systemProcessInformation(GenerationSource source) {
  static const SystemProcessInformation pidfs(GenerationSource::pidfs);
  static const SystemProcessInformation startTicks(GenerationSource::startTicks);
  return source == GenerationSource::pidfs ? pidfs : startTicks;
}

const ProcessInformation& systemProcessInformation() {
  static const ProcessInformation& probed = systemProcessInformation(probeGenerationSource());
  return probed;
}

int peerEffectiveIDs(int socket, uid_t* uid, gid_t* gid) {
  std::optional<struct ucred> credentials = peerCredentials(socket);
  if (!credentials) return -1;
  *uid = credentials->uid;
  *gid = credentials->gid;
  return 0;
}

}  // namespace velm::platform
