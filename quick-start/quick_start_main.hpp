// The program's entry: start-up, the standard-input reader and the end at end of input.
#pragma once

#include <functional>
#include <memory>

#include "platform/application.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "quick-start/quick_start.hpp"

namespace velm::quickstart::QuickStartMain {

struct Setup {
  platform::Application& application;
  // Builds the controller (and with it the panel, hidden); main thread.
  std::function<std::unique_ptr<QuickStart>()> makeController;
  // Runs on the input thread when input ends, right before the process exits; it must
  // return within a bounded time (pick mode's accessibility restore).
  std::function<void()> atInputEnd;
  int input = 0;
  // The queue the controller lives on and the loop that runs it (the process's main
  // queue and its run loop unless given).
  platform::Queue* mainQueue = nullptr;
  std::function<void()> run;
};

// Makes the process an accessory application, builds the controller, starts reading the
// host's lines on a thread of their own, writes "ready" and runs the main run loop. Never
// returns: the end of standard input exits the process with status 0 at once.
[[noreturn]] void main(Setup setup);

}  // namespace velm::quickstart::QuickStartMain
