#include "platform/linux/desktop_events.hpp"

#include <X11/extensions/scrnsaver.h>
#include <glib-unix.h>
#include <glib.h>

#include <atomic>
#include <future>
#include <thread>
#include <utility>

#include "platform/dispatch/dispatch.hpp"
#include "platform/linux/display_power.hpp"
#include "platform/linux/logind.hpp"
#include "platform/linux/x11_display.hpp"

namespace velm::platform {

namespace {
constexpr guint powerPollMilliseconds = 1000;
}  // namespace

struct DesktopEventWatcher::State {
  Sinks sinks;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::unique_ptr<x11::Connection> display;
  int saverEventBase = 0;
  x11::SleepWatch sleepWatch;
  std::unique_ptr<logind::Watch> logind;
  std::atomic<bool> watchingDisplay{false};
  std::thread thread;

  // Drains every event Xlib has, so that none waits unseen behind a quiet descriptor.
  static gboolean readDisplay(gint, GIOCondition, gpointer data) {
    auto* state = static_cast<State*>(data);
    Display* display = state->display->display();
    while (!state->display->dead() && XPending(display) > 0) {
      XEvent event{};
      XNextEvent(display, &event);
      if (event.type == state->saverEventBase + ScreenSaverNotify &&
          reinterpret_cast<const XScreenSaverNotifyEvent&>(event).state == ScreenSaverOn) {
        state->sinks.event(DesktopEvent::screenIsLocked);
      }
    }
    if (state->display->dead()) {
      state->sinks.event(DesktopEvent::sessionDidResignActive);
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean pollPower(gpointer data) {
    auto* state = static_cast<State*>(data);
    if (state->display->dead()) return G_SOURCE_REMOVE;
    const std::optional<x11::PowerReading> power = x11::readPower(state->display->display());
    if (power && state->sleepWatch.fellAsleep(x11::asleep(*power))) {
      state->sinks.event(DesktopEvent::screensDidSleep);
    }
    return G_SOURCE_CONTINUE;
  }

  void watchPower() {
    const std::optional<x11::PowerReading> power = x11::readPower(display->display());
    if (!power) return;
    (void)sleepWatch.fellAsleep(x11::asleep(*power));
    GSource* source = g_timeout_source_new(powerPollMilliseconds);
    g_source_set_callback(source, &State::pollPower, this, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
  }

  void watchDisplay() {
    display = x11::openDisplay();
    if (!display) return;
    int errorBase = 0;
    if (XScreenSaverQueryExtension(display->display(), &saverEventBase, &errorBase) != 0) {
      XScreenSaverSelectInput(display->display(), display->root(), ScreenSaverNotifyMask);
    }
    XSync(display->display(), False);
    GSource* source = g_unix_fd_source_new(ConnectionNumber(display->display()),
                                           static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(source, G_SOURCE_FUNC(&State::readDisplay), this, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
    watchPower();
    watchingDisplay.store(true);
  }

  void watchLogind() {
    logind = logind::watch([this](logind::Signal signal) {
      switch (signal) {
        case logind::Signal::prepareForSleep: sinks.event(DesktopEvent::willSleep); return;
        case logind::Signal::sessionLocked: sinks.event(DesktopEvent::screenIsLocked); return;
        case logind::Signal::sessionInactive:
          sinks.event(DesktopEvent::sessionDidResignActive);
          return;
        case logind::Signal::prepareForShutdown: {
          QuitRequest request;
          request.reason = fourCharCode("shut");
          sinks.quit(request);
          return;
        }
      }
    });
  }
};

DesktopEventWatcher::DesktopEventWatcher(Sinks sinks) : state_(std::make_unique<State>()) {
  State* state = state_.get();
  state->sinks = std::move(sinks);
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  try {
    state->thread = std::thread([state, &ready] {
      blockStopSignals();
      g_main_context_push_thread_default(state->context);
      state->watchDisplay();
      state->watchLogind();
      ready.set_value();
      g_main_loop_run(state->loop);
      // Unsubscribed and closed inside the context they were made in.
      state->logind.reset();
      g_main_context_pop_thread_default(state->context);
    });
  } catch (...) {
    g_main_loop_unref(state->loop);
    g_main_context_unref(state->context);
    throw;
  }
  started.wait();
}

DesktopEventWatcher::~DesktopEventWatcher() {
  // Quit from inside the loop: a quit asked before g_main_loop_run begins would be lost.
  GSource* stop = g_idle_source_new();
  g_source_set_callback(stop, +[](gpointer loop) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
  }, state_->loop, nullptr);
  g_source_attach(stop, state_->context);
  g_source_unref(stop);
  state_->thread.join();
  state_->display.reset();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

bool DesktopEventWatcher::watchesDisplay() const { return state_->watchingDisplay.load(); }

}  // namespace velm::platform
