#include <csignal>
#include <memory>

#include "platform/linux/linux_application.hpp"
#include "quick-start/emit.hpp"
#include "quick-start/headless_panel.hpp"
#include "quick-start/quick_start_main.hpp"

using namespace velm;

int main() {
  // A host that stops reading must not kill the program mid-line; writes just fail.
  std::signal(SIGPIPE, SIG_IGN);
  static quickstart::HeadlessPanel panel;
  static quickstart::HeadlessWorkspace workspace;
  static quickstart::IdlePickMode pickMode;
  quickstart::QuickStartMain::main({
      .application = platform::linuxApplication(),
      .makeController =
          [] {
            return std::make_unique<quickstart::QuickStart>(quickstart::QuickStart::Services{
                .panel = panel,
                .workspace = workspace,
                .pickMode = pickMode,
                .emit = quickstart::emit,
                .capture = nullptr,
            });
          },
      .atInputEnd = nullptr,
      .input = 0,
  });
}
