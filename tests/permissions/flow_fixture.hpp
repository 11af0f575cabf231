// A setup-window controller over the simulated desktop: a serial queue stands in for the
// main queue, a manual clock drives its timers (counted, so a test sees which were made),
// and the probe answers what the test says, optionally held until the test lets it go.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "computer-use/permissions/permission_flow.hpp"
#include "platform/dispatch/manual_clock.hpp"
#include "platform/thread_annotations.hpp"
#include "tests/sim/fixed_advance_text.hpp"
#include "tests/sim/sim_desktop.hpp"
#include "tests/sim/sim_permission_system.hpp"
#include "tests/sim/sim_setup_panel.hpp"
#include "tests/sim/sim_workspace.hpp"

namespace velm::permissions::tests {

inline platform::Duration secondsOf(double seconds) {
  return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds));
}

// Forwards to a manual clock and remembers the interval of every timer made.
class CountingTimers final : public platform::TimerScheduler {
 public:
  explicit CountingTimers(platform::ManualClock& clock) : clock_(clock) {}
  std::shared_ptr<platform::Timer> schedule(platform::Queue& queue, platform::TimePoint first,
                                            std::optional<platform::Duration> interval,
                                            platform::Duration leeway,
                                            platform::Work handler) override EXCLUDES(mutex_) {
    {
      platform::MutexLock lock(mutex_);
      made_.push_back({interval.value_or(platform::Duration::zero()), leeway});
    }
    return clock_.schedule(queue, first, interval, leeway, std::move(handler));
  }
  platform::TimePoint now() const override { return clock_.now(); }

  struct Made {
    platform::Duration interval;
    platform::Duration leeway;
  };
  [[nodiscard]] std::vector<Made> made() const EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return made_;
  }

 private:
  platform::ManualClock& clock_;
  mutable platform::Mutex mutex_;
  std::vector<Made> made_ GUARDED_BY(mutex_);
};

class FlowTest : public ::testing::Test {
 protected:
  static constexpr int32_t settingsPid = 600;
  static constexpr uint32_t settingsNumber = 61;

  void SetUp() override {
    char pattern[] = "/tmp/velm-flow-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    home = pattern;
    request.installation = link::FileIdentity(3, 99);
    desktop.setWindows(std::vector<sim::SimWindow>{});
  }
  void TearDown() override {
    if (flow) onMain([this] { flow.reset(); });
    releaseProbe();
    drain();
    std::filesystem::remove_all(home);
  }

  PermissionFlow::Services services() {
    return PermissionFlow::Services{
        permissions, desktop, workspace, panel, text, *main, timers, *probeQueue,
        [this] { return runProbe(); }, version, "/opt/velm/velm-computer-use", "/opt/velm",
        (home / "markers").string(), {"com.apple.systempreferences"},
        [this] { ++terminations; }};
  }

  // Makes and shows the controller with the grants the permission system reports now.
  void start(std::optional<PermissionStep> step) {
    request.step = step;
    onMain([&] {
      const PermissionSteps initial =
          PermissionFlow::grants(permissions, permissions.trusted, std::nullopt);
      flow = PermissionFlow::make(request, initial, [this] { return alerts(); }, services());
      flow->show(step);
    });
    drain();
  }

  void onMain(const std::function<void()>& work) { main->sync(work); }
  // Lets time pass, then waits for a probe started meanwhile and what it posted back.
  void advance(double seconds) {
    clock.advance(secondsOf(seconds));
    drain();
  }
  void drain() {
    if (holding) return;
    probeQueue->sync([] {});
    main->sync([] {});
  }

  void grantAccessibility() { permissions.trusted = true, permissions.canPost = true; }
  void holdProbe() { holding = true; }
  void releaseProbe() {
    if (!holding.exchange(false)) return;
    gate.signal();
    drain();
  }

  // Waits until a held probe has begun on its queue.
  bool awaitProbeStart() {
    return started.wait(platform::UptimeClock::now() + std::chrono::seconds(10));
  }

  std::optional<bool> alerts() {
    ++alertReads;
    return alertsOnScreen.load();
  }

  std::optional<link::PermissionGrants> runProbe() {
    ++probes;
    started.signal();
    if (holding) (void)gate.wait();
    platform::MutexLock lock(mutex);
    return probeAnswer;
  }
  void setProbeAnswer(std::optional<link::PermissionGrants> answer) {
    platform::MutexLock lock(mutex);
    probeAnswer = answer;
  }

  void showSettingsWindow(platform::Rect serverBounds, bool onScreen = true) {
    workspace.setRunning("com.apple.systempreferences", {settingsPid});
    desktop.setWindows(std::vector<sim::SimWindow>{
        {settingsNumber, settingsPid, "System Settings", 0, serverBounds, "Privacy", 1, onScreen}});
  }

  std::filesystem::path home;
  PermissionSetupRequest request{{}, {}, "/nonexistent"};
  sim::SimPermissionSystem permissions;
  sim::SimDesktop desktop;
  sim::SimWorkspace workspace;
  sim::SimSetupPanel panel;
  sim::FixedAdvanceText text;
  platform::ManualClock clock;
  CountingTimers timers{clock};
  std::shared_ptr<platform::Queue> main = platform::Queue::serial("test.main");
  std::shared_ptr<platform::Queue> probeQueue = platform::Queue::serial("test.probe");
  platform::OperatingSystemVersion version{15, 0, 0};
  std::shared_ptr<PermissionFlow> flow;

  std::atomic<int> terminations{0};
  std::atomic<int> probes{0};
  std::atomic<int> alertReads{0};
  std::atomic<bool> alertsOnScreen{false};
  std::atomic<bool> holding{false};
  platform::Semaphore gate;
  platform::Semaphore started;
  platform::Mutex mutex;
  std::optional<link::PermissionGrants> probeAnswer GUARDED_BY(mutex);
};

}  // namespace velm::permissions::tests
