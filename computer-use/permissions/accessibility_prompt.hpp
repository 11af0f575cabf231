// The system prompts that may be shown at most once per installation, and the marker files
// that record that one was shown: one empty file per prompt kind and installation in the
// folder ".velm-desktop/computer-use" of the user's home, named
// "requested-<kind>-<device>-<inode>". The program never removes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "computer-use/common/process_identity.hpp"

namespace velm::permissions {

enum class AccessibilityPrompt { trust, postEvent };

// "accessibility" or "post-event".
[[nodiscard]] constexpr std::string_view rawValue(AccessibilityPrompt prompt) {
  return prompt == AccessibilityPrompt::trust ? "accessibility" : "post-event";
}

// The marker folder in the user's home ($HOME, else the password database's entry);
// empty when no home is known.
[[nodiscard]] std::string defaultMarkerFolder();

// Records that `prompt` is shown for `installation`: true exactly when this call created
// the marker file. Creates the folder and its parent (mode 0755) when missing, then opens
// the folder without following a symbolic link and refuses one that is not the user's own
// or that group or others may write; the marker is created exclusively (mode 0600) inside
// the folder it opened. No installation, or any failure, gives false. Any thread.
[[nodiscard]] bool claim(AccessibilityPrompt prompt,
                         const std::optional<link::FileIdentity>& installation,
                         const std::string& folder = defaultMarkerFolder());

}  // namespace velm::permissions
