// The entry point of velm-computer-use.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "computer-use/link/command_line.hpp"
#include "computer-use/desktop/desktop_session.hpp"
#include "computer-use/link/helper_hub.hpp"
#include "computer-use/desktop/permission_checks.hpp"
#include "computer-use/link/serve_hub_services.hpp"
#include "computer-use/common/failure.hpp"
#include "computer-use/desktop/screen_recording_probe.hpp"
#include "computer-use/input/virtual_pointer.hpp"
#include "computer-use/permissions/accessibility_prompt.hpp"
#include "computer-use/permissions/run_permission_setup.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/linux/glib_main_queue.hpp"
#include "platform/linux/gtk_setup_panel.hpp"
#include "platform/linux/keyboard_layout_xkb.hpp"
#include "platform/linux/linux_accessibility.hpp"
#include "platform/linux/linux_application.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "platform/linux/linux_motion_preference.hpp"
#include "platform/linux/linux_os_version.hpp"
#include "platform/linux/linux_permission_probes.hpp"
#include "platform/linux/linux_permission_system.hpp"
#include "platform/linux/linux_workspace.hpp"
#include "platform/linux/pango_text_measurement.hpp"
#include "platform/linux/x11_drawn_windows.hpp"
#include "platform/linux/x11_screen_capture.hpp"
#include "platform/linux/x11_window_focus.hpp"
#include "platform/linux/xtest_event_posting.hpp"
#include "platform/main_bundle.hpp"
#include "platform/process_information.hpp"
#include "shared/linux_protected_apps.hpp"

namespace {

// The settings applications the setup window docks beside: the protected-applications
// table's settings entries (the desktops' settings applications, as opposed to its terminals).
std::vector<std::string> settingsIdentifiers() {
  std::vector<std::string> identifiers;
  for (const velm::shared::LinuxProtectedApps::Entry& entry :
       velm::shared::LinuxProtectedApps::agentOnly()) {
    const std::string_view name = entry.application;
    if (name.ends_with("Settings") || name.ends_with("Control Center")) {
      identifiers.emplace_back(entry.identifier);
    }
  }
  return identifiers;
}

// The setup window on this desktop: GTK on the main thread, whose GLib loop is also the
// main queue of the window's controller. Everything lives until the process ends.
void runLinuxPermissionSetup(const velm::permissions::PermissionSetupRequest& request,
                             velm::platform::LinuxDesktop& desktop) {
  namespace platform = velm::platform;
  namespace permissions = velm::permissions;
  static platform::GlibMainQueue* const main = new platform::GlibMainQueue;
  static platform::LinuxWorkspace* const workspace = new platform::LinuxWorkspace(desktop.desktop());
  static const platform::PangoTextMeasurement* const text = new platform::PangoTextMeasurement;
  permissions::PermissionSetupServices services{
      velm::platform::linuxApplication(), platform::linuxPermissionSystem(), *main, {}, {}, {}, {}};
  services.makeFlow = [&desktop](const permissions::PermissionSetupRequest& setup,
                                 permissions::PermissionSteps initial) {
    if (!platform::initializeGtk()) throw velm::link::Failure("console_unavailable");
    static platform::GtkSetupPanel* const panel = new platform::GtkSetupPanel;
    const std::string bundle = platform::mainBundlePath();
    const std::string folder = bundle.substr(0, bundle.find_last_of('/'));
    permissions::PermissionFlow::Services flow{
        platform::linuxPermissionSystem(),
        desktop,
        *workspace,
        *panel,
        *text,
        *main,
        platform::systemTimers(),
        platform::Queue::global(platform::QualityOfService::utility),
        [] { return velm::link::ScreenRecordingProbe::read(); },
        platform::linuxOperatingSystemVersion,
        bundle,
        folder.empty() ? bundle : folder,
        permissions::defaultMarkerFolder(),
        settingsIdentifiers(),
        [] { main->quit(); }};
    // The system's accessibility alert that the window's hint is about has no counterpart
    // on this desktop: the alert reader has no answer, so the hint never shows.
    return permissions::PermissionFlow::make(
        setup, std::move(initial), [] { return std::optional<bool>(); }, std::move(flow));
  };
  services.run = [] { main->run(); };
  services.write = [](std::string_view bytes) {
    (void)!::write(STDOUT_FILENO, bytes.data(), bytes.size());
  };
  permissions::runPermissionSetup(request, services);
}

// The window bindings' drawn pointer. Its panels, frame timer and drawing live on the main
// queue, which the application's run loop runs for as long as the agent serves; its panels
// and settings are made once and live until the process ends.
std::shared_ptr<velm::input::PointerOverlayControlling> makeVirtualPointer(
    velm::platform::LinuxDesktop& desktop) {
  namespace platform = velm::platform;
  static platform::X11DrawnWindows* const windows = new platform::X11DrawnWindows;
  static const platform::LinuxMotionPreference* const motion = new platform::LinuxMotionPreference;
  return std::make_shared<velm::input::VirtualPointer>(velm::input::VirtualPointer::Services{
      platform::Queue::main(), platform::systemTimers(), platform::systemClock(), desktop, windows,
      *motion});
}

// Input steps post through XTest (none without it: they fail before posting). Opened with
// the window worker's services on the hub's thread.
velm::platform::XTestEventPosting* eventPosting = nullptr;

// The hub, then the event posting closed on the same thread once the hub and its worker
// have stopped: the process ends with _exit, and the posting's own pointer and remapped
// keys must not stay on the display after it.
class HubClosingPosting final : public velm::link::LinkHub {
 public:
  explicit HubClosingPosting(std::unique_ptr<velm::link::LinkHub> hub) : hub_(std::move(hub)) {}
  void run() override {
    hub_->run();
    if (eventPosting != nullptr) eventPosting->close();
  }

 private:
  std::unique_ptr<velm::link::LinkHub> hub_;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  // Serve mode turns the stop signals into stop reasons: block them before any thread
  // exists, so every thread inherits the mask and only its signal sources see them. The
  // other modes keep the signals' ordinary meaning.
  if (arguments == std::vector<std::string>{"--serve"}) velm::platform::blockStopSignals();

  velm::link::CommandLineServices services;
  services.serve.application = &velm::platform::linuxApplication();
  services.permissionStatus = [] {
    const velm::platform::PermissionProbes& probes = velm::platform::linuxPermissionProbes();
    return velm::link::PermissionStatus{velm::link::PermissionChecks::accessibilityGranted(probes),
                                        probes.mayCaptureScreen()};
  };
  // One desktop for the whole run, shared by the desktop session and the hub's access gate;
  // the process ends with _exit, so it is never destroyed under a running thread.
  static velm::platform::LinuxDesktop* const desktop = new velm::platform::LinuxDesktop;
  services.serve.makeSession = [](std::shared_ptr<velm::link::Admission> admission) {
    velm::link::DesktopSession::Services session;
    session.application = &velm::platform::linuxApplication();
    return std::make_shared<velm::link::DesktopSession>(std::move(admission), desktop->desktop(),
                                                        std::move(session));
  };
  services.serve.makeHub = [](velm::link::HubContext context) {
    velm::link::HelperHub::Services hub = velm::link::serveHubServices(
        context, desktop->desktop(), velm::platform::linuxAccessibility(),
        velm::platform::systemProcessInformation(),
        velm::platform::linuxPermissionProbes(), {}, [](velm::windows::WindowsServices& windows) {
          windows.screenCapture = &velm::platform::linuxScreenCapture();
          windows.pointer = makeVirtualPointer(*desktop);
          // Keys are read from the keymap in use on the main queue; windows are focused as a
          // pager would.
          if (eventPosting == nullptr) {
            eventPosting = velm::platform::XTestEventPosting::open(velm::platform::systemLog(),
                                                                   velm::link::bundleIdentifier)
                               .release();
          }
          static velm::platform::X11WindowFocus focus;
          windows.eventPosting = eventPosting;
          windows.keyboardLayout = [] { return velm::platform::currentKeyboardLayout(); };
          windows.windowFocus = &focus;
        });
    return std::make_unique<HubClosingPosting>(velm::link::HelperHub::runner(
        velm::link::HelperHub::make(context.link, context.admission, std::move(hub))));
  };
  services.runPermissionSetup = [](const velm::permissions::PermissionSetupRequest& request) {
    runLinuxPermissionSetup(request, *desktop);
  };
  const int status = velm::link::runCommandLine(arguments, services);
  std::fflush(nullptr);
  ::_exit(status);
}
