#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "computer-use/link/helper_hub.hpp"
#include "computer-use/link/wire.hpp"
#include "computer-use/link/wire_request.hpp"

namespace velm::link {

using platform::Json;
using platform::MutexLock;
using platform::TimePoint;

namespace {

bool isWindowMethod(const std::string& method) {
  return method == "windows" || method == "bind" || method == "unbind" ||
         method == "readWindows" || method == "get" || method == "act";
}

// A send whose failure is ignored: a failed send has already ended the link when it must.
void sendQuietly(Connection& connection, const std::function<Wire::Frame()>& build) {
  try {
    connection.send(build());
  } catch (...) {
  }
}

void timeout(Connection& connection, const std::string& id) {
  sendQuietly(connection, [&] { return Wire::failure(id, "queue_timeout"); });
}

// What a worker frame says about ownership.
struct Outcome {
  bool ok = false;
  std::optional<std::string> binding;
  std::optional<std::string> code;
};

Outcome readOutcome(const Wire::Frame& frame, const Request& request) {
  Outcome outcome;
  try {
    const std::string_view head = frame.head;
    if (head.size() < 8) throw Failure("invalid_frame");
    const auto [json, binary] = Wire::lengths(head.substr(0, 8), false);
    (void)binary;
    if (head.size() - 8 < json) throw Failure("invalid_frame");
    const Json object = platform::parseJson(head.substr(8, json));
    if (object.is_object()) {
      const auto ok = object.find("ok");
      if (ok != object.end() && ok->is_boolean() && ok->get<bool>()) {
        outcome.ok = true;
        const auto result = object.find("result");
        if (result != object.end() && result->is_object()) {
          const auto binding = result->find("binding");
          if (binding != result->end() && binding->is_string()) {
            outcome.binding = binding->get<std::string>();
          }
        }
      }
      const auto error = object.find("error");
      if (error != object.end() && error->is_object()) {
        const auto code = error->find("code");
        if (code != error->end() && code->is_string()) outcome.code = code->get<std::string>();
      }
    }
  } catch (...) {
    outcome = Outcome();
  }
  if (!outcome.ok && request.params) outcome.binding = request.params->binding;
  return outcome;
}

}  // namespace

std::shared_ptr<SessionPermissions> HelperHub::currentPermissions() const {
  MutexLock hold(lock_);
  return permissions_;
}

void HelperHub::handle(const std::shared_ptr<Link>& link) {
  Connection& connection = *link->connection;
  for (;;) {
    std::string body;
    TimePoint received;
    std::optional<Request> request;
    try {
      connection.awaitRoom();
      body = connection.nextBody();
      received = clock_.now();
      request.emplace(Wire::request(body));
    } catch (const Failure& failure) {
      if (failure.code == "invalid_request") {
        sendQuietly(connection, [] { return Wire::failure(std::nullopt, "invalid_request"); });
        continue;
      }
      if (failure.code == "connection_closed") return;
      sendQuietly(connection, [&] { return Wire::failure(std::nullopt, failure.code); });
      connection.flush();
      return;
    } catch (...) {
      return;
    }

    try {
      admit(link, body, *request, received);
    } catch (const Failure& failure) {
      if (failure.code == "connection_closed" || failure.code == "process_identity_changed") return;
      sendQuietly(connection, [&] {
        return Wire::failure(request->id, failure.code, link->hello.promptCode,
                             link->hello.coverCode);
      });
    } catch (...) {
      return;
    }
  }
}

void HelperHub::admit(const std::shared_ptr<Link>& link, const std::string& body,
                      const Request& request, TimePoint received) {
  Connection& connection = *link->connection;
  if (request.v != 1) throw Failure("unsupported_version");

  const std::string& method = request.method;
  if (method == "access_status" || method == "recheck_access") {
    const std::shared_ptr<SessionPermissions> permissions = currentPermissions();
    if (!link->hello.includeAccess || !permissions) throw Failure("method_unavailable");
    connection.verify();
    link->admission->check();
    admission_->check();
    permissions->respond(request, link->connection, link->id);
    return;
  }
  if (method == "status") {
    Json status = admission_->status();
    status["instance"] = instance_;
    connection.send(Wire::reply(request.id, std::move(status)));
    return;
  }
  if (!isWindowMethod(method)) throw Failure("method_unavailable");

  std::optional<TimePoint> runDeadline;
  if (const std::optional<int64_t> budget = request.windowBudgetMs()) {
    runDeadline = received + std::chrono::milliseconds(*budget);
  }
  std::optional<TimePoint> queueDeadline;
  if (request.queueWaitMs) queueDeadline = received + std::chrono::milliseconds(*request.queueWaitMs);
  const TimePoint deadline = std::min(runDeadline.value_or(platform::distantFuture()),
                                      queueDeadline.value_or(platform::distantFuture()));

  std::optional<SessionPermissions::Execution> execution;
  std::optional<Failure> refused;
  if (const std::shared_ptr<SessionPermissions> permissions = currentPermissions()) {
    try {
      execution = permissions->execution(method);
    } catch (const Failure& failure) {
      refused = failure;
    }
  }
  if (!(clock_.now() < deadline)) throw Failure("queue_timeout");
  if (refused) throw *refused;
  if (!windowCalls_) throw Failure("desktop_disabled");
  connection.verify();
  link->admission->check();
  request.validateWindowFields();
  std::string scoped = scope(body, *link);
  admission_->begin();
  enqueue(std::move(scoped), request, link, std::move(execution), deadline, runDeadline);
}

std::string HelperHub::scope(const std::string& body, const Link& link) const {
  Json object;
  try {
    object = platform::parseJson(body);
  } catch (...) {
    throw Failure("invalid_request");
  }
  if (!object.is_object()) throw Failure("invalid_request");
  object["owner"] = std::to_string(link.id);
  object["promptCode"] = link.hello.promptCode;
  object["coverCode"] = link.hello.coverCode;
  std::string scoped = platform::writeJson(object);
  (void)Wire::request(scoped);
  return scoped;
}

void HelperHub::enqueue(std::string body, const Request& request,
                        const std::shared_ptr<Link>& link,
                        std::optional<SessionPermissions::Execution> execution, TimePoint deadline,
                        std::optional<TimePoint> runDeadline) {
  // The worker items hold the hub: finish() waits for the worker queue before run()
  // returns, so they never outlive the hub's serving.
  const std::shared_ptr<HelperHub> self = shared_from_this();
  if (deadline == platform::distantFuture()) {
    worker_->async([self, body = std::move(body), link, execution = std::move(execution)] {
      self->perform(body, link, execution);
    });
    return;
  }

  auto slot = std::make_shared<QueueSlot>();
  // The timer touches only its slot and the link's connection, never the hub's tables
  // or the admission: the worker item finishes the admission in every case.
  std::shared_ptr<platform::Timer> timer =
      timers_.schedule(platform::Queue::global(platform::QualityOfService::userInitiated),
                       deadline, std::nullopt, platform::Duration::zero(),
                       [slot, connection = link->connection, id = request.id] {
                         if (slot->claim()) timeout(*connection, id);
                       });
  worker_->async([self, slot, timer, body = std::move(body), request, link,
                  execution = std::move(execution), deadline, runDeadline]() mutable {
    timer->cancel();
    if (!slot->claim()) {
      self->admission_->finish();
      return;
    }
    self->take(std::move(body), request, link, execution, deadline, runDeadline);
  });
}

void HelperHub::take(std::string body, const Request& request, const std::shared_ptr<Link>& link,
                     const std::optional<SessionPermissions::Execution>& execution,
                     TimePoint deadline, std::optional<TimePoint> runDeadline) {
  Connection& connection = *link->connection;
  const TimePoint now = clock_.now();
  if (!(now < deadline)) {
    timeout(connection, request.id);
    admission_->finish();
    return;
  }
  if (runDeadline) {
    const int64_t remaining =
        std::chrono::duration_cast<std::chrono::nanoseconds>(*runDeadline - now).count() / 1000000;
    if (remaining <= 0) {
      timeout(connection, request.id);
      admission_->finish();
      return;
    }
    try {
      Json object = platform::parseJson(body);
      if (object.is_object()) {
        object["budgetMs"] = remaining;
        body = platform::writeJson(object);
      }
    } catch (...) {
      // The body stays as it was.
    }
  }
  if (request.queueWaitMs) {
    try {
      connection.sendNow(
          Wire::frame(Json{{"v", 1}, {"id", request.id}, {"event", "started"}}));
    } catch (...) {
      // Running the request would leave the host without its "started" event, and
      // dropping it would leave the host waiting on an open link for an answer that never
      // comes: the link ends instead, so the host sees the end.
      admission_->finish();
      connection.end();
      return;
    }
  }
  perform(body, link, execution);
}

void HelperHub::perform(const std::string& body, const std::shared_ptr<Link>& link,
                        const std::optional<SessionPermissions::Execution>& execution) {
  releaseOrphans();

  std::optional<Request> request;
  try {
    request.emplace(Wire::request(body));
  } catch (...) {
    // Unreachable for a body the hub scoped itself; if it happens, the request cannot be
    // answered by id, so the link ends rather than leave the host waiting.
    admission_->finish(windows_->bindingCount() != 0);
    link->connection->end();
    return;
  }

  std::optional<Wire::Frame> frame;
  std::exception_ptr error;
  std::optional<Failure> failure;
  {
    MutexLock hold(lock_);
    if (request->params && request->params->binding) {
      const auto owner = bound_.find(*request->params->binding);
      if (owner != bound_.end() && owner->second != link->id) failure.emplace("binding_not_found");
    }
  }
  if (!failure) {
    try {
      frame = windows_->respond(*request, execution, [link] { link->live(); });
    } catch (const Failure& raised) {
      Failure mapped = raised;
      if (const std::shared_ptr<SessionPermissions> permissions = currentPermissions()) {
        mapped = permissions->windowFailure(raised, execution);
      }
      try {
        frame = Wire::failure(*request, mapped);
      } catch (...) {
        error = std::current_exception();
      }
    } catch (...) {
      error = std::current_exception();
    }
  }

  if (frame) {
    const int64_t count = windows_->bindingCount();
    const Outcome outcome = readOutcome(*frame, *request);
    std::optional<std::string> orphan;
    {
      MutexLock hold(lock_);
      const auto registered = links_.find(link->id);
      if (registered != links_.end() && registered->second == link) {
        if (count == 0) {
          bound_.clear();
          orphaned_.clear();
        }
        if (outcome.binding) {
          const std::string& name = *outcome.binding;
          if (outcome.ok && request->method == "bind") {
            bound_[name] = link->id;
          } else if (const auto owner = bound_.find(name);
                     owner != bound_.end() && owner->second == link->id &&
                     ((outcome.ok && request->method == "unbind") ||
                      outcome.code == "binding_not_found" ||
                      outcome.code == "binding_unavailable")) {
            bound_.erase(owner);
          }
        }
        try {
          link->connection->send(std::move(*frame));
        } catch (...) {
        }
      } else if (outcome.ok && request->method == "bind" && outcome.binding) {
        orphan = outcome.binding;
      }
    }
    if (orphan) {
      {
        MutexLock hold(lock_);
        orphaned_[*orphan] = link->id;
      }
      releaseOrphans();
    }
  } else {
    Failure reported = failure ? *failure : Failure("internal_error");
    if (!failure && error) {
      try {
        std::rethrow_exception(error);
      } catch (const Failure& raised) {
        reported = raised;
      } catch (...) {
      }
    }
    sendQuietly(*link->connection, [&] { return Wire::failure(*request, reported); });
  }

  bool hasBinding = false;
  {
    MutexLock hold(lock_);
    hasBinding = !bound_.empty() || !orphaned_.empty();
  }
  admission_->finish(hasBinding);
}

}  // namespace velm::link
