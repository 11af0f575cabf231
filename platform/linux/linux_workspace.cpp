#include "platform/linux/linux_workspace.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <set>

#include "platform/dispatch/dispatch.hpp"
#include "platform/window_server.hpp"

extern char** environ;

namespace velm::platform {
namespace {

constexpr char settingsProgram[] = "gnome-control-center";
constexpr char accessibilityPanel[] = "universal-access";

bool isPermissionPane(const std::string& url) {
  static constexpr std::string_view prefix =
      "x-apple.systempreferences:com.apple.preference.security?Privacy_";
  return url.rfind(prefix, 0) == 0;
}

// Starts `program` detached; a thread reaps it so no zombie stays behind.
bool spawnDetached(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string name = program;
  argv.push_back(name.data());
  std::vector<std::string> copies = arguments;
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t mask;
  sigset_t defaults;
  childSignalMask(&mask);
  stopSignalSet(&defaults);
  posix_spawnattr_setsigmask(&attributes, &mask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  try {
    startThread("velm.reaper", 64 * 1024, [pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    });
  } catch (...) {
    // Left unreaped; it ends with the process.
  }
  return true;
}

bool onPath(const char* program) {
  gchar* found = g_find_program_in_path(program);
  const bool present = found != nullptr;
  g_free(found);
  return present;
}

}  // namespace

bool LinuxWorkspace::openURL(const std::string& url) {
  if (!isPermissionPane(url) || !onPath(settingsProgram)) return false;
  return spawnDetached(settingsProgram, {accessibilityPanel});
}

bool LinuxWorkspace::revealInFileManager(const std::string& path) {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') return false;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  bool shown = false;
  if (uri != nullptr) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    if (reply != nullptr) {
      shown = true;
      g_variant_unref(reply);
    }
    g_free(uri);
  }
  if (error != nullptr) g_error_free(error);
  g_object_unref(bus);
  return shown;
}

std::vector<int32_t> LinuxWorkspace::runningApplications(const std::string& bundleIdentifier) const {
  const std::optional<WindowList> windows =
      desktop_.windowServer.windowList(kCGWindowListOptionAll, kCGNullWindowID);
  if (!windows) return {};
  std::set<int32_t> owners;
  for (const WindowListRow& row : *windows) {
    if (const std::optional<int32_t> pid = int32Field(row, kCGWindowOwnerPID)) owners.insert(*pid);
  }
  std::vector<int32_t> pids;
  for (int32_t pid : owners) {
    const std::optional<RunningApplication> application = desktop_.applications.application(pid);
    if (application && application->bundleIdentifier == bundleIdentifier) pids.push_back(pid);
  }
  return pids;
}

}  // namespace velm::platform
