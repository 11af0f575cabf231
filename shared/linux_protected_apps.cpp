#include "shared/linux_protected_apps.hpp"

#include <array>

namespace velm::shared::LinuxProtectedApps {
namespace {

// Where an application has changed how it names its windows between versions, each
// spelling is its own entry. Identifiers compare exactly, as the rule yields them.
constexpr std::array secretEntries = {
    // KeePassXC (Qt): WM_CLASS "keepassxc", "KeePassXC".
    Entry{"KeePassXC", "KeePassXC"},
    // Bitwarden (Electron): WM_CLASS "bitwarden", "Bitwarden".
    Entry{"Bitwarden", "Bitwarden"},
    // 1Password (Electron): WM_CLASS "1password", "1Password".
    Entry{"1Password", "1Password"},
    // Seahorse, "Passwords and Keys": its GTK application id.
    Entry{"org.gnome.seahorse.Application", "Seahorse"},
    // The GNOME keyring's prompter (gcr-prompter), which asks for keyring and key
    // passwords: not a GTK application, so its WM_CLASS class; its D-Bus name where a
    // toolkit reports it as the application id.
    Entry{"Gcr-prompter", "GNOME keyring prompter"},
    Entry{"org.gnome.keyring.SystemPrompter", "GNOME keyring prompter"},
    // GnuPG's passphrase prompts: the GTK 2 one by its WM_CLASS class, the Qt one by its
    // class, the GNOME 3 one (which hands over to gcr) by its executable.
    Entry{"Pinentry-gtk-2", "pinentry (GTK)"},
    Entry{"pinentry-qt", "pinentry (Qt)"},
    Entry{"pinentry-gnome3", "pinentry (GNOME)"},
    // KWallet's prompt comes from its daemon's window; the wallet manager shows secrets.
    Entry{"kwalletd5", "KWallet"},
    Entry{"kwalletd6", "KWallet"},
    Entry{"kwalletmanager5", "KWallet Manager"},
    // Polkit authentication agents: the dialog that asks for an administrator's password.
    Entry{"Polkit-gnome-authentication-agent-1", "polkit agent (GNOME)"},
    Entry{"polkit-kde-authentication-agent-1", "polkit agent (KDE)"},
    Entry{"Polkit-mate-authentication-agent-1", "polkit agent (MATE)"},
    Entry{"Lxpolkit", "polkit agent (LXDE)"},
    Entry{"Xfce-polkit", "polkit agent (Xfce)"},
};

constexpr std::array agentOnlyEntries = {
    // GNOME Terminal and GNOME Console: their GTK application ids.
    Entry{"org.gnome.Terminal", "GNOME Terminal"},
    Entry{"org.gnome.Console", "GNOME Console"},
    // xterm: WM_CLASS "xterm", "XTerm".
    Entry{"XTerm", "xterm"},
    // Konsole (Qt): WM_CLASS "konsole", "konsole".
    Entry{"konsole", "Konsole"},
    // Alacritty: WM_CLASS "Alacritty", "Alacritty".
    Entry{"Alacritty", "Alacritty"},
    // kitty: WM_CLASS "kitty", "kitty".
    Entry{"kitty", "kitty"},
    // foot draws on Wayland only; under X11 it is known by its executables.
    Entry{"foot", "foot"},
    Entry{"footclient", "foot"},
    // WezTerm: WM_CLASS "org.wezfurlong.wezterm".
    Entry{"org.wezfurlong.wezterm", "WezTerm"},
    // Ghostty's GTK application id is its bundle identifier, already in the system's list.
    // Tilix: its GTK application id.
    Entry{"com.gexperts.Tilix", "Tilix"},
    // Terminator: WM_CLASS "terminator", "Terminator".
    Entry{"Terminator", "Terminator"},
    // The Xfce terminal: WM_CLASS class of the releases before its GTK application id,
    // and that id.
    Entry{"Xfce4-terminal", "Xfce Terminal"},
    Entry{"org.xfce.Terminal", "Xfce Terminal"},
    // LXTerminal: WM_CLASS "lxterminal", "Lxterminal".
    Entry{"Lxterminal", "LXTerminal"},
    // The MATE terminal: WM_CLASS class, and its GTK application id.
    Entry{"Mate-terminal", "MATE Terminal"},
    Entry{"org.mate.Terminal", "MATE Terminal"},
    // rxvt-unicode: WM_CLASS "urxvt", "URxvt".
    Entry{"URxvt", "urxvt"},
    // st: WM_CLASS "st-256color", "st-256color" (its terminal name, unless started with -c).
    Entry{"st-256color", "st"},
    // Settings applications, through which a person changes what this system may do.
    // GNOME Settings: its GTK application id, before and after its rename.
    Entry{"org.gnome.Settings", "GNOME Settings"},
    Entry{"org.gnome.ControlCenter", "GNOME Settings"},
    // KDE System Settings (Qt): WM_CLASS "systemsettings", "systemsettings".
    Entry{"systemsettings", "KDE System Settings"},
    // Xfce's settings manager: WM_CLASS class.
    Entry{"Xfce4-settings-manager", "Xfce Settings"},
    // MATE's control centre: WM_CLASS class.
    Entry{"Mate-control-center", "MATE Control Center"},
    // The host's own companions, which its bundle holds elsewhere: GTK names their windows'
    // class after the executable. The quick-start panel holds the user's message to the
    // host; the setup window's buttons change what this system may do.
    Entry{"Velm-quick-start", "velm-quick-start"},
    Entry{"Velm-computer-use", "velm-computer-use"},
};

}  // namespace

std::span<const Entry> secrets() { return secretEntries; }
std::span<const Entry> agentOnly() { return agentOnlyEntries; }

}  // namespace velm::shared::LinuxProtectedApps
