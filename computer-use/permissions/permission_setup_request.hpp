// What a "--setup-permissions" start asks for: the step to show first, the language of the
// window and the installation that the once-only system prompts are keyed by.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "computer-use/common/helper_locale.hpp"
#include "computer-use/common/process_identity.hpp"
#include "computer-use/permissions/permission_step.hpp"
#include "platform/main_bundle.hpp"

namespace velm::permissions {

struct PermissionSetupRequest {
  // The pane to show first; nothing means "all": the first permission that is missing.
  std::optional<PermissionStep> step;
  link::HelperLocale locale = link::HelperLocale::en;
  // Device and inode of the bundle; nothing when it cannot be examined.
  std::optional<link::FileIdentity> installation;

  // `arguments` is the command line without the program path: "--setup-permissions", then,
  // in either order and each at most once, a pane word ("all", "accessibility",
  // "screen-recording") and "--locale" with a tag that is neither empty nor begins with "-".
  // An empty list asks for all steps. The locale is resolveLocale(tag, preferred); an
  // unknown tag is no error. `bundlePath` is stat'ed (following links) for the installation;
  // see platform/main_bundle.hpp for what it is on Linux.
  // Fails with "invalid_request" for any other shape of arguments. Any thread.
  PermissionSetupRequest(const std::vector<std::string>& arguments,
                         const std::vector<std::string>& preferred,
                         const std::string& bundlePath = platform::mainBundlePath());
};

}  // namespace velm::permissions
