// The main queue over GLib's default main context: g_main_context_invoke_full is
// thread-safe and wakes the context, and one context keeps the order of the items it is
// given at one priority.
#include "platform/linux/glib_main_queue.hpp"

#include <glib.h>

#include <memory>
#include <utility>

namespace velm::platform {
namespace {

thread_local const GlibMainQueue* runningQueue = nullptr;

struct Item {
  const GlibMainQueue* queue;
  Work work;
};

gboolean runItem(gpointer data) {
  auto* item = static_cast<Item*>(data);
  const GlibMainQueue* const outer = runningQueue;
  runningQueue = item->queue;
  item->work();
  runningQueue = outer;
  return G_SOURCE_REMOVE;
}

void freeItem(gpointer data) { delete static_cast<Item*>(data); }

}  // namespace

struct GlibMainQueue::Loop {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
};

GlibMainQueue::GlibMainQueue() : loop_(new Loop) {}

GlibMainQueue::~GlibMainQueue() {
  g_main_loop_unref(loop_->loop);
  delete loop_;
}

void GlibMainQueue::async(Work work) {
  // An idle source rather than invoke: invoke would run the item at once when called on
  // the loop's own thread, out of order with the items already queued.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, runItem, new Item{this, std::move(work)}, freeItem);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

void GlibMainQueue::sync(Work work) {
  auto done = std::make_shared<Semaphore>();
  async([&work, done] {
    work();
    done->signal();
  });
  (void)done->wait();
}

bool GlibMainQueue::isCurrent() const { return runningQueue == this; }

void GlibMainQueue::run() { g_main_loop_run(loop_->loop); }

void GlibMainQueue::quit() { g_main_loop_quit(loop_->loop); }

}  // namespace velm::platform
