#include "platform/linux/system_software.hpp"

#include <array>

namespace velm::platform::linux_desktop {
namespace {

// Debian's paths; the multiarch folders cover the two architectures the programs run on.
constexpr std::array<std::string_view, 22> securityAgents = {
    // polkit authentication agents
    "/usr/lib/policykit-1-gnome/polkit-gnome-authentication-agent-1",      // GNOME (Debian)
    "/usr/libexec/polkit-gnome-authentication-agent-1",                    // GNOME (upstream)
    "/usr/lib/x86_64-linux-gnu/libexec/polkit-kde-authentication-agent-1",  // KDE
    "/usr/lib/aarch64-linux-gnu/libexec/polkit-kde-authentication-agent-1",
    "/usr/libexec/polkit-kde-authentication-agent-1",
    "/usr/bin/lxqt-policykit-agent",                                       // LXQt
    "/usr/bin/lxpolkit",                                                   // LXDE
    "/usr/libexec/polkit-mate-authentication-agent-1",                     // MATE
    "/usr/libexec/xfce-polkit",                                            // Xfce
    // the keyring prompter (gcr 3 and 4) and the wallet, which asks for its password
    "/usr/libexec/gcr-prompter",
    "/usr/libexec/gcr4-prompter",
    "/usr/bin/kwalletd5",
    "/usr/bin/kwalletd6",
    // pinentry dialogs of GnuPG and ssh's pass-phrase prompts
    "/usr/bin/pinentry-gnome3",
    "/usr/bin/pinentry-gtk-2",
    "/usr/bin/pinentry-gtk2",
    "/usr/bin/pinentry-qt",
    "/usr/bin/pinentry-qt5",
    "/usr/bin/pinentry-fltk",
    "/usr/bin/pinentry-x2go",
    "/usr/lib/openssh/gnome-ssh-askpass",
    "/usr/lib/ssh/x11-ssh-askpass",
};

constexpr std::array<std::string_view, 31> systemPrograms = {
    // display servers
    "/usr/lib/xorg/Xorg",
    "/usr/bin/Xorg",
    "/usr/bin/Xwayland",
    // display managers and their greeters
    "/usr/sbin/lightdm",
    "/usr/sbin/lightdm-gtk-greeter",
    "/usr/sbin/slick-greeter",
    "/usr/sbin/unity-greeter",
    "/usr/sbin/gdm3",
    "/usr/libexec/gdm-x-session",
    "/usr/bin/sddm",
    "/usr/bin/sddm-greeter",
    "/usr/bin/sddm-greeter-qt6",
    "/usr/bin/xdm",
    "/usr/bin/slim",
    "/usr/libexec/lxdm-greeter-gtk",
    // screen lockers; xscreensaver and xsecurelock keep their dialogs and savers in folders
    "/usr/bin/xscreensaver",
    "/usr/libexec/xscreensaver/",
    "/usr/bin/light-locker",
    "/usr/bin/i3lock",
    "/usr/bin/xsecurelock",
    "/usr/libexec/xsecurelock/",
    "/usr/bin/slock",
    "/usr/bin/xlock",
    "/usr/bin/xtrlock",
    "/usr/bin/mate-screensaver",
    "/usr/bin/cinnamon-screensaver",
    "/usr/bin/xfce4-screensaver",
    "/usr/libexec/xfce4-screensaver-dialog",
    "/usr/bin/gnome-screensaver",
    "/usr/lib/x86_64-linux-gnu/libexec/kscreenlocker_greet",
    "/usr/lib/aarch64-linux-gnu/libexec/kscreenlocker_greet",
};

}  // namespace

bool inPathTable(std::span<const std::string_view> table, std::string_view path) {
  for (const std::string_view entry : table) {
    if (entry.ends_with('/') ? path.starts_with(entry) : path == entry) return true;
  }
  return false;
}

bool isSecurityAgentPath(std::string_view path) { return inPathTable(securityAgents, path); }

bool isSystemProgramPath(std::string_view path) { return inPathTable(systemPrograms, path); }

bool isSystemProcess(std::optional<uint32_t> ownerUid, uint32_t sessionUid, std::string_view path) {
  if (!ownerUid || *ownerUid != sessionUid) return true;
  return isSystemProgramPath(path);
}

}  // namespace velm::platform::linux_desktop
