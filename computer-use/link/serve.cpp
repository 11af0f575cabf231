#include "computer-use/link/serve.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "computer-use/common/failure.hpp"

namespace velm::link {

using platform::ActivationPolicy;

void requireAccessoryPolicy(const std::function<ActivationPolicy()>& current,
                            const std::function<bool(ActivationPolicy)>& set) {
  if (current() == ActivationPolicy::accessory) return;
  (void)set(ActivationPolicy::accessory);
  if (current() != ActivationPolicy::accessory) throw Failure("console_unavailable");
}

namespace {

struct StopSignal {
  int signal;
  const char* reason;
};

constexpr StopSignal stopSignals[] = {
    {SIGUSR1, "local_stop"}, {SIGTERM, "session_stopped"}, {SIGINT, "session_stopped"}};

void exitNow(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

void serve(int32_t link, bool desktop, const ServeServices& services) {
  struct stat record {};
  if (::fstat(link, &record) != 0 || !S_ISSOCK(record.st_mode)) throw Failure("invalid_request");

  auto admission = std::make_shared<Admission>();

  // The signals are not set to "ignore" here, unlike where a watcher still sees ignored
  // signals: on Linux an ignored signal is discarded before signalfd can read it. They stay
  // blocked in every thread instead (see the header).
  platform::Queue& queue = platform::Queue::global(platform::QualityOfService::userInitiated);
  std::vector<std::shared_ptr<platform::SignalSource>> sources;
  for (const StopSignal& stop : stopSignals) {
    std::string reason = stop.reason;
    sources.push_back(services.watchSignal(stop.signal, queue, [admission, reason] {
      admission->terminate(reason);
    }));
  }

  platform::Application* application = desktop ? services.application : nullptr;
  std::shared_ptr<SessionDelegate> session;
  if (desktop) {
    if (application == nullptr) throw Failure("console_unavailable");
    requireAccessoryPolicy([application] { return application->activationPolicy(); },
                           [application](ActivationPolicy policy) {
                             return application->setActivationPolicy(policy);
                           });
    if (!services.makeSession) throw Failure("console_unavailable");
    // Checked before the session becomes the delegate, so no failure leaves the
    // application pointing at a session that is gone.
    if (!services.makeHub) throw Failure("internal_error");
    session = services.makeSession(admission);
    application->setDelegate(session.get());
  }

  std::function<void(int)> exit = services.exit ? services.exit : exitNow;
  queue.async([makeHub = services.makeHub, exit, link, admission, session,
               sources = std::move(sources)] {
    std::unique_ptr<LinkHub> hub = makeHub(HubContext{link, admission, session});
    hub->run();
    for (const auto& source : sources) source->cancel();
    if (session) {
      platform::Queue::main().async([session] { session->finish(0); });
    } else {
      exit(0);
    }
  });

  if (application != nullptr) application->run();
  platform::runMain();
}

}  // namespace velm::link
