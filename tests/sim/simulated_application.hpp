// A simulated application object: a policy that a test decides whether it may change, the
// delegate it was given, and the real main queue as its run loop (run it on a test thread).
// Tests deliver desktop events and quit requests to the delegate and read the late answers
// to quit requests.
#pragma once

#include <optional>
#include <vector>

#include "platform/application.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::sim {

class SimulatedApplication final : public platform::Application {
 public:
  explicit SimulatedApplication(
      platform::ActivationPolicy initial = platform::ActivationPolicy::regular,
      bool acceptsPolicyChanges = true);

  platform::ActivationPolicy activationPolicy() const override;
  bool setActivationPolicy(platform::ActivationPolicy policy) override;
  void setDelegate(platform::ApplicationDelegate* delegate) override;
  void run() override;
  void stop() override;
  void replyToApplicationShouldTerminate(bool terminate) override;

  // Hands `event` to the delegate, if any, on the calling thread.
  void deliver(platform::DesktopEvent event);
  // Asks the delegate, on the calling thread, whether to quit; without a delegate the
  // quit goes ahead (TerminateReply::now).
  platform::TerminateReply requestQuit(const std::optional<platform::QuitRequest>& request);
  // Every late answer given with replyToApplicationShouldTerminate(), in order.
  [[nodiscard]] std::vector<bool> terminateReplies() const;

  // Every policy asked for with setActivationPolicy(), in order.
  [[nodiscard]] std::vector<platform::ActivationPolicy> requestedPolicies() const;
  [[nodiscard]] platform::ApplicationDelegate* delegate() const;
  [[nodiscard]] int runs() const;

 private:
  mutable platform::Mutex mutex_;
  platform::ActivationPolicy policy_ GUARDED_BY(mutex_);
  const bool acceptsPolicyChanges_;
  std::vector<platform::ActivationPolicy> requested_ GUARDED_BY(mutex_);
  platform::ApplicationDelegate* delegate_ GUARDED_BY(mutex_) = nullptr;
  int runs_ GUARDED_BY(mutex_) = 0;
  std::vector<bool> terminateReplies_ GUARDED_BY(mutex_);
};

}  // namespace velm::sim
