// The overlay window of one remote-desktop server application, tolerated above the screen
// saver when its process's code signature proves it is that application.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/code_signatures.hpp"
#include "platform/desktop.hpp"
#include "platform/process_information.hpp"
#include "platform/window_server.hpp"

namespace velm::link {

// No instances; no state. Any thread. Never fails: every doubt answers false.
struct TrustedRemoteOverlay {
  TrustedRemoteOverlay() = delete;

  struct SigningIdentity {
    std::string teamID;
    std::string identifier;
    uint32_t flags = 0;
    friend bool operator==(const SigningIdentity&, const SigningIdentity&) = default;
  };
  using Verify = std::function<std::optional<SigningIdentity>(int32_t pid)>;

  static constexpr std::string_view trustedTeamID = "PU9BNSBJW7";
  static constexpr std::string_view trustedIdentifier = "com.netease.uuremote.server";
  // The signature's hardened-runtime flag.
  static constexpr uint32_t runtimeFlag = 0x10000;

  // A Developer ID application requirement for that team and identifier.
  [[nodiscard]] static std::string requirement();

  // True only for a row at or above the screen-saver level, not shared with screen capture
  // (sharing state 0), of a pid of at least 1, whose verified signature has the trusted
  // team, identifier and the runtime flag. The cheap tests come first, so ordinary rows
  // never reach `verify`. `verify` is called synchronously and not kept.
  [[nodiscard]] static bool matches(const platform::WindowListRow& row,
                                    const platform::WindowServer& server, const Verify& verify);
  // The same with the system's verification below.
  [[nodiscard]] static bool matches(const platform::WindowListRow& row,
                                    const platform::Desktop& desktop,
                                    const platform::ProcessInformation& processes);

  // The signing identity of `pid` when its code is valid against requirement() and the
  // process was the same before and after the check; absent otherwise.
  [[nodiscard]] static std::optional<SigningIdentity> verify(
      int32_t pid, const platform::CodeSignatures& signatures,
      const platform::ProcessInformation& processes);
};

}  // namespace velm::link
