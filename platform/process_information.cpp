// Process records from /proc, generations from pidfs, peer records from SO_PEERCRED and
// SO_PEERPIDFD.
#include "platform/process_information.hpp"

#include <fcntl.h>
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
  SystemProcessInformation() : ticksPerSecond_(::sysconf(_SC_CLK_TCK)) {}

  std::optional<ProcessSample> sample(int32_t pid) const override {
    if (pid <= 0 || ticksPerSecond_ <= 0) return std::nullopt;
    // Both files are opened through this one directory descriptor: once the process is
    // gone, lookups under it fail, so a reused pid cannot mix two processes' records.
    Descriptor directory(
        ::open(procPath(pid, "").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!directory.valid()) return std::nullopt;
    std::optional<std::string> statText = readEntry(directory.get(), "stat");
    std::optional<std::string> statusText = readEntry(directory.get(), "status");
    if (!statText || !statusText) return std::nullopt;
    std::optional<StatRecord> stat = parseStat(*statText);
    if (!stat) return std::nullopt;
    // A zombie still has its /proc entry and its pid, but the process has exited.
    if (stat->state == 'Z' || stat->state == 'X' || stat->state == 'x') return std::nullopt;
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
    // The system call itself: glibc 2.36's <sys/pidfd.h> declares pidfd_open without C
    // linkage, so C++ cannot link against it. pidfds are always close-on-exec.
    Descriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u)));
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
    int pidfdNumber = -1;
    socklen_t length = sizeof pidfdNumber;
    // The kernel hands this pidfd out close-on-exec.
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &pidfdNumber, &length) != 0) {
      return std::nullopt;
    }
    Descriptor pidfd(pidfdNumber);
    if (length != sizeof pidfdNumber || !pidfd.valid()) return std::nullopt;
    std::optional<ProcessGenerationRecord> generation = generationOfPidfd(pidfd.get());
    if (!generation) return std::nullopt;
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
  long ticksPerSecond_;
};

}  // namespace

const ProcessInformation& systemProcessInformation() {
  static const SystemProcessInformation information;
  return information;
}

int peerEffectiveIDs(int socket, uid_t* uid, gid_t* gid) {
  std::optional<struct ucred> credentials = peerCredentials(socket);
  if (!credentials) return -1;
  *uid = credentials->uid;
  *gid = credentials->gid;
  return 0;
}

}  // namespace velm::platform
