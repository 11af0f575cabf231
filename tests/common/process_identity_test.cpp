#include "computer-use/common/process_identity.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "computer-use/common/failure.hpp"
#include "tests/sim/fake_process_information.hpp"
#include "tests/support/failure_code.hpp"

extern char** environ;

namespace velm::link {
namespace {

using sim::FakeProcessInformation;
namespace fs = std::filesystem;
using tests::failureCode;

uint32_t word(const std::string& audit, size_t index) {
  uint32_t value = 0;
  std::memcpy(&value, audit.data() + index * sizeof value, sizeof value);
  return value;
}

// A child process running `sleep`, killed and reaped when the test ends.
class Child {
 public:
  explicit Child(const std::string& executable) {
    std::string name = executable;
    std::string seconds = "30";
    char* argv[] = {name.data(), seconds.data(), nullptr};
    if (posix_spawn(&pid_, executable.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int32_t pid() const { return pid_; }

  // Kills the child and waits until it has exited, leaving it a zombie unless reap is set.
  void end(bool reap) {
    ::kill(pid_, SIGKILL);
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid_), &info, reap ? WEXITED : WEXITED | WNOWAIT);
    reaped_ = reap;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A private folder under the system's temporary folder, removed at the end.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::string pattern = (fs::temp_directory_path() / "identity-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// /bin/sleep copied under `name` into a private folder, so a test owns the file a child
// runs; no path when the copy could not be made.
class SleepCopy {
 public:
  explicit SleepCopy(const std::string& name) {
    std::error_code failed;
    if (!folder_.path().empty() && fs::copy_file("/bin/sleep", folder_.path() / name, failed)) {
      path_ = folder_.path() / name;
    }
  }
  const fs::path& path() const { return path_; }

 private:
  TemporaryFolder folder_;
  fs::path path_;
};

// ---- the real system, with each generation source ------------------------------------

using platform::GenerationSource;

// The start-ticks source runs on every kernel from 5.3; pidfs only where the kernel has it.
class SystemIdentityTest : public ::testing::TestWithParam<GenerationSource> {
 protected:
  void SetUp() override {
    if (GetParam() == GenerationSource::pidfs &&
        platform::probeGenerationSource() != GenerationSource::pidfs) {
      GTEST_SKIP() << "this kernel has no pidfs";
    }
  }
  const platform::ProcessInformation& info() const {
    return platform::systemProcessInformation(GetParam());
  }
};

std::string sourceName(const ::testing::TestParamInfo<GenerationSource>& source) {
  return source.param == GenerationSource::pidfs ? "Pidfs" : "StartTicks";
}

INSTANTIATE_TEST_SUITE_P(Sources, SystemIdentityTest,
                         ::testing::Values(GenerationSource::pidfs, GenerationSource::startTicks),
                         sourceName);

TEST_P(SystemIdentityTest, ReadsItsOwnProcessAndVerifiesIt) {
  ProcessIdentity self = ProcessIdentity::read(::getpid(), info());
  EXPECT_EQ(self.pid, ::getpid());
  EXPECT_EQ(self.uid, ::geteuid());
  EXPECT_GT(self.seconds, 0u);
  EXPECT_LT(self.microseconds, 1000000u);
  EXPECT_EQ(self.executable, fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(self.generation, ProcessGeneration::read(::getpid(), info()));
  EXPECT_EQ(ProcessIdentity::read(::getpid(), info()), self);
  EXPECT_NO_THROW(self.verify(info()));
  EXPECT_NO_THROW(self.verifyPeer(info()));
}

TEST_P(SystemIdentityTest, ReadsAChildAsAnotherProcessWithItsOwnExecutable) {
  Child child("/bin/sleep");
  ASSERT_GT(child.pid(), 0);
  ProcessIdentity identity = ProcessIdentity::read(child.pid(), info());
  ProcessIdentity self = ProcessIdentity::read(::getpid(), info());
  EXPECT_EQ(identity.pid, child.pid());
  EXPECT_EQ(identity.executable, canonicalPath("/bin/sleep"));
  EXPECT_NE(identity.generation, self.generation);
  EXPECT_NO_THROW(identity.verify(info()));
  EXPECT_NO_THROW(identity.verifyPeer(info()));
}

// Children started back to back usually start within one clock tick: the generation must
// still tell them apart, as the pidfs inode does.
TEST_P(SystemIdentityTest, ProcessesStartedInTheSameTickHaveDifferentGenerations) {
  Child first("/bin/sleep");
  Child second("/bin/sleep");
  ASSERT_GT(first.pid(), 0);
  ASSERT_GT(second.pid(), 0);
  ProcessGeneration a = ProcessGeneration::read(first.pid(), info());
  ProcessGeneration b = ProcessGeneration::read(second.pid(), info());
  EXPECT_NE(a.uniqueID, b.uniqueID);
  EXPECT_NE(a, ProcessGeneration::read(::getpid(), info()));
}

TEST_P(SystemIdentityTest, AnExitedProcessCannotBeReadAndNoLongerVerifies) {
  for (bool reaped : {false, true}) {
    SCOPED_TRACE(reaped ? "reaped" : "zombie");
    Child child("/bin/sleep");
    ASSERT_GT(child.pid(), 0);
    ProcessIdentity identity = ProcessIdentity::read(child.pid(), info());
    child.end(reaped);
    EXPECT_EQ(failureCode([&] { (void)ProcessIdentity::read(child.pid(), info()); }),
              "process_identity_unavailable");
    EXPECT_EQ(failureCode([&] { identity.verify(info()); }), "process_identity_changed");
    EXPECT_EQ(failureCode([&] { identity.verifyPeer(info()); }), "process_identity_changed");
  }
}

TEST_P(SystemIdentityTest, APidThatNamesNoProcessIsUnavailable) {
  Child child("/bin/sleep");
  ASSERT_GT(child.pid(), 0);
  int32_t pid = child.pid();
  child.end(true);
  EXPECT_EQ(failureCode([&] { (void)ProcessGeneration::read(pid, info()); }),
            "process_identity_unavailable");
  EXPECT_EQ(failureCode([&] { (void)ProcessIdentity::read(INT32_MAX, info()); }),
            "process_identity_unavailable");
}

// The command name comes from the executable's file name; one with spaces and parentheses
// must not shift the fields of the process record.
TEST(ProcessIdentityTest, ReadsAProcessWhoseNameHoldsParenthesesAndSpaces) {
  const SleepCopy copy("x) Z 1 (y");
  ASSERT_FALSE(copy.path().empty());
  Child child(copy.path().string());
  ASSERT_GT(child.pid(), 0);
  ProcessIdentity identity = ProcessIdentity::read(child.pid());
  EXPECT_EQ(identity.executable, canonicalPath(copy.path().string()));
  EXPECT_EQ(identity.uid, ::geteuid());
  EXPECT_NO_THROW(identity.verifyPeer());
}

TEST(ProcessIdentityTest, AnExecutableRemovedOrReplacedOnDiskIsNoLongerItsPath) {
  const SleepCopy copy("sleeper");
  ASSERT_FALSE(copy.path().empty());
  Child child(copy.path().string());
  ASSERT_GT(child.pid(), 0);
  ProcessIdentity identity = ProcessIdentity::read(child.pid());

  fs::remove(copy.path());
  EXPECT_EQ(failureCode([&] { (void)ProcessIdentity::read(child.pid()); }),
            "process_identity_unavailable");
  EXPECT_EQ(failureCode([&] { identity.verify(); }), "process_identity_changed");

  // Even a file created under the name the kernel now reports is not the running one.
  std::ofstream(copy.path().string() + " (deleted)") << "not the executable";
  EXPECT_EQ(failureCode([&] { (void)ProcessIdentity::read(child.pid()); }),
            "process_identity_unavailable");
}

// ---- reads judged over a fake ---------------------------------------------------------

constexpr int32_t kPid = 4242;
constexpr uint32_t kUid = 1000;

class FakeIdentityTest : public ::testing::Test {
 protected:
  FakeIdentityTest() {
    info.setRealUserID(kUid);
    info.setProcess(kPid, FakeProcessInformation::process(kPid, kUid, "/usr/bin/editor"));
  }
  // The code of a read of kPid's identity, "" when it succeeds.
  std::string readCode() {
    return failureCode([&] { (void)ProcessIdentity::read(kPid, info); });
  }

  // A change to kPid's records, named for the trace.
  struct RecordChange {
    const char* name;
    std::function<void(FakeProcessInformation::Process&)> apply;
  };

  FakeProcessInformation info;
};

TEST_F(FakeIdentityTest, NonPositivePidsFailWithoutAnyCall) {
  for (int32_t pid : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(pid);
    EXPECT_EQ(failureCode([&] { (void)ProcessIdentity::read(pid, info); }),
              "process_identity_unavailable");
    EXPECT_EQ(failureCode([&] { (void)ProcessGeneration::read(pid, info); }),
              "process_identity_unavailable");
    ProcessIdentity pinned{pid, kUid, 500, 250, "/usr/bin/editor", {1000, 1000}};
    EXPECT_EQ(failureCode([&] { pinned.verifyPeer(info); }), "process_identity_changed");
  }
  EXPECT_TRUE(info.calls().empty());
}

TEST_F(FakeIdentityTest, ReadReturnsTheFirstSampleAndGeneration) {
  FakeProcessInformation::Process process =
      FakeProcessInformation::process(kPid, kUid, "/opt/Ünïcödé/editor", 77, 12, 999999);
  process.sample.realUid = 0;  // a set-uid program: effective and real uid differ
  info.setProcess(kPid, process);
  ProcessIdentity identity = ProcessIdentity::read(kPid, info);
  EXPECT_EQ(identity, (ProcessIdentity{kPid, kUid, 12, 999999, "/opt/Ünïcödé/editor", {77, 77}}));
}

TEST_F(FakeIdentityTest, UnusableRecordsMakeTheReadUnavailable) {
  const RecordChange cases[] = {
      {"record of another pid", [](auto& p) { p.sample.pid = kPid + 1; }},
      {"start seconds zero", [](auto& p) { p.sample.startSeconds = 0; }},
      {"microseconds out of range", [](auto& p) { p.sample.startMicroseconds = 1000000; }},
      {"empty path", [](auto& p) { p.executable = ""; }},
      {"relative path", [](auto& p) { p.executable = "usr/bin/editor"; }},
      {"invalid UTF-8", [](auto& p) { p.executable = "/usr/bin/\xff"; }},
      {"surrogate in UTF-8", [](auto& p) { p.executable = "/usr/bin/\xed\xa0\x80"; }},
      {"overlong UTF-8", [](auto& p) { p.executable = "/usr/bin/\xc0\xaf"; }},
      {"cut UTF-8", [](auto& p) { p.executable = "/usr/bin/\xc3"; }},
      {"zero byte inside the path", [](auto& p) { p.executable = std::string("/usr/bin\0/x", 11); }},
      {"path fills the whole buffer", [](auto& p) { p.executable = "/" + std::string(4095, 'a'); }},
  };
  for (const RecordChange& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcessInformation::Process process =
        FakeProcessInformation::process(kPid, kUid, "/usr/bin/editor");
    c.apply(process);
    info.setProcess(kPid, process);
    EXPECT_EQ(readCode(), "process_identity_unavailable");
  }
}

TEST_F(FakeIdentityTest, APathOneByteShortOfTheBufferIsAccepted) {
  std::string longest = "/" + std::string(4094, 'a');
  info.setProcess(kPid, FakeProcessInformation::process(kPid, kUid, longest));
  EXPECT_EQ(ProcessIdentity::read(kPid, info).executable, longest);
}

// The pid is reused by another process (same uid, later start, new generation and
// executable) right after the nth call of the read: every point before the last call must
// fail the read, instead of pairing the new process's path with the old one's record.
TEST_F(FakeIdentityTest, APidReusedDuringTheReadFailsIt) {
  for (int after = 1; after <= 4; ++after) {
    SCOPED_TRACE(after);
    info.setProcess(kPid, FakeProcessInformation::process(kPid, kUid, "/usr/bin/editor"));
    int seen = 0;
    info.onCall([&](std::string_view) {
      if (++seen == after) {
        info.setProcess(kPid,
                        FakeProcessInformation::process(kPid, kUid, "/usr/bin/other", 2000, 900));
      }
    });
    EXPECT_EQ(readCode(), "process_identity_unavailable");
  }
}

TEST_F(FakeIdentityTest, SamplesOrGenerationsThatDisagreeFailTheRead) {
  // Applied after the path is read, so only the second sample and generation see it.
  const RecordChange cases[] = {
      {"effective uid", [](auto& p) { p.sample.uid = kUid + 1; }},
      {"real uid", [](auto& p) { p.sample.realUid = kUid + 1; }},
      {"start seconds", [](auto& p) { p.sample.startSeconds += 1; }},
      {"start microseconds", [](auto& p) { p.sample.startMicroseconds += 1; }},
      {"unique id", [](auto& p) { p.generation.uniqueID += 1; }},
      {"id version", [](auto& p) { p.generation.idVersion += 1; }},
  };
  for (const RecordChange& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcessInformation::Process process =
        FakeProcessInformation::process(kPid, kUid, "/usr/bin/editor");
    info.setProcess(kPid, process);
    c.apply(process);
    info.onCall([&](std::string_view call) {
      if (call == "path") info.setProcess(kPid, process);
    });
    EXPECT_EQ(readCode(), "process_identity_unavailable");
  }
}

TEST_F(FakeIdentityTest, VerifyChecksEveryFieldAndVerifyPeerAllButThePath) {
  auto replace = [](FakeProcessInformation::Process process) {
    return [process](FakeProcessInformation& f) { f.setProcess(kPid, process); };
  };
  struct Case {
    const char* name;
    std::function<void(FakeProcessInformation&)> change;
    bool verifies;
    bool peerVerifies;
  };
  const Case cases[] = {
      {"unchanged", [](auto&) {}, true, true},
      {"executable replaced", replace(FakeProcessInformation::process(kPid, kUid, "/tmp/x")),
       false, true},
      {"pid reused", replace(FakeProcessInformation::process(kPid, kUid, "/usr/bin/editor", 2000)),
       false, false},
      {"restarted",
       replace(FakeProcessInformation::process(kPid, kUid, "/usr/bin/editor", 1000, 501)), false,
       false},
      {"other user", replace(FakeProcessInformation::process(kPid, kUid + 1, "/usr/bin/editor")),
       false, false},
      {"exited", [](auto& f) { f.removeProcess(kPid); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    info.setProcess(kPid, FakeProcessInformation::process(kPid, kUid, "/usr/bin/editor"));
    const ProcessIdentity pinned = ProcessIdentity::read(kPid, info);
    c.change(info);
    EXPECT_EQ(failureCode([&] { pinned.verify(info); }), c.verifies ? "" : "process_identity_changed");
    EXPECT_EQ(failureCode([&] { pinned.verifyPeer(info); }),
              c.peerVerifies ? "" : "process_identity_changed");
  }
}

TEST(ProcessIdentityValueTest, IdentitiesThatDifferOnlyInTheExecutableAreUnequal) {
  ProcessIdentity a{7, 1000, 5, 6, "/usr/bin/a", {9, 9}};
  ProcessIdentity b = a;
  EXPECT_EQ(a, b);
  b.executable = "/usr/bin/b";
  EXPECT_NE(a, b);
}

// ---- peers ----------------------------------------------------------------------------

class SocketPair {
 public:
  SocketPair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~SocketPair() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  int agent() const { return fds_[0]; }
  void closeHost() {
    ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};

Credentials fixedCredentials(uid_t uid, gid_t gid) {
  return [uid, gid](int, uid_t* outUid, gid_t* outGid) {
    *outUid = uid;
    *outGid = gid;
    return 0;
  };
}

TEST_P(SystemIdentityTest, APeerOfTheSameUserIsPinnedWithItsAuditToken) {
  SocketPair pair;
  ASSERT_GE(pair.agent(), 0);
  Peer peer = Peer::sameUser(pair.agent(), systemCredentials(), info());
  EXPECT_EQ(peer.identity, ProcessIdentity::read(::getpid(), info()));
  ASSERT_EQ(peer.audit.size(), 32u);
  EXPECT_EQ(word(peer.audit, 1), ::geteuid());
  EXPECT_EQ(word(peer.audit, 2), ::getegid());
  EXPECT_EQ(word(peer.audit, 5), static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(word(peer.audit, 7), peer.identity.generation.idVersion);
  EXPECT_EQ((uint64_t{word(peer.audit, 6)} << 32) | word(peer.audit, 7),
            peer.identity.generation.uniqueID);
  EXPECT_EQ(Peer::authenticate(pair.agent(), peer.identity, systemCredentials(), info()), peer);
}

TEST_P(SystemIdentityTest, AConnectedChildIsThePeerNotTheAgent) {
  std::string name(1, '\0');
  name += "velm-identity-" + std::to_string(::getpid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, name.data(), name.size());
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) _exit(1);
    char byte;
    while (::read(fd, &byte, 1) > 0) {
    }
    _exit(0);
  }
  int agent = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  ASSERT_GE(agent, 0);

  Peer peer = Peer::sameUser(agent, systemCredentials(), info());
  EXPECT_EQ(peer.identity.pid, child);
  EXPECT_NE(peer.identity.generation, ProcessGeneration::read(::getpid(), info()));
  EXPECT_EQ(word(peer.audit, 5), static_cast<uint32_t>(child));

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // Kernels that still answer the socket options for a reaped peer leave the refusal to
  // the final verify; older ones refuse the options themselves.
  EXPECT_THAT(
      failureCode([&] { (void)Peer::authenticate(agent, peer.identity, systemCredentials(), info()); }),
      ::testing::AnyOf("process_identity_changed", "peer_rejected"));
  EXPECT_EQ(failureCode([&] { peer.identity.verifyPeer(info()); }), "process_identity_changed");
  ::close(agent);
}

// A child that waits on the pipe `release` (until it is written to or closed), then runs
// `step`, reports on `done` and waits again until `release` closes.
pid_t waitingChild(const int release[2], int done, const std::function<void()>& step) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  ::close(release[1]);
  char byte = 0;
  if (::read(release[0], &byte, 1) == 1) {
    step();
    (void)::write(done, "x", 1);
    while (::read(release[0], &byte, 1) > 0) {
    }
  }
  _exit(0);
}

// A child that runs until the test lets it exit.
class ReleasedChild {
 public:
  ReleasedChild() {
    if (::pipe2(release_, O_CLOEXEC) != 0) return;
    pid_ = waitingChild(release_, -1, [] {});
    ::close(release_[0]);
    release_[0] = -1;
  }
  ~ReleasedChild() {
    if (pid_ > 0) (void)exitAndReap();
    if (release_[1] >= 0) ::close(release_[1]);
  }
  ReleasedChild(const ReleasedChild&) = delete;
  ReleasedChild& operator=(const ReleasedChild&) = delete;

  pid_t pid() const { return pid_; }

  // Lets the child exit and reaps it: whether it was reaped.
  bool exitAndReap() {
    ::close(release_[1]);
    release_[1] = -1;
    const bool reaped = ::waitpid(pid_, nullptr, 0) == pid_;
    pid_ = -1;
    return reaped;
  }

 private:
  int release_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST(HeldIdentityTest, NoticesThatTheHeldProcessExited) {
  ReleasedChild child;
  ASSERT_GT(child.pid(), 0);
  const HeldIdentity held(ProcessIdentity::read(child.pid()));
  EXPECT_NO_THROW(held.verify());
  EXPECT_NO_THROW(held.verify());

  ASSERT_TRUE(child.exitAndReap());
  EXPECT_EQ(failureCode([&] { held.verify(); }), "process_identity_changed");
}

// The poll a caller makes of its own: no descriptor before the first full check, then one
// that reports the exit, which verifyPolled turns into the verdict.
TEST(HeldIdentityTest, AnExitPolledBesideOtherDescriptorsIsNoticed) {
  ReleasedChild child;
  ASSERT_GT(child.pid(), 0);
  const HeldIdentity held(ProcessIdentity::read(child.pid()));
  EXPECT_EQ(held.exitDescriptor(), -1);
  EXPECT_NO_THROW(held.verify());
  const int exit = held.exitDescriptor();
  ASSERT_GE(exit, 0);
  auto polled = [exit] {
    pollfd entry{exit, POLLIN, 0};
    EXPECT_GE(::poll(&entry, 1, 0), 0);
    return entry.revents;
  };
  EXPECT_NO_THROW(held.verifyPolled(polled()));

  ASSERT_TRUE(child.exitAndReap());
  EXPECT_EQ(failureCode([&] { held.verifyPolled(polled()); }), "process_identity_changed");
  EXPECT_EQ(failureCode([&] { held.verifyPolled(POLLERR); }), "process_identity_changed");
}

TEST(HeldIdentityTest, NoticesAChangedEffectiveUid) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a child another uid";
  int release[2];
  int done[2];
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  const pid_t child = waitingChild(release, done[1], [] {
    if (::setresuid(65534, 65534, 65534) != 0) _exit(2);
  });
  ASSERT_GT(child, 0);
  const HeldIdentity held(ProcessIdentity::read(child));
  EXPECT_NO_THROW(held.verify());

  ASSERT_EQ(::write(release[1], "x", 1), 1);
  char byte = 0;
  ASSERT_EQ(::read(done[0], &byte, 1), 1);
  EXPECT_EQ(failureCode([&] { held.verify(); }), "process_identity_changed");
  for (const int fd : {release[0], release[1], done[0], done[1]}) ::close(fd);
  // The child waits for release's write end to close.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
}

TEST(HeldIdentityTest, TheFirstCheckComparesTheWholePinnedIdentity) {
  ProcessIdentity other = ProcessIdentity::read(::getpid());
  other.seconds += 1;
  const HeldIdentity held(other);
  EXPECT_EQ(failureCode([&] { held.verify(); }), "process_identity_changed");
  EXPECT_EQ(failureCode([&] { held.verify(); }), "process_identity_changed");
}

TEST(HeldIdentityTest, WithoutAHoldEveryCheckReadsTheProcessAnew) {
  sim::FakeProcessInformation fake;
  fake.setProcess(42, sim::FakeProcessInformation::process(42, 1000, "/bin/app"));
  const HeldIdentity held(ProcessIdentity::read(42, fake), fake);
  EXPECT_NO_THROW(held.verify());
  fake.setProcess(42, sim::FakeProcessInformation::process(42, 1000, "/bin/app", 2000));
  EXPECT_EQ(failureCode([&] { held.verify(); }), "process_identity_changed");
}

// Without SO_PEERPIDFD the socket's pid may name a process that took over a reaped peer's
// number; a peer whose end is closed is therefore no longer vouched for by its pid.
TEST(StartTicksPeerTest, APeerWhoseEndIsClosedGivesNoToken) {
  const platform::ProcessInformation& info =
      platform::systemProcessInformation(GenerationSource::startTicks);
  SocketPair pair;
  ASSERT_GE(pair.agent(), 0);
  ASSERT_TRUE(info.peerToken(pair.agent()).has_value());
  ProcessIdentity self = ProcessIdentity::read(::getpid(), info);
  pair.closeHost();
  EXPECT_EQ(info.peerPid(pair.agent()), ::getpid());
  EXPECT_EQ(info.peerToken(pair.agent()), std::nullopt);
  EXPECT_EQ(failureCode([&] { (void)Peer::authenticate(pair.agent(), self, systemCredentials(), info); }),
            "peer_rejected");
}

TEST(PeerTest, AnotherUserIsRejectedOverARealSocket) {
  SocketPair pair;
  ASSERT_GE(pair.agent(), 0);
  EXPECT_EQ(failureCode([&] {
              (void)Peer::sameUser(pair.agent(), fixedCredentials(::getuid() + 1, ::getgid()));
            }),
            "peer_rejected");
}

class FakePeerTest : public FakeIdentityTest {
 protected:
  static constexpr int kSocket = 9;
  static constexpr gid_t kGid = 100;

  FakePeerTest() {
    info.setPeer(kSocket, {kPid, sim::makeAuditToken(kUid, kGid, kPid, 1000)});
  }
  Credentials credentials = fixedCredentials(kUid, kGid);
};

TEST_F(FakePeerTest, SameUserPinsThePeerAndKeepsTheTokenBytes) {
  Peer peer = Peer::sameUser(kSocket, credentials, info);
  EXPECT_EQ(peer.identity, ProcessIdentity::read(kPid, info));
  platform::AuditToken token = sim::makeAuditToken(kUid, kGid, kPid, 1000);
  EXPECT_EQ(peer.audit, std::string(reinterpret_cast<const char*>(token.data()), token.size()));
}

TEST_F(FakePeerTest, AnotherUserIsRejectedBeforeItsIdentityIsRead) {
  EXPECT_EQ(failureCode([&] { (void)Peer::sameUser(kSocket, fixedCredentials(kUid + 1, kGid), info); }),
            "peer_rejected");
  for (const std::string& call : info.calls()) {
    EXPECT_TRUE(call != "sample" && call != "generation" && call != "path") << call;
  }
}

TEST_F(FakePeerTest, SameUserRejectsPeersItCannotPin) {
  struct Case {
    const char* name;
    std::function<void(FakeProcessInformation&)> setUp;
    Credentials credentials;
  };
  const Case cases[] = {
      {"credential call fails", [](auto&) {}, [](int, uid_t*, gid_t*) { return -1; }},
      {"no credential function", [](auto&) {}, Credentials{}},
      {"no peer pid", [](auto& f) { f.setPeer(kSocket, {std::nullopt, std::nullopt}); },
       credentials},
      {"peer pid zero",
       [](auto& f) { f.setPeer(kSocket, {0, sim::makeAuditToken(kUid, kGid, 0, 1000)}); },
       credentials},
      {"identity unreadable", [](auto& f) { f.removeProcess(kPid); }, credentials},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcessInformation fresh;
    fresh.setRealUserID(kUid);
    fresh.setProcess(kPid, FakeProcessInformation::process(kPid, kUid, "/usr/bin/editor"));
    fresh.setPeer(kSocket, {kPid, sim::makeAuditToken(kUid, kGid, kPid, 1000)});
    c.setUp(fresh);
    EXPECT_EQ(failureCode([&] { (void)Peer::sameUser(kSocket, c.credentials, fresh); }),
              "peer_rejected");
  }
}

TEST_F(FakePeerTest, AuthenticateRejectsEveryMismatch) {
  const ProcessIdentity expecting = ProcessIdentity::read(kPid, info);
  struct Case {
    const char* name;
    Credentials credentials;
    std::optional<FakeProcessInformation::SocketPeer> peer;
    std::optional<uint32_t> realUserID;
  };
  auto token = [](uint32_t uid, uint32_t gid, int32_t pid, uint64_t unique) {
    return sim::makeAuditToken(uid, gid, pid, unique);
  };
  const Case cases[] = {
      {"agent runs as another user", fixedCredentials(kUid, kGid), std::nullopt, kUid + 1},
      {"credentials of another user",
       fixedCredentials(kUid + 1, kGid),
       FakeProcessInformation::SocketPeer{kPid, token(kUid + 1, kGid, kPid, 1000)},
       std::nullopt},
      {"another pid", fixedCredentials(kUid, kGid),
       FakeProcessInformation::SocketPeer{kPid + 1, token(kUid, kGid, kPid + 1, 1000)},
       std::nullopt},
      {"no token", fixedCredentials(kUid, kGid),
       FakeProcessInformation::SocketPeer{kPid, std::nullopt}, std::nullopt},
      {"token uid", fixedCredentials(kUid, kGid),
       FakeProcessInformation::SocketPeer{kPid, token(kUid + 1, kGid, kPid, 1000)}, std::nullopt},
      {"token gid", fixedCredentials(kUid, kGid),
       FakeProcessInformation::SocketPeer{kPid, token(kUid, kGid + 1, kPid, 1000)}, std::nullopt},
      {"token pid", fixedCredentials(kUid, kGid),
       FakeProcessInformation::SocketPeer{kPid, token(kUid, kGid, kPid + 1, 1000)}, std::nullopt},
      {"token pid version", fixedCredentials(kUid, kGid),
       FakeProcessInformation::SocketPeer{kPid, token(kUid, kGid, kPid, 1001)}, std::nullopt},
      {"token unique id high half", fixedCredentials(kUid, kGid),
       FakeProcessInformation::SocketPeer{kPid, token(kUid, kGid, kPid, 1000 + (1ull << 32))},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.peer) info.setPeer(kSocket, *c.peer);
    info.setRealUserID(c.realUserID.value_or(kUid));
    EXPECT_EQ(failureCode([&] { (void)Peer::authenticate(kSocket, expecting, c.credentials, info); }),
              "peer_rejected");
    info.setPeer(kSocket, {kPid, token(kUid, kGid, kPid, 1000)});
    info.setRealUserID(kUid);
  }
  EXPECT_NO_THROW((void)Peer::authenticate(kSocket, expecting, credentials, info));
}

TEST_F(FakePeerTest, AuthenticatePassesOnAChangedIdentity) {
  const ProcessIdentity expecting = ProcessIdentity::read(kPid, info);
  info.setProcess(kPid, FakeProcessInformation::process(kPid, kUid, "/usr/bin/replaced"));
  EXPECT_EQ(failureCode([&] { (void)Peer::authenticate(kSocket, expecting, credentials, info); }),
            "process_identity_changed");
}

// ---- files and failures ---------------------------------------------------------------

TEST(CanonicalPathTest, ResolvesSymbolicLinksAndRefusesWhatNamesNoFile) {
  TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  fs::path target = folder.path() / "target";
  std::ofstream(target.string()) << "x";
  fs::create_symlink(target, folder.path() / "link");
  std::string resolved = fs::canonical(target).string();

  EXPECT_EQ(canonicalPath((folder.path() / "link").string()), resolved);
  EXPECT_EQ(canonicalPath((folder.path() / "." / "link").string()), resolved);
  EXPECT_EQ(canonicalPath((folder.path() / "missing").string()), std::nullopt);
  fs::create_symlink(folder.path() / "missing", folder.path() / "dangling");
  EXPECT_EQ(canonicalPath((folder.path() / "dangling").string()), std::nullopt);
  // A zero byte would otherwise cut the path to the folder itself.
  EXPECT_EQ(canonicalPath(folder.path().string() + std::string("\0/missing", 9)), std::nullopt);
}

TEST(FileIdentityTest, NamesOfOneFileShareAnIdentityAndOtherFilesDiffer) {
  TemporaryFolder folder;
  ASSERT_FALSE(folder.path().empty());
  fs::path a = folder.path() / "a";
  fs::path b = folder.path() / "b";
  std::ofstream(a.string()) << "a";
  std::ofstream(b.string()) << "b";
  fs::create_hard_link(a, folder.path() / "a2");
  auto identity = [](const fs::path& path) {
    struct stat record {};
    EXPECT_EQ(::stat(path.c_str(), &record), 0);
    return FileIdentity(record);
  };
  EXPECT_EQ(identity(a), identity(folder.path() / "a2"));
  EXPECT_NE(identity(a), identity(b));
}

TEST(FailureTest, AFailureWithOnlyACodeHasNoOccluderAndNoStepCount) {
  Failure failure("window_unavailable");
  EXPECT_EQ(failure.code, "window_unavailable");
  EXPECT_EQ(failure.occluder, std::nullopt);
  EXPECT_EQ(failure.completedSteps, std::nullopt);
}

}  // namespace
}  // namespace velm::link
