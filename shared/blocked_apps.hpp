// The applications that neither program may read, list, bind, capture or operate: those that
// hold secrets, and those through which the assistant could act beyond the desktop or on
// itself. Compiled into both programs so that both carry the same lists.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velm::shared::BlockedApps {

// A set of bundle identifiers that compares exactly (case-sensitive, whole string) and can be
// asked with a string_view.
using BundleSet = std::set<std::string, std::less<>>;

// The host application's own identifier and the prefix of its companion bundles (trailing dot
// included). Kept here rather than taken from the agent's entry point, because the quick-start
// panel shares this code and nothing else.
inline constexpr std::string_view hostIdentifier = "com.velm.desktop";
inline constexpr std::string_view hostCompanionPrefix = "com.velm.desktop.";

// The secret-holding applications (the system's 26, then LinuxProtectedApps::secrets()):
// password managers, the keychain, the system's authentication and security agents. Built
// once on first use, never changed; any thread.
[[nodiscard]] const BundleSet& secrets();
// The applications only the agent refuses (the system's 12, then
// LinuxProtectedApps::agentOnly()): the host, System Settings, settings applications and
// terminals.
[[nodiscard]] const BundleSet& agentOnly();
// The union of the two.
[[nodiscard]] const BundleSet& bundles();

// Whether the agent refuses the application: the identifier is in `bundles()` or begins with
// `hostCompanionPrefix`. An application without a bundle identifier is never blocked.
[[nodiscard]] bool blocked(std::optional<std::string_view> bundleID);
// The rule of `blocked` for an identifier that is present.
[[nodiscard]] bool blockedBundle(std::string_view bundleID);
// Whether a quick-start pick in the application is marked blocked: only `secrets()` counts,
// neither `agentOnly()` nor the prefix rule. False without an identifier.
[[nodiscard]] bool pickBlocked(std::optional<std::string_view> bundleID);

}  // namespace velm::shared::BlockedApps
