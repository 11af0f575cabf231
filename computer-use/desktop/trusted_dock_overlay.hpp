// The system Dock's own windows at the Dock level, proven by code signature and path. The
// window-stack check of the input path tolerates them; the console check does not use them.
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

// No instances. Any thread. Never fails: every doubt answers absent.
struct TrustedDockOverlay {
  TrustedDockOverlay() = delete;

  struct Identity {
    std::string executablePath;  // as the process identity read it
    std::optional<std::string> canonicalPath;
    std::string identifier;  // the code-signing identifier
    friend bool operator==(const Identity&, const Identity&) = default;
  };
  // True while the same Dock process (pid, start time, executable, generation) still runs.
  // Any thread, any number of times.
  using Recheck = std::function<bool()>;
  struct Verified {
    Identity identity;
    Recheck recheck;
  };
  using Verify = std::function<std::optional<Verified>(int32_t pid)>;

  static constexpr std::string_view executablePath =
      "/System/Library/CoreServices/Dock.app/Contents/MacOS/Dock";
  static constexpr std::string_view identifier = "com.apple.dock";

  // An Apple-anchored requirement for the Dock's identifier.
  [[nodiscard]] static std::string requirement();
  // The canonical form of executablePath, resolved once per process; may be absent.
  [[nodiscard]] static const std::optional<std::string>& expectedCanonicalPath();

  // The re-check of the Dock process that owns `row`: the row is at the Dock level with a
  // window number other than 0 and a pid above 0, and `verify` proves a process whose
  // canonical path is `expectedCanonicalPath` (present, not empty), whose path is the
  // Dock's or that canonical path, and whose identifier is the Dock's. `verify` is called
  // synchronously and not kept.
  [[nodiscard]] static std::optional<Recheck> verified(
      const platform::WindowListRow& row, const std::optional<std::string>& expectedCanonicalPath,
      const platform::WindowServer& server, const Verify& verify);
  // The same with the system's expected path and verification below. `processes` must
  // outlive the returned re-check.
  [[nodiscard]] static std::optional<Recheck> verified(
      const platform::WindowListRow& row, const platform::Desktop& desktop,
      const platform::ProcessInformation& processes);

  // The Dock identity of `pid` when its executable resolves, its code is valid against
  // requirement() with the Dock's identifier, and the process was the same before and
  // after the check; with a re-check over the pinned identity. `processes` must outlive it.
  [[nodiscard]] static std::optional<Verified> verify(
      int32_t pid, const platform::CodeSignatures& signatures,
      const platform::ProcessInformation& processes);
};

}  // namespace velm::link
