#include "computer-use/common/process_identity.hpp"

#include <poll.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "computer-use/common/failure.hpp"

namespace velm::link {
namespace {

Failure unavailable() { return Failure("process_identity_unavailable"); }
Failure changed() { return Failure("process_identity_changed"); }
Failure rejected() { return Failure("peer_rejected"); }

constexpr size_t pathBufferSize = 4096;

platform::ProcessSample takeSample(int32_t pid, const platform::ProcessInformation& info) {
  if (pid <= 0) throw unavailable();
  std::optional<platform::ProcessSample> sample = info.sample(pid);
  if (!sample || sample->pid != pid || sample->startSeconds == 0 ||
      sample->startMicroseconds >= 1000000) {
    throw unavailable();
  }
  return *sample;
}

bool sameStart(const platform::ProcessSample& a, uint64_t seconds, uint64_t microseconds) {
  return a.startSeconds == seconds && a.startMicroseconds == microseconds;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUTF8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    size_t length = 0;
    uint32_t scalar = 0;
    if (byte < 0x80) {
      ++i;
      continue;
    } else if (byte >= 0xc2 && byte <= 0xdf) {
      length = 2;
      scalar = byte & 0x1fu;
    } else if (byte >= 0xe0 && byte <= 0xef) {
      length = 3;
      scalar = byte & 0x0fu;
    } else if (byte >= 0xf0 && byte <= 0xf4) {
      length = 4;
      scalar = byte & 0x07u;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      auto continuation = static_cast<unsigned char>(text[i + k]);
      if ((continuation & 0xc0u) != 0x80u) return false;
      scalar = (scalar << 6) | (continuation & 0x3fu);
    }
    if ((length == 3 && scalar < 0x800) || (length == 4 && scalar < 0x10000) ||
        scalar > 0x10ffff || (scalar >= 0xd800 && scalar <= 0xdfff)) {
      return false;
    }
    i += length;
  }
  return true;
}

uint32_t tokenWord(const platform::AuditToken& token, size_t word) {
  uint32_t value = 0;
  std::memcpy(&value, token.data() + word * sizeof value, sizeof value);
  return value;
}

}  // namespace

ProcessGeneration ProcessGeneration::read(int32_t pid, const platform::ProcessInformation& info) {
  if (pid <= 0) throw unavailable();
  std::optional<platform::ProcessGenerationRecord> record = info.generation(pid);
  if (!record) throw unavailable();
  return ProcessGeneration{record->uniqueID, record->idVersion};
}

ProcessIdentity ProcessIdentity::read(int32_t pid, const platform::ProcessInformation& info) {
  if (pid <= 0) throw unavailable();
  ProcessGeneration first = ProcessGeneration::read(pid, info);
  platform::ProcessSample before = takeSample(pid, info);
  // Not cleared: the call writes only the bytes it reports.
  std::array<char, pathBufferSize> buffer;
  int n = info.executablePath(pid, buffer.data(), buffer.size());
  platform::ProcessSample after = takeSample(pid, info);

  // A path that fills the buffer may have been cut, and a path with a zero byte inside is
  // not the one the process runs.
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) throw unavailable();
  auto length = static_cast<size_t>(n);
  if (std::memchr(buffer.data(), 0, length) != nullptr) throw unavailable();
  std::string_view path(buffer.data(), length);
  if (!isUTF8(path) || path.front() != '/') throw unavailable();

  if (before.uid != after.uid || before.realUid != after.realUid ||
      !sameStart(after, before.startSeconds, before.startMicroseconds)) {
    throw unavailable();
  }
  if (ProcessGeneration::read(pid, info) != first) throw unavailable();

  return ProcessIdentity{pid,
                         before.uid,
                         before.startSeconds,
                         before.startMicroseconds,
                         std::string(path),
                         first};
}

void ProcessIdentity::verify(const platform::ProcessInformation& info) const {
  std::optional<ProcessIdentity> now;
  try {
    now = read(pid, info);
  } catch (const Failure&) {
    throw changed();
  }
  if (*now != *this) throw changed();
}

void ProcessIdentity::verifyPeer(const platform::ProcessInformation& info) const {
  try {
    platform::ProcessSample sample = takeSample(pid, info);
    if (sample.uid != uid || !sameStart(sample, seconds, microseconds)) throw changed();
    if (ProcessGeneration::read(pid, info) != generation) throw changed();
  } catch (const Failure&) {
    throw changed();
  }
}

HeldIdentity::HeldIdentity(ProcessIdentity identity, const platform::ProcessInformation& info)
    : identity_(std::move(identity)), info_(info), hold_(info.hold(identity_.pid)) {}

void HeldIdentity::verify() const {
  if (!hold_ || !confirmed_.load(std::memory_order_acquire)) {
    identity_.verifyPeer(info_);
    if (hold_) confirmed_.store(true, std::memory_order_release);
  }
  if (!hold_) return;
  // The uid first: a process still running after it was read had that uid.
  if (hold_->effectiveUid() != identity_.uid || hold_->exited()) throw changed();
}

int HeldIdentity::exitDescriptor() const {
  if (!hold_ || !confirmed_.load(std::memory_order_acquire)) return -1;
  return hold_->exitDescriptor();
}

void HeldIdentity::verifyPolled(short events) const {
  if ((events & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0) throw changed();
  if (hold_->effectiveUid() != identity_.uid) throw changed();
}

Credentials systemCredentials() {
  return [](int socket, uid_t* uid, gid_t* gid) {
    return platform::peerEffectiveIDs(socket, uid, gid);
  };
}

Peer Peer::sameUser(int socket, const Credentials& credentials,
                    const platform::ProcessInformation& info) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (!credentials || credentials(socket, &uid, &gid) != 0) throw rejected();
  if (uid != info.realUserID()) throw rejected();
  std::optional<int32_t> pid = info.peerPid(socket);
  if (!pid || *pid <= 0) throw rejected();
  std::optional<ProcessIdentity> identity;
  try {
    identity = ProcessIdentity::read(*pid, info);
  } catch (const Failure&) {
    throw rejected();
  }
  return authenticate(socket, *identity, credentials, info);
}

Peer Peer::authenticate(int socket, const ProcessIdentity& expecting,
                        const Credentials& credentials,
                        const platform::ProcessInformation& info) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (!credentials || credentials(socket, &uid, &gid) != 0) throw rejected();
  if (uid != info.realUserID() || uid != expecting.uid) throw rejected();
  std::optional<int32_t> pid = info.peerPid(socket);
  if (!pid || *pid <= 0 || *pid != expecting.pid) throw rejected();
  std::optional<platform::AuditToken> token = info.peerToken(socket);
  if (!token) throw rejected();
  // Words 6 and 7 are the whole unique id of the peer's pidfd; the version alone (word 7)
  // is only its low half, so both are compared.
  uint64_t tokenUniqueID = (uint64_t{tokenWord(*token, 6)} << 32) | tokenWord(*token, 7);
  if (tokenWord(*token, 1) != uid || tokenWord(*token, 2) != gid ||
      tokenWord(*token, 5) != static_cast<uint32_t>(*pid) ||
      tokenWord(*token, 7) != expecting.generation.idVersion ||
      tokenUniqueID != expecting.generation.uniqueID) {
    throw rejected();
  }
  expecting.verify(info);
  return Peer{expecting, std::string(reinterpret_cast<const char*>(token->data()), token->size())};
}

// Linux device numbers are 32 bits wide (12 bits of major, 20 of minor) even though dev_t
// is 64: the value fits an unsigned 32-bit word, kept here bit for bit.
FileIdentity::FileIdentity(const struct stat& record)
    : device(std::bit_cast<int32_t>(static_cast<uint32_t>(record.st_dev))),
      inode(static_cast<uint64_t>(record.st_ino)) {}

std::optional<std::string> canonicalPath(const std::string& path) {
  // A zero byte would cut the path short and resolve some other file.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr),
                                                        &std::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

}  // namespace velm::link
