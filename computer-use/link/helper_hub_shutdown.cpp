#include <sys/socket.h>

#include <chrono>
#include <utility>

#include "computer-use/link/helper_hub.hpp"
#include "computer-use/desktop/permission_checks.hpp"
#include "computer-use/link/wire.hpp"

namespace velm::link {

using platform::MutexLock;

std::vector<std::shared_ptr<HelperHub::Link>> HelperHub::registeredLinks() const {
  std::vector<std::shared_ptr<Link>> links;
  MutexLock hold(lock_);
  links.reserve(links_.size());
  for (const auto& [id, link] : links_) links.push_back(link);
  return links;
}

void HelperHub::ended(const std::shared_ptr<Link>& link) {
  bool orphans = false;
  {
    MutexLock hold(lock_);
    // Once the process is stopping, the stop callback and finish() own every link.
    if (admission_->stopReason()) return;
    const auto registered = links_.find(link->id);
    if (registered == links_.end() || registered->second != link) return;
    links_.erase(registered);
    for (auto entry = bound_.begin(); entry != bound_.end();) {
      if (entry->second == link->id) {
        orphaned_[entry->first] = entry->second;
        entry = bound_.erase(entry);
        orphans = true;
      } else {
        ++entry;
      }
    }
  }
  if (const std::shared_ptr<SessionPermissions> permissions = currentPermissions()) {
    permissions->dropWatch(link->id);
  }
  link->connection->end();
  if (orphans) {
    worker_->async([self = shared_from_this()] { self->releaseOrphans(); });
  }
}

void HelperHub::releaseOrphans() {
  std::map<std::string, uint64_t> orphans;
  {
    MutexLock hold(lock_);
    orphans = orphaned_;
  }
  if (orphans.empty()) return;
  for (const auto& [name, owner] : orphans) {
    windows_->release(name, std::to_string(owner));
    MutexLock hold(lock_);
    const auto entry = orphaned_.find(name);
    if (entry != orphaned_.end() && entry->second == owner) orphaned_.erase(entry);
  }
  bool hasBinding = windows_->bindingCount() != 0;
  if (!hasBinding) {
    MutexLock hold(lock_);
    hasBinding = !orphaned_.empty();
  }
  admission_->updateBindings(hasBinding);
}

void HelperHub::clearBindings() {
  // Held weakly: a stop that comes after the hub has finished has nothing left to clear.
  worker_->async([weak = weak_from_this()] {
    const std::shared_ptr<HelperHub> self = weak.lock();
    if (!self) return;
    self->windows_->stopAll();
    self->admission_->updateBindings(false);
    MutexLock hold(self->lock_);
    self->bound_.clear();
    self->orphaned_.clear();
  });
}

std::shared_ptr<SessionPermissions> HelperHub::sharedPermissions() {
  if (!permissions_) {
    const std::weak_ptr<HelperHub> weak = weak_from_this();
    const std::shared_ptr<Admission> admission = admission_;
    permissions_ = SessionPermissions::make(
        permissionChecks_, [admission] { admission->check(); },
        [weak] {
          if (const std::shared_ptr<HelperHub> self = weak.lock()) self->clearBindings();
        },
        [weak, admission](const std::string& code) { permissionsEnded(weak, *admission, code); },
        permissionsTiming_);
  }
  return permissions_;
}

void HelperHub::permissionsEnded(const std::weak_ptr<HelperHub>& hub, Admission& admission,
                                 const std::string& code) {
  if (code == "permissions_expired" || code == "restart_required") {
    if (const std::shared_ptr<HelperHub> self = hub.lock()) {
      for (const std::shared_ptr<Link>& link : self->registeredLinks()) {
        try {
          link->connection->send(Wire::failure(std::nullopt, code));
        } catch (...) {
        }
        link->connection->flush();
      }
    }
  }
  admission.terminate(code);
}

void HelperHub::checkAccess() {
  try {
    admission_->check();
  } catch (...) {
    return;
  }
  const std::shared_ptr<SessionPermissions> permissions = currentPermissions();
  if (!desktop_ && !permissions) return;
  try {
    if (permissions && (!permissions->checkLocalAccess() || !desktop_)) return;
    admission_->checkAccessWhileInUse([this] { access_->check(); });
  } catch (const Failure& failure) {
    if (permissions && missingPermission(failure)) {
      (void)permissions->windowFailure(failure, std::nullopt);
      return;
    }
    admission_->terminate(failure.code);
  } catch (...) {
    admission_->terminate("session_stopped");
  }
}

// Runs on whichever thread first stops the process admission: a signal source, the main
// thread, the watchdog, the permissions queue (their end callback, which is never called
// under their socket lock) or the thread of run(). None of them holds the permissions'
// socket lock, which stop() takes.
void HelperHub::stopped() {
  const std::string code = admission_->stopReason().value_or("session_stopped");
  for (const std::shared_ptr<Link>& link : registeredLinks()) {
    link->admission->terminate(code);
    // A locally stopped link keeps its writing side for the final frame of finish().
    if (link->admission->locallyStopped()) link->connection->end();
  }
  if (const std::shared_ptr<SessionPermissions> permissions = currentPermissions()) {
    permissions->stop();
  }
  clearBindings();
}

void HelperHub::finish() {
  worker_->sync([this] {
    windows_->stopAll();
    admission_->updateBindings(false);
  });
  const std::shared_ptr<SessionPermissions> permissions = currentPermissions();
  const std::vector<std::shared_ptr<Link>> links = registeredLinks();
  const bool confirmed = admission_->status().value("stop", "") == "stop_confirmed";
  for (const std::shared_ptr<Link>& link : links) {
    Connection& connection = *link->connection;
    if (link->admission->locallyStopped()) {
      if (confirmed) connection.notifyLocalStop("session_stopped");
      connection.flush();
      ::shutdown(connection.descriptor(), SHUT_WR);
    }
    connection.end();
  }
  if (permissions) permissions->close();
  (void)threads_.wait(platform::UptimeClock::now() + std::chrono::seconds(3));
}

}  // namespace velm::link
