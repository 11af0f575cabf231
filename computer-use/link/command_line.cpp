#include "computer-use/link/command_line.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>

#include "computer-use/common/failure.hpp"
#include "platform/json.hpp"
#include "platform/preferred_languages.hpp"

namespace velm::link {

PermissionStatus currentPermissionStatus() { return PermissionStatus{}; }

std::string permissionStatusText(const PermissionStatus& status) {
  return platform::writeJson(platform::Json{{"accessibility", status.accessibility},
                                            {"screenRecording", status.screenRecording}});
}

namespace {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw std::system_error(errno, std::generic_category(), "standard output");
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

int errorPath(const std::string& message) {
  const std::string line = message + "\n";
  // One write; its failure is ignored, the status stays 1.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  return 1;
}

int runMode(const std::vector<std::string>& arguments, const CommandLineServices& services) {
  std::optional<permissions::PermissionSetupRequest> setup;
  if (!arguments.empty() && arguments.front() == "--setup-permissions") {
    setup.emplace(arguments, services.preferredLanguages ? services.preferredLanguages()
                                                         : platform::preferredLanguages());
  }
  const bool check = arguments == std::vector<std::string>{"--check-permissions"};
  if (check) ::alarm(2);

  if (setup) {
    if (!services.runPermissionSetup) throw Failure("permission_setup_unavailable");
    services.runPermissionSetup(*setup);
    return 0;
  }
  if (check) {
    // A reader that has gone must reach the error path, not end the process by SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    writeAll(STDOUT_FILENO, permissionStatusText(services.permissionStatus()));
    return 0;
  }
  if (arguments == std::vector<std::string>{"--serve"}) {
    serve(hostDescriptor, true, services.serve);
    return 0;  // only when something else stopped the main loop
  }
  throw Failure("invalid_request");
}

}  // namespace

int runCommandLine(const std::vector<std::string>& arguments, const CommandLineServices& services) {
  try {
    return runMode(arguments, services);
  } catch (const Failure& failure) {
    return errorPath(failure.code);
  } catch (const std::exception& error) {
    return errorPath(error.what());
  } catch (...) {
    return errorPath("internal_error");
  }
}

}  // namespace velm::link
