#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "computer-use/link/helper_hub.hpp"
#include "computer-use/link/wire.hpp"
#include "computer-use/link/wire_request.hpp"
#include "platform/preferred_languages.hpp"

namespace velm::link {

using platform::Json;
using platform::MutexLock;

namespace {

platform::Queue& hubQueue() {
  return platform::Queue::global(platform::QualityOfService::userInitiated);
}

// Until the window worker of the window model is plugged in through the factory, window
// requests that reach the worker are refused the same way as without window calls.
class DisabledWindows final : public WindowWorker {
 public:
  int64_t bindingCount() const override { return 0; }
  void stopAll() override {}
  Wire::Frame respond(const Request&, const std::optional<SessionPermissions::Execution>&,
                      const CallerCheck&) override {
    throw Failure("desktop_disabled");
  }
  void release(const std::string&, const std::optional<std::string>&) override {}
};

PermissionChecks chooseChecks(const HelperHub::Services& services) {
  if (services.permissionChecks) return *services.permissionChecks;
  if (services.desktop) {
    throw std::invalid_argument("a hub with a desktop needs its permission checks");
  }
  return PermissionChecks::headless();
}

// Frames on the paths that end the link before the request loop: a failure to send them
// changes nothing, the link ends either way.
void sendQuietly(Connection& connection, const std::function<std::string()>& build) {
  try {
    connection.sendNow(build());
  } catch (...) {
  }
}

void endAndFlush(Connection& connection) {
  connection.end();
  connection.flush();
}

class Runner final : public LinkHub {
 public:
  explicit Runner(std::shared_ptr<HelperHub> hub) : hub_(std::move(hub)) {}
  void run() override { hub_->run(); }

 private:
  std::shared_ptr<HelperHub> hub_;
};

}  // namespace

void HelperHub::Link::live() const {
  connection->verify();
  admission->check();
}

bool HelperHub::QueueSlot::claim() {
  MutexLock hold(lock_);
  if (!waiting_) return false;
  waiting_ = false;
  return true;
}

std::shared_ptr<HelperHub> HelperHub::make(int32_t link, std::shared_ptr<Admission> admission,
                                           Services services) {
  return std::shared_ptr<HelperHub>(new HelperHub(link, std::move(admission), std::move(services)));
}

std::unique_ptr<LinkHub> HelperHub::runner(std::shared_ptr<HelperHub> hub) {
  return std::make_unique<Runner>(std::move(hub));
}

HelperHub::HelperHub(int32_t link, std::shared_ptr<Admission> admission, Services services)
    : link_(link),
      admission_(std::move(admission)),
      instance_(platform::uuidString()),
      desktop_(std::move(services.desktop)),
      worker_(services.worker ? std::move(services.worker)
                              : platform::Queue::serial("velm.computer-use.window")),
      permissionChecks_(chooseChecks(services)),
      accessWatchdogInterval_(services.accessWatchdogInterval),
      credentials_(std::move(services.credentials)),
      access_(std::move(services.access)),
      windowCalls_(static_cast<bool>(desktop_) || static_cast<bool>(services.windows)),
      clock_(*services.clock),
      timers_(*services.timers),
      permissionsTiming_(services.permissionsTiming),
      socketTiming_(std::move(services.socketTiming)),
      preferredLanguages_(services.preferredLanguages
                              ? std::move(services.preferredLanguages)
                              : std::function<std::vector<std::string>()>(
                                    [] { return platform::preferredLanguages(); })),
      processes_(*services.processes) {
  if (desktop_ && !access_) throw std::invalid_argument("a hub with a desktop needs its access gate");
  if (!admission_) throw std::invalid_argument("a hub needs the process admission");
  windows_ = services.windows ? services.windows() : std::make_shared<DisabledWindows>();
  if (!windows_) throw std::invalid_argument("the window factory gave no worker");
}

HelperHub::~HelperHub() = default;

void HelperHub::run() {
  const std::weak_ptr<HelperHub> weak = weak_from_this();
  const std::shared_ptr<platform::Timer> watchdog = timers_.schedule(
      hubQueue(), timers_.now() + accessWatchdogInterval_, accessWatchdogInterval_,
      std::chrono::milliseconds(100), [weak] {
        if (const std::shared_ptr<HelperHub> self = weak.lock()) self->checkAccess();
      });
  admission_->whenStopped([weak] {
    if (const std::shared_ptr<HelperHub> self = weak.lock()) self->stopped();
  });

  threads_.enter();
  try {
    // The thread holds the hub until it has left the group, so the hub outlives the
    // group's last use even when run() returns at once after the wait.
    platform::startThread("velm.computer-use.serve", serveStackSize,
                          [self = shared_from_this()] {
                            self->serve(self->link_);
                            self->threads_.leave();
                          });
  } catch (...) {
    // No thread, no link: the descriptor would otherwise stay open with nobody serving it.
    ::close(link_);
    threads_.leave();
  }
  (void)threads_.wait();

  (void)admission_->stop("session_stopped");
  finish();
  watchdog->cancel();
}

std::shared_ptr<platform::Timer> HelperHub::repeating(platform::Duration interval,
                                                      platform::Work callback) {
  return timers_.schedule(hubQueue(), timers_.now(), interval, std::chrono::milliseconds(10),
                          std::move(callback));
}

std::shared_ptr<HelperHub::Link> HelperHub::registerLink(
    const std::shared_ptr<Connection>& connection, const std::shared_ptr<Admission>& admission,
    const Hello& hello) {
  MutexLock hold(lock_);
  if (admission_->stopReason()) return nullptr;
  if (lastID_ == std::numeric_limits<uint64_t>::max()) std::abort();
  ++lastID_;
  auto link = std::make_shared<Link>(Link{lastID_, connection, admission, hello});
  links_.emplace(link->id, link);
  return link;
}

void HelperHub::serve(int32_t descriptor) {
  std::optional<Peer> peer;
  try {
    peer.emplace(Peer::sameUser(descriptor, credentials_, processes_));
  } catch (...) {
    ::close(descriptor);
    return;
  }

  const auto linkAdmission = std::make_shared<Admission>();
  std::shared_ptr<Connection> connection;
  try {
    // No extra predicate: the link is intact whenever its socket and peer are.
    connection = Connection::make(descriptor, *peer, linkAdmission, {}, socketTiming_);
  } catch (...) {
    return;  // the connection has closed the descriptor
  }

  const platform::TimePoint helloDeadline = clock_.now() + helloWait;
  std::shared_ptr<platform::Timer> helloTimer = repeating(
      linkCheckInterval, [connection, admission = admission_, clock = &clock_, helloDeadline] {
        if (clock->now() < helloDeadline && !admission->stopReason()) {
          try {
            connection->verify();
          } catch (...) {
            // A failed verify has already ended the connection.
          }
        } else {
          connection->end();
        }
      });

  std::string body;
  std::optional<Request> request;
  try {
    body = connection->nextBody();
    request.emplace(Wire::request(body));
  } catch (...) {
    request.reset();
  }
  const platform::TimePoint decoded = clock_.now();
  helloTimer->cancel();
  helloTimer.reset();

  if (!request || !(decoded < helloDeadline)) {
    sendQuietly(*connection, [] { return Wire::failure(std::nullopt, "invalid_request"); });
    endAndFlush(*connection);
    return;
  }
  const std::string id = request->id;
  if (request->v != 1 || request->method != "hello") {
    sendQuietly(*connection, [&] { return Wire::failure(id, "invalid_request"); });
    endAndFlush(*connection);
    return;
  }

  std::optional<Hello> hello;
  try {
    hello.emplace(body, preferredLanguages_());
  } catch (const Failure& failure) {
    sendQuietly(*connection, [&] { return Wire::failure(id, failure.code); });
    endAndFlush(*connection);
    return;
  } catch (...) {
    sendQuietly(*connection, [&] { return Wire::failure(id, "invalid_request"); });
    endAndFlush(*connection);
    return;
  }

  if (desktop_) {
    std::optional<Failure> console;
    platform::Queue::main().sync([&] {
      try {
        console = desktop_();
      } catch (...) {
        // The judgement never throws by contract; if it does, the console is not known to
        // be usable, and an exception must not escape into the main queue.
        console.emplace("console_unavailable");
      }
    });
    if (console) {
      sendQuietly(*connection, [&] {
        return Wire::failure(id, console->code, hello->promptCode, hello->coverCode,
                             console->occluder);
      });
      endAndFlush(*connection);
      return;
    }
  }

  const std::shared_ptr<Link> link = registerLink(connection, linkAdmission, *hello);
  if (!link) {
    endAndFlush(*connection);
    return;
  }

  std::shared_ptr<SessionPermissions> permissions;
  try {
    Json result = {{"instance", instance_},
                   {"helperPid", static_cast<int32_t>(::getpid())},
                   {"locale", std::string(hello->locale.rawValue())},
                   {"sessionApi", Hello::sessionApi}};
    if (hello->includeAccess) {
      {
        MutexLock hold(lock_);
        permissions = sharedPermissions();
      }
      result["access"] = permissions->start();
    }
    connection->sendNow(Wire::reply(id, std::move(result)));
  } catch (...) {
    std::string code = "internal_error";
    try {
      throw;
    } catch (const Failure& failure) {
      code = failure.code;
    } catch (...) {
    }
    sendQuietly(*connection, [&] {
      return Wire::failure(id, code, hello->promptCode, hello->coverCode);
    });
    ended(link);
    connection->flush();
    return;
  }

  if (permissions) permissions->monitor();

  std::shared_ptr<platform::Timer> verification = repeating(linkCheckInterval, [connection] {
    try {
      connection->verify();
    } catch (...) {
      // A failed verify has already ended the connection, which ends the loop.
    }
  });
  handle(link);
  verification->cancel();
  ended(link);
  connection->flush();
}

}  // namespace velm::link
