#include "computer-use/permissions/run_permission_setup.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "computer-use/permissions/permission_setup_handover.hpp"
#include "computer-use/permissions/permission_setup_lock.hpp"
#include "tests/permissions/flow_fixture.hpp"
#include "tests/sim/simulated_application.hpp"
#include "tests/support/failure_code.hpp"

namespace velm::permissions::tests {
namespace {

namespace fs = std::filesystem;
using velm::tests::failureCode;

class TemporaryFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velm-setup-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }
  [[nodiscard]] fs::path lockPath() const { return folder / setupLockName; }

  fs::path folder;
};

TEST_F(TemporaryFolder, LockFileTable) {
  const fs::path elsewhere = folder / "elsewhere";
  std::ofstream(elsewhere).put('x');
  ::chmod(elsewhere.c_str(), 0600);
  const struct {
    const char* name;
    std::function<void(const fs::path&)> prepare;
  } refused[] = {
      {"a symbolic link", [&](const fs::path& lock) { fs::create_symlink(elsewhere, lock); }},
      {"mode 0644",
       [](const fs::path& lock) {
         std::ofstream(lock).flush();
         ::chmod(lock.c_str(), 0644);
       }},
      {"two links",
       [&](const fs::path& lock) { fs::create_hard_link(elsewhere, lock); }},
      {"a directory", [](const fs::path& lock) { fs::create_directory(lock, "/tmp"); }},
  };
  for (const auto& c : refused) {
    fs::remove_all(lockPath());
    c.prepare(lockPath());
    EXPECT_EQ(failureCode([&] { (void)PermissionSetupLock::acquire(folder.string()); }),
              "permission_setup_unavailable")
        << c.name;
  }

  fs::remove_all(lockPath());
  PermissionSetupLock first = PermissionSetupLock::acquire(folder.string());
  EXPECT_TRUE(first.owned);
  struct stat record {};
  ASSERT_EQ(::stat(lockPath().c_str(), &record), 0);
  EXPECT_EQ(record.st_mode & 0777, 0600u);
  const PermissionSetupLock second = PermissionSetupLock::acquire(folder.string());
  EXPECT_FALSE(second.owned) << "held elsewhere: the hand-over path";
  first = PermissionSetupLock();
  EXPECT_TRUE(PermissionSetupLock::acquire(folder.string()).owned)
      << "the lock goes with its descriptor";
}

TEST_F(TemporaryFolder, TheFolderIsTheUsersAlone) {
  const fs::path runtime = folder / "runtime";
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  EXPECT_EQ(permissionSetupFolder(runtime.string(), folder.string()), runtime.string());

  const std::string own = (folder / ("velm-computer-use-" + std::to_string(::getuid()))).string();
  ::chmod(runtime.c_str(), 0750);
  EXPECT_EQ(permissionSetupFolder(runtime.string(), folder.string() + "/"), own)
      << "a runtime folder others may read is passed over";
  EXPECT_EQ(permissionSetupFolder(std::nullopt, folder.string()), own);
  struct stat record {};
  ASSERT_EQ(::stat(own.c_str(), &record), 0);
  EXPECT_EQ(record.st_mode & 0777, 0700u);

  ::chmod(own.c_str(), 0755);
  EXPECT_EQ(failureCode([&] { (void)permissionSetupFolder(std::nullopt, folder.string()); }),
            "permission_setup_unavailable");
  fs::remove(own);
  fs::create_directory_symlink(runtime, own);
  EXPECT_EQ(failureCode([&] { (void)permissionSetupFolder(std::nullopt, folder.string()); }),
            "permission_setup_unavailable");
}

TEST(ForwardedPane, WordsAndLengths) {
  using Pane = std::optional<std::optional<PermissionStep>>;
  EXPECT_EQ(forwardedPane("all"), Pane(std::optional<PermissionStep>()));
  EXPECT_EQ(forwardedPane("accessibility"), Pane(PermissionStep::accessibility));
  EXPECT_EQ(forwardedPane("screen-recording"), Pane(PermissionStep::screenRecording));
  EXPECT_EQ(forwardedPane("Accessibility"), std::nullopt);
  EXPECT_EQ(forwardedPane("screen-recordings"), std::nullopt) << "17 characters";
  EXPECT_EQ(forwardedPane(""), std::nullopt);
  EXPECT_EQ(paneWord(std::nullopt), "all");
}

class HandoverTest : public TemporaryFolder {
 protected:
  void listen(link::Credentials credentials) {
    handover = PermissionSetupHandover::listen(
        folder.string(), std::move(credentials), [this](std::optional<PermissionStep> step) {
          platform::MutexLock lock(mutex);
          received.push_back(step);
          arrived.signal();
        });
  }
  std::vector<std::optional<PermissionStep>> take(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (!arrived.wait(platform::UptimeClock::now() + std::chrono::seconds(5))) break;
    }
    platform::MutexLock lock(mutex);
    return received;
  }

  std::unique_ptr<PermissionSetupHandover> handover;
  platform::Mutex mutex;
  std::vector<std::optional<PermissionStep>> received GUARDED_BY(mutex);
  platform::Semaphore arrived;
};

TEST_F(HandoverTest, DeliversTheWordsOfTheSameUserAndIgnoresTheRest) {
  listen(link::systemCredentials());
  EXPECT_TRUE(forwardPermissionSetup(folder.string(), "screen-recording"));
  EXPECT_TRUE(forwardPermissionSetup(folder.string(), "bogus"));
  EXPECT_TRUE(forwardPermissionSetup(folder.string(), "screen-recording-and-more"));
  EXPECT_TRUE(forwardPermissionSetup(folder.string(), "all"));
  EXPECT_EQ(take(2), (std::vector<std::optional<PermissionStep>>{PermissionStep::screenRecording,
                                                                 std::nullopt}));
}

TEST_F(HandoverTest, ASenderOfAnotherUserIsIgnored) {
  platform::Semaphore asked;
  listen([&asked](int, uid_t* uid, gid_t* gid) {
    *uid = ::getuid() + 1;
    *gid = ::getgid();
    asked.signal();
    return 0;
  });
  EXPECT_TRUE(forwardPermissionSetup(folder.string(), "accessibility"));
  ASSERT_TRUE(asked.wait(platform::UptimeClock::now() + std::chrono::seconds(5)));
  handover.reset();  // waits for the listener, which has judged the sender
  platform::MutexLock lock(mutex);
  EXPECT_TRUE(received.empty());
}

TEST_F(HandoverTest, NobodyListeningIsNoDelivery) {
  platform::ManualClock clock;
  EXPECT_FALSE(forwardPermissionSetup(folder.string(), "all", clock, std::chrono::seconds(2)));
}

// The whole start over the simulated desktop.
class StartTest : public FlowTest {
 protected:
  void SetUp() override {
    FlowTest::SetUp();
    fs::create_directory(home / "lock");
    ::chmod((home / "lock").c_str(), 0700);
  }

  PermissionSetupServices startServices(platform::Application& application) {
    PermissionSetupServices services{application, permissions, *main, {}, {}, {}, {}};
    services.folder = (home / "lock").string();
    services.makeFlow = [this](const PermissionSetupRequest& setup, PermissionSteps initial) {
      PermissionFlow::Services flowServices = this->services();
      flowServices.terminate = [this] { ended.signal(); };
      flow = PermissionFlow::make(setup, std::move(initial), {}, std::move(flowServices));
      return flow;
    };
    services.write = [this](std::string_view bytes) {
      platform::MutexLock lock(mutex);
      written += bytes;
    };
    return services;
  }
  std::string output() {
    platform::MutexLock lock(mutex);
    return written;
  }

  std::string written GUARDED_BY(mutex);
  platform::Semaphore ended;
};

TEST_F(StartTest, TheOwnerWritesReadyShowsTheWindowAndFollowsASecondStart) {
  sim::SimulatedApplication application;
  PermissionSetupServices services = startServices(application);
  bool switched = false;
  services.run = [&] {
    EXPECT_EQ(output(), "ready\n");
    EXPECT_TRUE(panel.visible);
    EXPECT_EQ(flow->state().step, PermissionStep::accessibility);

    // A second start while this one runs: it forwards and writes "ready" too.
    std::string second;
    PermissionSetupServices forwarder = startServices(application);
    forwarder.write = [&second](std::string_view bytes) { second += bytes; };
    request.step = PermissionStep::screenRecording;
    runPermissionSetup(request, forwarder);
    EXPECT_EQ(second, "ready\n");

    for (int i = 0; i < 250 && !switched; ++i) {
      main->sync([&] { switched = flow->state().step == PermissionStep::screenRecording; });
      if (!switched) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    main->sync([this] { panel.actions.close(); });
    EXPECT_TRUE(ended.wait(platform::UptimeClock::now() + std::chrono::seconds(5)));
  };
  request.step = std::nullopt;
  runPermissionSetup(request, services);
  EXPECT_TRUE(switched) << "the running window switched to the forwarded step";
  EXPECT_EQ(application.requestedPolicies(),
            std::vector<platform::ActivationPolicy>{platform::ActivationPolicy::accessory});
  EXPECT_EQ(output(), "ready\n");
  EXPECT_TRUE(PermissionSetupLock::acquire((home / "lock").string()).owned)
      << "returning releases the lock";
}

TEST_F(StartTest, NoAccessoryPolicyIsConsoleUnavailableAndReleasesTheLock) {
  sim::SimulatedApplication application(platform::ActivationPolicy::regular, false);
  PermissionSetupServices services = startServices(application);
  services.run = [] { ADD_FAILURE() << "no window may run"; };
  EXPECT_EQ(failureCode([&] { runPermissionSetup(request, services); }), "console_unavailable");
  EXPECT_EQ(output(), "");
  EXPECT_TRUE(PermissionSetupLock::acquire((home / "lock").string()).owned);
}

}  // namespace
}  // namespace velm::permissions::tests
