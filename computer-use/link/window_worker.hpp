// What the hub drives the window worker through. The hub calls every member only on its
// serial worker queue "velm.computer-use.window", so an implementation needs no lock for
// the state these members touch. The worker is a long-lived object held by reference.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "computer-use/link/request.hpp"
#include "computer-use/link/session_permissions.hpp"
#include "computer-use/link/wire_frame.hpp"

namespace velm::link {

class WindowWorker {
 public:
  // Fails when the requesting link may no longer be served (its connection's live check,
  // then its admission's check). Empty: no caller check.
  using CallerCheck = std::function<void()>;

  virtual ~WindowWorker() = default;

  // The number of application bindings held now (window bindings are not counted).
  [[nodiscard]] virtual int64_t bindingCount() const = 0;

  // Drops every application binding and every window binding. Never fails.
  virtual void stopAll() = 0;

  // Answers one window request, already stamped by the hub with "owner" (the link id in
  // decimal), "promptCode" and "coverCode". `execution` is absent when the session has no
  // shared permissions. Returns the whole reply frame (header, JSON, binary tail) as built
  // by Wire; the hub reads its "ok", "result"."binding" and "error"."code" to track
  // ownership. Fails with a Failure; any other error is reported as "internal_error".
  [[nodiscard]] virtual Wire::Frame respond(
      const Request& request, const std::optional<SessionPermissions::Execution>& execution,
      const CallerCheck& caller) = 0;

  // Drops the application binding `binding`, with its window bindings, when it belongs to
  // `owner` (both absent, or both present and equal). Never fails.
  virtual void release(const std::string& binding, const std::optional<std::string>& owner) = 0;
};

}  // namespace velm::link
