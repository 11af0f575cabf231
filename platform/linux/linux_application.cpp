#include "platform/linux/linux_application.hpp"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "platform/dispatch/dispatch.hpp"
#include "platform/linux/desktop_events.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::platform {
namespace {

class LinuxApplication final : public Application {
 public:
  ActivationPolicy activationPolicy() const override {
    MutexLock hold(lock_);
    return policy_;
  }

  bool setActivationPolicy(ActivationPolicy policy) override {
    if (policy != ActivationPolicy::prohibited && !displayOpens()) return false;
    {
      MutexLock hold(lock_);
      policy_ = policy;
    }
    startWatching();
    return true;
  }

  void setDelegate(ApplicationDelegate* delegate) override {
    {
      // Waits for a desktop event being delivered to the previous delegate.
      MutexLock delivering(deliveryLock_);
      MutexLock hold(lock_);
      delegate_ = delegate;
    }
    startWatching();
  }

  void run() override { runMain(); }
  void stop() override { stopMain(); }

  void replyToApplicationShouldTerminate(bool terminate) override {
    bool pending = false;
    {
      MutexLock hold(lock_);
      pending = quitPending_;
      quitPending_ = false;
    }
    if (pending && terminate) this->terminate();
  }

 private:
  static bool displayOpens() { return x11::sharedDisplay().with([](const auto&) { return true; }).has_value(); }

  [[noreturn]] void terminate() {
    std::fflush(nullptr);
    ::_exit(0);
  }

  // Main queue.
  void deliverQuit(const QuitRequest& request) {
    ApplicationDelegate* delegate = nullptr;
    {
      MutexLock hold(lock_);
      delegate = delegate_;
    }
    if (delegate == nullptr) terminate();
    switch (delegate->applicationShouldTerminate(request)) {
      case TerminateReply::now: terminate();
      case TerminateReply::later: {
        MutexLock hold(lock_);
        quitPending_ = true;
        return;
      }
      case TerminateReply::cancel: return;
    }
  }

  void startWatching() EXCLUDES(lock_) {
    MutexLock hold(lock_);
    if (watcher_ || delegate_ == nullptr || policy_ == ActivationPolicy::prohibited) return;
    DesktopEventWatcher::Sinks sinks;
    sinks.event = [this](DesktopEvent event) {
      MutexLock delivering(deliveryLock_);
      ApplicationDelegate* delegate = nullptr;
      {
        MutexLock hold(lock_);
        delegate = delegate_;
      }
      if (delegate != nullptr) delegate->desktopEvent(event);
    };
    sinks.quit = [this](QuitRequest request) {
      Queue::main().async([this, request] { deliverQuit(request); });
    };
    watcher_ = std::make_unique<DesktopEventWatcher>(std::move(sinks));
  }

  // Held while a desktop event is delivered; taken before lock_.
  Mutex deliveryLock_;
  mutable Mutex lock_;
  ActivationPolicy policy_ GUARDED_BY(lock_) = ActivationPolicy::prohibited;
  ApplicationDelegate* delegate_ GUARDED_BY(lock_) = nullptr;
  bool quitPending_ GUARDED_BY(lock_) = false;
  std::unique_ptr<DesktopEventWatcher> watcher_ GUARDED_BY(lock_);
};

}  // namespace

Application& linuxApplication() {
  // Never destroyed: the process exits from a queue with _exit, while threads still run.
  static LinuxApplication* const application = new LinuxApplication;
  return *application;
}

}  // namespace velm::platform
