#include "platform/linux/linux_application.hpp"

#include "platform/dispatch/dispatch.hpp"

namespace velm::platform {
namespace {

class LinuxApplication final : public Application {
 public:
  ActivationPolicy activationPolicy() const override { return ActivationPolicy::prohibited; }
  // No desktop connection yet: only the policy the process already has can be "taken".
  bool setActivationPolicy(ActivationPolicy policy) override {
    return policy == ActivationPolicy::prohibited;
  }
  void setDelegate(ApplicationDelegate* delegate) override { delegate_ = delegate; }
  void run() override { runMain(); }
  void stop() override { stopMain(); }

 private:
  ApplicationDelegate* delegate_ = nullptr;
};

}  // namespace

Application& linuxApplication() {
  // Never destroyed: the process exits from a queue with _exit, while threads still run.
  static LinuxApplication* const application = new LinuxApplication;
  return *application;
}

}  // namespace velm::platform
