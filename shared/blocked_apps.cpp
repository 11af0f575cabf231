#include "shared/blocked_apps.hpp"

#include <array>

#include "shared/linux_protected_apps.hpp"

namespace velm::shared::BlockedApps {
namespace {

constexpr std::array<std::string_view, 26> secretList = {
    "com.apple.ScreenContinuity",
    "com.apple.keychainaccess",
    "com.1password.1password",
    "com.agilebits.onepassword7",
    "com.bitwarden.desktop",
    "com.dashlane.dashlanephonefinal",
    "org.keepassxc.keepassxc",
    "com.apple.Passwords",
    "com.lastpass.LastPass",
    "com.nordsecurity.nordpass",
    "me.proton.pass.electron",
    "me.proton.pass.catalyst",
    "ch.protonmail.pass",
    "com.dashlane.dashlane",
    "com.apple.passwords.menubarextra",
    "com.apple.netauthagent",
    "com.apple.security.keychain-circle-notification",
    "com.apple.escrowsecurityalert",
    "com.apple.coreauthentication.useragent",
    "in.sinew.Enpass-Desktop",
    "in.sinew.Enpass-Desktop.App",
    "com.hicknhacksoftware.MacPass",
    "com.apple.accessibility.universalAccessAuthWarn",
    "com.apple.SecurityAgent",
    "com.apple.LocalAuthentication.UIAgent",
    "com.apple.coreservices.uiagent",
};

constexpr std::array<std::string_view, 12> agentOnlyList = {
    hostIdentifier,
    "com.apple.systempreferences",
    "com.apple.Terminal",
    "com.googlecode.iterm2",
    "dev.warp.Warp-Stable",
    "net.kovidgoyal.kitty",
    "io.alacritty",
    "org.alacritty",
    "com.mitchellh.ghostty",
    "co.zeit.hyper",
    "org.tabby",
    "com.github.wez.wezterm",
};

template <std::size_t N>
void insertAll(BundleSet& set, const std::array<std::string_view, N>& list) {
  for (std::string_view id : list) set.emplace(id);
}

void insertAll(BundleSet& set, std::span<const LinuxProtectedApps::Entry> entries) {
  for (const LinuxProtectedApps::Entry& entry : entries) set.emplace(entry.identifier);
}

}  // namespace

const BundleSet& secrets() {
  static const BundleSet set = [] {
    BundleSet s;
    insertAll(s, secretList);
    insertAll(s, LinuxProtectedApps::secrets());
    return s;
  }();
  return set;
}

const BundleSet& agentOnly() {
  static const BundleSet set = [] {
    BundleSet s;
    insertAll(s, agentOnlyList);
    insertAll(s, LinuxProtectedApps::agentOnly());
    return s;
  }();
  return set;
}

const BundleSet& bundles() {
  static const BundleSet set = [] {
    BundleSet s = secrets();
    s.insert(agentOnly().begin(), agentOnly().end());
    return s;
  }();
  return set;
}

bool blockedBundle(std::string_view bundleID) {
  return bundles().contains(bundleID) || bundleID.starts_with(hostCompanionPrefix);
}

bool blocked(std::optional<std::string_view> bundleID) {
  return bundleID.has_value() && blockedBundle(*bundleID);
}

bool pickBlocked(std::optional<std::string_view> bundleID) {
  return bundleID.has_value() && secrets().contains(*bundleID);
}

}  // namespace velm::shared::BlockedApps
