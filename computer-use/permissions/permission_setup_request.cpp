#include "computer-use/permissions/permission_setup_request.hpp"

#include <sys/stat.h>

#include "computer-use/common/failure.hpp"

namespace velm::permissions {
namespace {

[[noreturn]] void invalidRequest() { throw link::Failure("invalid_request"); }

}  // namespace

PermissionSetupRequest::PermissionSetupRequest(const std::vector<std::string>& arguments,
                                               const std::vector<std::string>& preferred,
                                               const std::string& bundlePath) {
  struct stat record {};
  if (::stat(bundlePath.c_str(), &record) == 0) {
    installation.emplace(record);
  }

  std::optional<std::string> pane;
  std::optional<std::string> tag;
  if (!arguments.empty()) {
    if (arguments[0] != "--setup-permissions") {
      invalidRequest();
    }
    for (std::size_t index = 1; index < arguments.size(); ++index) {
      const std::string& argument = arguments[index];
      if (argument == "--locale") {
        if (tag || index + 1 == arguments.size()) {
          invalidRequest();
        }
        const std::string& value = arguments[++index];
        if (value.empty() || value.front() == '-') {
          invalidRequest();
        }
        tag = value;
      } else if (pane || (argument != "all" && !permissionStep(argument))) {
        invalidRequest();
      } else {
        pane = argument;
      }
    }
  }

  if (pane) {
    step = permissionStep(*pane);  // nothing for "all"
  }
  locale = link::resolveLocale(tag, preferred);
}

}  // namespace velm::permissions
