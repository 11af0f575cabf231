#include "quick-start/quick_start_main.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/dispatch/dispatch.hpp"
#include "quick-start/emit.hpp"
#include "quick-start/line_reader.hpp"

namespace velm::quickstart::QuickStartMain {
namespace {

[[noreturn]] void readInput(int input, platform::Queue& main, QuickStart* controller,
                            std::function<void()> atInputEnd) {
  LineReader reader;
  std::string chunk(size_t{64} << 10, '\0');
  for (;;) {
    const ssize_t n = ::read(input, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (platform::Json& message : reader.feed(std::string_view(chunk.data(), static_cast<size_t>(n)))) {
      main.async(
          [controller, message = std::move(message)] { controller->handle(message); });
    }
  }
  // End of input ends the program whatever it is doing; the main thread is not waited for.
  if (atInputEnd) atInputEnd();
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace

void main(Setup setup) {
  (void)setup.application.setActivationPolicy(platform::ActivationPolicy::accessory);
  // Lives for the life of the process, which ends by _exit.
  QuickStart* controller = setup.makeController().release();
  // "ready" goes out before the reader starts, so an input that ends at once still finds
  // it written: the host always sees the program come up.
  emit({{"type", "ready"}});
  platform::Queue& main = setup.mainQueue ? *setup.mainQueue : platform::Queue::main();
  platform::startThread("velm.quick-start.input", size_t{1} << 20,
                        [input = setup.input, &main, controller, atInputEnd = std::move(setup.atInputEnd)] {
                          readInput(input, main, controller, atInputEnd);
                        });
  if (setup.run) {
    setup.run();
  } else {
    setup.application.run();
  }
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace velm::quickstart::QuickStartMain
