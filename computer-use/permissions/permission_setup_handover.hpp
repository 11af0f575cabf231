// How a second "--setup-permissions" start hands its pane to the running window: a Unix
// stream socket beside the lock file, in the user's private folder. The second start
// connects, writes the pane word ("all", "accessibility" or "screen-recording") and
// closes. The owner accepts only peers of its own user (their credentials are read from
// the socket), reads at most a short word and hands on what it names.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "computer-use/common/process_identity.hpp"
#include "computer-use/permissions/permission_step.hpp"
#include "platform/dispatch/dispatch.hpp"

namespace velm::permissions {

// A forwarded pane word: "all" selects no step (the first missing one), "accessibility" and
// "screen-recording" their step. Nothing (ignored) for any other text, and for a text of
// more than 16 characters.
[[nodiscard]] std::optional<std::optional<PermissionStep>> forwardedPane(std::string_view pane);

// The word a request's step is forwarded as.
[[nodiscard]] std::string paneWord(std::optional<PermissionStep> step);

class PermissionSetupHandover {
 public:
  // Called on the listener's thread with each accepted selection.
  using Deliver = std::function<void(std::optional<PermissionStep>)>;

  // Listens on the socket in `folder` (a leftover socket there is replaced: the caller
  // holds the lock). Fails with "permission_setup_unavailable" when it cannot listen.
  [[nodiscard]] static std::unique_ptr<PermissionSetupHandover> listen(
      const std::string& folder, link::Credentials credentials, Deliver deliver);

  // Stops listening and waits for the listener's thread.
  ~PermissionSetupHandover();
  PermissionSetupHandover(const PermissionSetupHandover&) = delete;
  PermissionSetupHandover& operator=(const PermissionSetupHandover&) = delete;

  struct State;

 private:
  explicit PermissionSetupHandover(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Sends `pane` to the window of `folder`, trying to connect for up to `patience` on
// `clock` (the owner may be starting). False when nobody took it. Any thread.
bool forwardPermissionSetup(const std::string& folder, std::string_view pane,
                            platform::Clock& clock = platform::systemClock(),
                            platform::Duration patience = std::chrono::seconds(2));

}  // namespace velm::permissions
