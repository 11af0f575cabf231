#include "tests/sim/simulated_application.hpp"

#include "platform/dispatch/dispatch.hpp"

namespace velm::sim {

using platform::ActivationPolicy;
using platform::MutexLock;

SimulatedApplication::SimulatedApplication(ActivationPolicy initial, bool acceptsPolicyChanges)
    : policy_(initial), acceptsPolicyChanges_(acceptsPolicyChanges) {}

ActivationPolicy SimulatedApplication::activationPolicy() const {
  MutexLock hold(mutex_);
  return policy_;
}

bool SimulatedApplication::setActivationPolicy(ActivationPolicy policy) {
  MutexLock hold(mutex_);
  requested_.push_back(policy);
  if (acceptsPolicyChanges_) policy_ = policy;
  return policy_ == policy;
}

void SimulatedApplication::setDelegate(platform::ApplicationDelegate* delegate) {
  MutexLock hold(mutex_);
  delegate_ = delegate;
}

void SimulatedApplication::run() {
  {
    MutexLock hold(mutex_);
    ++runs_;
  }
  platform::runMain();
}

void SimulatedApplication::stop() { platform::stopMain(); }

void SimulatedApplication::replyToApplicationShouldTerminate(bool terminate) {
  MutexLock hold(mutex_);
  terminateReplies_.push_back(terminate);
}

void SimulatedApplication::deliver(platform::DesktopEvent event) {
  platform::ApplicationDelegate* target = delegate();
  if (target != nullptr) target->desktopEvent(event);
}

platform::TerminateReply SimulatedApplication::requestQuit(
    const std::optional<platform::QuitRequest>& request) {
  platform::ApplicationDelegate* target = delegate();
  if (target == nullptr) return platform::TerminateReply::now;
  return target->applicationShouldTerminate(request);
}

std::vector<bool> SimulatedApplication::terminateReplies() const {
  MutexLock hold(mutex_);
  return terminateReplies_;
}

std::vector<ActivationPolicy> SimulatedApplication::requestedPolicies() const {
  MutexLock hold(mutex_);
  return requested_;
}

platform::ApplicationDelegate* SimulatedApplication::delegate() const {
  MutexLock hold(mutex_);
  return delegate_;
}

int SimulatedApplication::runs() const {
  MutexLock hold(mutex_);
  return runs_;
}

}  // namespace velm::sim
