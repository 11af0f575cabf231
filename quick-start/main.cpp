#include <unistd.h>

#include <csignal>
#include <memory>

#include "platform/accessibility.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/linux/glib_main_queue.hpp"
#include "platform/linux/gtk_quick_start_panel.hpp"
#include "platform/linux/linux_accessibility.hpp"
#include "platform/linux/linux_application.hpp"
#include "platform/linux/linux_desktop.hpp"
#include "platform/linux/linux_permission_probes.hpp"
#include "platform/linux/x11_display_capture.hpp"
#include "quick-start/emit.hpp"
#include "quick-start/headless_panel.hpp"
#include "quick-start/pick_shot.hpp"
#include "quick-start/pick_sources.hpp"
#include "quick-start/quick_start_main.hpp"

using namespace velm;

namespace {

// One-shot work on a queue after a delay; the timer lives until it has fired.
void after(platform::Queue& queue, double seconds, platform::Work work) {
  auto holder = std::make_shared<std::shared_ptr<platform::Timer>>();
  *holder = platform::systemTimers().schedule(
      queue, platform::UptimeClock::now() + std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)),
      std::nullopt, platform::Duration(0), [holder, work = std::move(work), &queue] {
        work();
        // Released after this handler has returned.
        queue.async([holder] { holder->reset(); });
      });
}

[[noreturn]] void headless() {
  static quickstart::HeadlessPanel panel;
  static quickstart::HeadlessWorkspace workspace;
  static quickstart::IdlePickMode pickMode;
  quickstart::QuickStartMain::main({
      .application = platform::linuxApplication(),
      .makeController =
          [] {
            return std::make_unique<quickstart::QuickStart>(quickstart::QuickStart::Services{
                .panel = panel, .workspace = workspace, .pickMode = pickMode, .emit = quickstart::emit, .capture = nullptr});
          },
      .atInputEnd = nullptr,
      .input = 0,
      .mainQueue = nullptr,
      .run = nullptr,
  });
}

}  // namespace

int main() {
  // A host that stops reading must not kill the program mid-line; writes just fail.
  std::signal(SIGPIPE, SIG_IGN);
  // Without a display the program still answers its input; it shows nothing.
  if (!platform::gtkReady()) headless();

  static platform::GlibMainQueue mainQueue;
  static platform::LinuxDesktop desktop;
  const platform::Accessibility& accessibility = platform::linuxAccessibility();
  static std::unique_ptr<platform::QuickStartPanel> panel = platform::makeGtkQuickStartPanel();
  static std::unique_ptr<platform::PanelWorkspace> workspace =
      platform::makeGtkPanelWorkspace(platform::linuxPermissionProbes());
  static std::unique_ptr<platform::PickOverlayWindows> overlays = platform::makeGtkPickOverlayWindows();
  static std::shared_ptr<platform::Queue> reader = platform::Queue::serial("velm.point-chat.reader");
  const int32_t own = ::getpid();
  static std::unique_ptr<quickstart::PickMode> pickMode = std::make_unique<quickstart::PickMode>(quickstart::PickMode::Services{
      .source = std::make_shared<quickstart::ReaderSource>(quickstart::PickReader::Services{
          accessibility, desktop, desktop, desktop, platform::systemClock(), own}),
      .manual = std::make_shared<quickstart::ManualSwitch>(accessibility, desktop, own),
      .workspace = *workspace,
      .windows = *overlays,
      .queues = {.reader = [](platform::Work w) { reader->async(std::move(w)); },
                 .main = [](platform::Work w) { mainQueue.async(std::move(w)); },
                 .mainAfter = [](double s, platform::Work w) { after(mainQueue, s, std::move(w)); }},
      .view = {.measure = platform::measureCaption,
               .now = [] { return platform::seconds(platform::UptimeClock::now()); },
               .reduceMotion = [] { return workspace->reduceMotion(); }},
  });
  static std::unique_ptr<platform::DisplayCapture> display =
      platform::makeX11DisplayCapture(desktop.desktop(), platform::linuxPermissionProbes(), platform::systemImages());
  static quickstart::PickShot shot({
      .capture = *display,
      .images = platform::systemImages(),
      .ownPID = own,
      .background = [](platform::Work w) { platform::Queue::global(platform::QualityOfService::userInitiated).async(std::move(w)); },
      .main = [](platform::Work w) { mainQueue.async(std::move(w)); },
  });
  quickstart::QuickStartMain::main({
      .application = platform::linuxApplication(),
      .makeController =
          [] {
            return std::make_unique<quickstart::QuickStart>(quickstart::QuickStart::Services{
                .panel = *panel,
                .workspace = *workspace,
                .pickMode = *pickMode,
                .emit = quickstart::emit,
                .capture = [](const quickstart::Pick& pick, std::function<void(std::optional<std::string>)> done) {
                  shot.capture(pick, std::move(done));
                }});
          },
      // What pick mode switched on is switched off again before the program ends.
      .atInputEnd = [] { pickMode->restoreAndWait(std::chrono::milliseconds(500)); },
      .input = 0,
      .mainQueue = &mainQueue,
      .run = [] { mainQueue.run(); },
  });
}
