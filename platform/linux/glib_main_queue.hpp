// A main queue whose items run in the GLib main loop of the calling thread's default main
// context, so the toolkit's events and the program's queued work share the one main
// thread: async() hands an item to the context (waking it), and run() iterates the loop
// until quit(). Timers of the system scheduler post their handlers here like to any queue.
#pragma once

#include <string>

#include "platform/dispatch/dispatch.hpp"

namespace velm::platform {

class GlibMainQueue final : public Queue {
 public:
  GlibMainQueue();
  ~GlibMainQueue() override;
  GlibMainQueue(const GlibMainQueue&) = delete;
  GlibMainQueue& operator=(const GlibMainQueue&) = delete;

  const std::string& label() const override { return label_; }
  // Any thread. Items run in order.
  void async(Work work) override;
  // Any thread but the loop's own.
  void sync(Work work) override;
  bool isCurrent() const override;

  // Runs the loop on the calling thread (the main thread) until quit().
  void run();
  // Any thread: makes run() return after the item it is running.
  void quit();

 private:
  struct Loop;
  const std::string label_ = "velm.main";
  Loop* loop_;
};

}  // namespace velm::platform
