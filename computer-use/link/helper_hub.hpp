// The serve-mode object that owns the host link: it accepts the link with the hello, runs
// the request loop, queues window requests on the one serial worker queue with their
// deadlines, tracks which link owns which binding, keeps the session permissions that all
// links share, runs the access watchdog, and shuts everything down in order when the
// process admission stops.
//
// One class over three sources: helper_hub_links.cpp (construction, run, the hello),
// helper_hub_requests.cpp (the request loop and the worker queue), helper_hub_shutdown.cpp
// (binding ownership, the watchdog, the stop callback and shutdown).
//
// Threads: run() blocks a thread of the global user-initiated queue for the life of the
// process; the link is served on its own thread (1 MiB stack); the console check of each
// hello runs synchronously on the main queue; every window-worker call runs on the worker
// queue; the link timers, the watchdog and the queue-deadline timers fire on the global
// user-initiated queue.
//
// Locks: the hub lock guards `permissions_`, `links_`, `lastID_`, `bound_` and `orphaned_`
// only. While it is held the hub may read an admission's stop reason and queue a frame on
// a connection, never the reverse; it is never held while the window worker runs, while a
// connection is flushed or while the process admission is stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "computer-use/common/admission.hpp"
#include "computer-use/link/connection.hpp"
#include "computer-use/desktop/desktop_access.hpp"
#include "computer-use/common/failure.hpp"
#include "computer-use/link/hello.hpp"
#include "computer-use/desktop/permission_checks.hpp"
#include "computer-use/common/process_identity.hpp"
#include "computer-use/link/request.hpp"
#include "computer-use/link/serve.hpp"
#include "computer-use/link/session_permissions.hpp"
#include "computer-use/link/window_worker.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/process_information.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::link {

struct HelperHubTestAccess;

// The desktop session's console judgement for a hello (DesktopSession::consoleFailure):
// a failure when the console is unusable, nothing when it is usable. Run synchronously
// on the main queue.
using HelperHubConsoleCheck = std::function<std::optional<Failure>()>;
using HelperHubWindowsFactory = std::function<std::shared_ptr<WindowWorker>()>;

struct HelperHubServices {
  // Present in serve mode (the desktop session's console check): every hello runs it,
  // the watchdog checks the desktop, window requests are served. Empty: no desktop.
  HelperHubConsoleCheck desktop;
  // The desktop-access gate of the watchdog, handed on to the window worker. Required
  // with a desktop; unused without one.
  std::shared_ptr<DesktopAccess> access;
  // The probes of the shared session permissions. Absent: headless checks without a
  // desktop; with a desktop they must be given (the system ones need the platform).
  std::optional<PermissionChecks> permissionChecks;
  platform::Duration accessWatchdogInterval = std::chrono::seconds(1);
  // The worker queue; absent: a new serial queue "velm.computer-use.window".
  std::shared_ptr<platform::Queue> worker;
  Credentials credentials = systemCredentials();
  // Builds the window worker, once, at construction. Absent: a worker that answers every
  // window request with "desktop_disabled" (and, without a desktop, none is reached).
  HelperHubWindowsFactory windows;

  // What the hub times with; both must outlive the hub.
  const platform::Clock* clock = &platform::systemClock();
  platform::TimerScheduler* timers = &platform::systemTimers();
  // Handed to the shared session permissions and to each connection.
  SessionPermissionsTiming permissionsTiming;
  SocketTiming socketTiming;
  // The user's preferred languages for the hello's locale; absent: the environment's.
  std::function<std::vector<std::string>()> preferredLanguages;
  // The process table that peers are pinned with; must outlive the hub.
  const platform::ProcessInformation* processes = &platform::systemProcessInformation();
};

class HelperHub final : public LinkHub, public std::enable_shared_from_this<HelperHub> {
 public:
  using ConsoleCheck = HelperHubConsoleCheck;
  using WindowsFactory = HelperHubWindowsFactory;
  using Services = HelperHubServices;

  static constexpr platform::Duration helloWait = std::chrono::seconds(5);
  static constexpr platform::Duration linkCheckInterval = std::chrono::milliseconds(100);
  static constexpr size_t serveStackSize = 1048576;

  // Serves `link` (a connected socket, owned by the hub from run() on) for the process
  // admission. Throws std::invalid_argument for a desktop without an access gate or
  // permission checks.
  [[nodiscard]] static std::shared_ptr<HelperHub> make(int32_t link,
                                                       std::shared_ptr<Admission> admission,
                                                       Services services = Services());
  // The hub as serve mode runs it: run() of the shared hub.
  [[nodiscard]] static std::unique_ptr<LinkHub> runner(std::shared_ptr<HelperHub> hub);

  ~HelperHub() override;
  HelperHub(const HelperHub&) = delete;
  HelperHub& operator=(const HelperHub&) = delete;

  // The hub's identifier: an upper-case UUID, reported by the hello reply and "status".
  [[nodiscard]] const std::string& instance() const { return instance_; }

  // Serves the link to its end and shuts the hub down: starts the watchdog, registers the
  // stop callback, runs the serve thread and waits for it, stops the process admission
  // with "session_stopped" (an earlier reason stays) and finishes. Call once; blocks.
  void run() override;

 private:
  friend struct HelperHubTestAccess;

  // One accepted link that passed its hello; shared by the serve thread, the worker
  // queue and the hub's tables.
  struct Link {
    uint64_t id;
    std::shared_ptr<Connection> connection;
    std::shared_ptr<Admission> admission;  // the link's own, not the process's
    Hello hello;

    // Fails when the link may no longer be served: the connection's verify(), then the
    // link admission's check().
    void live() const;
  };

  // Which of the queue-deadline timer and the worker owns one queued request.
  class QueueSlot {
   public:
    // True for the one caller that turns `waiting` false.
    [[nodiscard]] bool claim() EXCLUDES(lock_);

   private:
    platform::Mutex lock_;
    bool waiting_ GUARDED_BY(lock_) = true;
  };

  HelperHub(int32_t link, std::shared_ptr<Admission> admission, Services services);

  // Links and the hello (helper_hub_links.cpp).
  void serve(int32_t descriptor);
  [[nodiscard]] std::shared_ptr<platform::Timer> repeating(platform::Duration interval,
                                                           platform::Work callback);
  [[nodiscard]] std::shared_ptr<Link> registerLink(const std::shared_ptr<Connection>& connection,
                                                   const std::shared_ptr<Admission>& admission,
                                                   const Hello& hello) EXCLUDES(lock_);

  // Requests and the worker queue (helper_hub_requests.cpp).
  void handle(const std::shared_ptr<Link>& link);
  void admit(const std::shared_ptr<Link>& link, const std::string& body, const Request& request,
             platform::TimePoint received);
  [[nodiscard]] std::string scope(const std::string& body, const Link& link) const;
  void enqueue(std::string body, const Request& request, const std::shared_ptr<Link>& link,
               std::optional<SessionPermissions::Execution> execution, platform::TimePoint deadline,
               std::optional<platform::TimePoint> runDeadline);
  void take(std::string body, const Request& request, const std::shared_ptr<Link>& link,
            const std::optional<SessionPermissions::Execution>& execution,
            platform::TimePoint deadline, std::optional<platform::TimePoint> runDeadline);
  void perform(const std::string& body, const std::shared_ptr<Link>& link,
               const std::optional<SessionPermissions::Execution>& execution) EXCLUDES(lock_);
  [[nodiscard]] std::shared_ptr<SessionPermissions> currentPermissions() const EXCLUDES(lock_);

  // Ownership, watchdog and shutdown (helper_hub_shutdown.cpp).
  void ended(const std::shared_ptr<Link>& link) EXCLUDES(lock_);
  void releaseOrphans() EXCLUDES(lock_);
  void clearBindings();
  [[nodiscard]] std::shared_ptr<SessionPermissions> sharedPermissions() REQUIRES(lock_);
  static void permissionsEnded(const std::weak_ptr<HelperHub>& hub, Admission& admission,
                               const std::string& code);
  void checkAccess() EXCLUDES(lock_);
  void stopped() EXCLUDES(lock_);
  void finish() EXCLUDES(lock_);
  [[nodiscard]] std::vector<std::shared_ptr<Link>> registeredLinks() const EXCLUDES(lock_);

  const int32_t link_;
  const std::shared_ptr<Admission> admission_;
  const std::string instance_;
  const ConsoleCheck desktop_;
  const std::shared_ptr<platform::Queue> worker_;
  const PermissionChecks permissionChecks_;
  const platform::Duration accessWatchdogInterval_;
  const Credentials credentials_;
  const std::shared_ptr<DesktopAccess> access_;
  const bool windowCalls_;
  const platform::Clock& clock_;
  platform::TimerScheduler& timers_;
  const SessionPermissionsTiming permissionsTiming_;
  const SocketTiming socketTiming_;
  const std::function<std::vector<std::string>()> preferredLanguages_;
  const platform::ProcessInformation& processes_;
  // Set once, at the end of construction.
  std::shared_ptr<WindowWorker> windows_;

  mutable platform::Mutex lock_;
  std::shared_ptr<SessionPermissions> permissions_ GUARDED_BY(lock_);
  std::map<uint64_t, std::shared_ptr<Link>> links_ GUARDED_BY(lock_);
  uint64_t lastID_ GUARDED_BY(lock_) = 0;
  std::map<std::string, uint64_t> bound_ GUARDED_BY(lock_);
  std::map<std::string, uint64_t> orphaned_ GUARDED_BY(lock_);
  platform::Group threads_;
};

}  // namespace velm::link
