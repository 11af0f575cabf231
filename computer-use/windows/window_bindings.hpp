// The table of window bindings: each ties one window of another application (by its window
// number) to a live capture, an owner and a context, under an id the host uses in later
// requests. It keeps one binding per window and at most 32, numbers every capture start
// with a capture generation so that the end of a stream stops exactly the captures that
// existed when it ended, decides which failures of work on a bound window are retried,
// which drop the binding and which pass on, and hides a binding's pointer whenever the
// binding goes away or its capture stops.
//
// It knows nothing of windows, accessibility or capture services: `Context` is whatever the
// creator stores with a binding, and a capture is any ControlCapture.
//
// Threads: everything but currentCaptureGeneration() runs on the window worker's serial
// queue and is not locked. The capture generation is the one value read from other threads
// (by the end callbacks of streams), under a lock of its own.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "computer-use/common/failure.hpp"
#include "computer-use/input/pointer_overlay_controlling.hpp"
#include "computer-use/windows/control_capture.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::windows {

template <typename Context>
class WindowBindings {
 public:
  static constexpr size_t limit = 32;

  // A copy of one row of the table: changing it changes nothing until update().
  struct Binding {
    // Text of a random UUID; never sent to the host.
    std::string id;
    uint32_t window = 0;
    // The owner of the application binding through which the window was bound.
    std::optional<std::string> owner;
    // Shared with the table's row: stopping it stops the row's capture.
    std::shared_ptr<ControlCapture> capture;
    // The generation the capture was started under; 0 when built without one.
    uint64_t captureGeneration = 0;
    Context context;
  };

  struct StartedCapture {
    std::shared_ptr<ControlCapture> capture;
    uint64_t generation = 0;
  };

  // Handed to a capture, which calls it from any thread when its stream ends.
  using EndCallback = std::function<void()>;
  // Builds a capture around the end callback; may throw.
  using MakeCapture = std::function<std::shared_ptr<ControlCapture>(EndCallback)>;
  // Told the binding id when that binding's capture ends; any thread.
  using OnEnd = std::function<void(const std::string& id)>;
  // Run before a capture starts, while it waits and once after; throws to refuse.
  using Check = std::function<void()>;

  // `pointer` is the virtual pointer of every binding.
  explicit WindowBindings(std::shared_ptr<input::PointerOverlayControlling> pointer)
      : pointer_(std::move(pointer)) {}
  WindowBindings(const WindowBindings&) = delete;
  WindowBindings& operator=(const WindowBindings&) = delete;

  [[nodiscard]] size_t count() const { return bindings_.size(); }

  // Every binding's context, in no defined order.
  [[nodiscard]] std::vector<Context> contexts() const {
    std::vector<Context> result;
    for (const auto& [id, binding] : bindings_) result.push_back(binding.context);
    return result;
  }

  // Calls `visit` with every binding's context, in no defined order, without copying them.
  // `visit` must not change the table.
  template <typename Visit>
  void forEachContext(const Visit& visit) const {
    for (const auto& [id, binding] : bindings_) visit(binding.context);
  }

  // The contexts of the bindings whose capture is active.
  [[nodiscard]] std::vector<Context> activeContexts() const {
    std::vector<Context> result;
    for (const auto& [id, binding] : bindings_) {
      if (binding.capture->isActive()) result.push_back(binding.context);
    }
    return result;
  }

  // The generation of the latest capture start. Any thread.
  [[nodiscard]] uint64_t currentCaptureGeneration() const EXCLUDES(generationLock_) {
    platform::MutexLock lock(generationLock_);
    return captureGeneration_;
  }

  // The binding of `window`, when it has one whose context still matches; a binding that
  // no longer matches is removed.
  std::optional<Binding> bound(uint32_t window,
                               const std::function<bool(const Context&)>& stillMatches) {
    const auto owner = owners_.find(window);
    if (owner == owners_.end()) return std::nullopt;
    const auto binding = bindings_.find(owner->second);
    if (binding == bindings_.end()) return std::nullopt;
    if (stillMatches(binding->second.context)) return binding->second;
    remove(owner->second);
    return std::nullopt;
  }

  // Throws Failure "window_already_bound" when bound() finds a binding.
  void requireAvailable(uint32_t window,
                        const std::function<bool(const Context&)>& stillMatches = alwaysMatches) {
    if (bound(window, stillMatches)) throw link::Failure("window_already_bound");
  }

  // Binds `window` with a started capture and returns the new binding's id. Throws
  // Failure "window_already_bound" or "busy" (before `check` runs), or what `check`,
  // `makeCapture` or the capture's start throw; nothing is stored then.
  std::string bind(uint32_t window, Context context, std::optional<std::string> owner,
                   const MakeCapture& makeCapture, const OnEnd& onEnd, const Check& check) {
    requireAvailable(window);
    if (bindings_.size() >= limit) throw link::Failure("busy");
    check();
    std::string id = platform::uuidString();
    auto started = startCapture(id, makeCapture, onEnd, check);
    Binding binding{id, window, std::move(owner), std::move(started.capture), started.generation,
                    std::move(context)};
    bindings_.insert_or_assign(id, std::move(binding));
    owners_[window] = id;
    return id;
  }

  // Starts a capture under a new generation (used up even when the start fails). A capture
  // that fails to start, or whose check fails after the start, is stopped before the
  // failure passes on.
  StartedCapture startCapture(const std::string& id, const MakeCapture& makeCapture,
                              const OnEnd& onEnd, const Check& check)
      EXCLUDES(generationLock_) {
    uint64_t generation = 0;
    {
      platform::MutexLock lock(generationLock_);
      generation = ++captureGeneration_;
    }
    auto capture = makeCapture([onEnd, id] { onEnd(id); });
    try {
      capture->start(check);
      check();
    } catch (...) {
      capture->stop();
      throw;
    }
    return {std::move(capture), generation};
  }

  // Keeps `id` when its capture is active; otherwise removes that binding and returns what
  // `start` returns.
  std::string batchCapture(const std::optional<std::string>& id,
                           const std::function<std::string()>& start) {
    if (id) {
      const auto binding = bindings_.find(*id);
      if (binding != bindings_.end()) {
        if (binding->second.capture->isActive()) return *id;
        remove(*id);
      }
    }
    return start();
  }

  // A binding whose capture is active is returned as it is; otherwise a new capture is
  // started and stored with `context`. Throws Failure "binding_unavailable", or what the
  // start throws (the binding then stays as it was).
  Binding restart(const std::string& id, Context context, const MakeCapture& makeCapture,
                  const OnEnd& onEnd, const Check& check) {
    Binding binding = current(id);
    if (binding.capture->isActive()) return binding;
    auto started = startCapture(id, makeCapture, onEnd, check);
    binding.capture = std::move(started.capture);
    binding.captureGeneration = started.generation;
    binding.context = std::move(context);
    update(binding);
    return binding;
  }

  // Throws Failure "binding_unavailable" when no binding has that id.
  [[nodiscard]] Binding current(const std::string& id) const {
    const auto binding = bindings_.find(id);
    if (binding == bindings_.end()) throw link::Failure("binding_unavailable");
    return binding->second;
  }

  // Stores `binding` under its id; the window table is not touched.
  void update(const Binding& binding) { bindings_.insert_or_assign(binding.id, binding); }

  // Runs `read` for the binding with the retry and drop policy of work on a bound window:
  // "window_unavailable" and "window_focus_unavailable" are retried for 0.75 s from the
  // first such failure, in sleeps of at most 50 ms on `clock`; once the time is up, a
  // window that `windowGone` says is gone loses its binding ("binding_unavailable"), else
  // the failure passes on. "binding_unavailable", "process_identity_changed",
  // "app_blocked", "accessibility_permission_required" and
  // "screen_recording_permission_required" remove the binding and pass on unchanged; every
  // other failure and every other error passes on with the binding kept. Throws Failure
  // "binding_unavailable" when the binding is gone before an attempt. Only `binding.id` is
  // read.
  template <typename Read>
  auto validate(const Binding& binding, const std::function<bool()>& windowGone,
                platform::Clock& clock, Read&& read) -> std::invoke_result_t<Read&> {
    using namespace std::chrono_literals;
    const std::string id = binding.id;
    if (!bindings_.contains(id)) throw link::Failure("binding_unavailable");
    std::optional<platform::TimePoint> deadline;
    while (true) {
      std::optional<link::Failure> retriable;
      try {
        return read();
      } catch (const link::Failure& failure) {
        if (failure.code == "window_unavailable" || failure.code == "window_focus_unavailable") {
          retriable = failure;
        } else if (dropsBinding(failure.code)) {
          remove(id);
          throw;
        } else {
          throw;
        }
      }
      const platform::TimePoint now = clock.now();
      if (!deadline) deadline = now + 750ms;
      const auto left = *deadline - now;
      if (left > platform::Duration::zero()) {
        clock.sleepFor(std::min<platform::Duration>(left, 50ms));
        if (!bindings_.contains(id)) throw link::Failure("binding_unavailable");
        continue;
      }
      if (retriable->code == "window_focus_unavailable" || !windowGone()) throw *retriable;
      remove(id);
      throw link::Failure("binding_unavailable");
    }
  }

  // validate on the system clock.
  template <typename Read>
  auto validate(const Binding& binding, const std::function<bool()>& windowGone, Read&& read)
      -> std::invoke_result_t<Read&> {
    return validate(binding, windowGone, platform::systemClock(), std::forward<Read>(read));
  }

  // Removes and stops the binding. Throws Failure "binding_not_found" when there is none.
  void unbind(const std::string& id) {
    const auto binding = detach(id);
    if (!binding) throw link::Failure("binding_not_found");
    stop(*binding);
  }

  // Takes the binding out of both tables (its window only when the binding was there).
  std::optional<Binding> detach(const std::string& id) {
    const auto found = bindings_.find(id);
    if (found == bindings_.end()) return std::nullopt;
    Binding binding = std::move(found->second);
    bindings_.erase(found);
    owners_.erase(binding.window);
    return binding;
  }

  // Hides the binding's pointer, then stops its capture.
  void stop(const Binding& binding) {
    pointer_->hide(binding.id);
    binding.capture->stop();
  }

  void remove(const std::string& id) {
    if (const auto binding = detach(id)) stop(*binding);
  }

  // Removes the binding when its owner is `owner` (two absent owners are equal).
  void release(const std::string& id, const std::optional<std::string>& owner) {
    const auto binding = bindings_.find(id);
    if (binding != bindings_.end() && binding->second.owner == owner) remove(id);
  }

  // Stops every capture started under a generation up to `generation` and puts a
  // StoppedCapture in its place; the bindings stay. Hides the stopped bindings' pointers
  // while other captures are still active, and the whole pointer otherwise (also for the
  // default generation, and when nothing was stopped).
  void stopCaptures(uint64_t generation = std::numeric_limits<uint64_t>::max()) {
    std::vector<std::string> ids;
    for (const auto& [id, binding] : bindings_) ids.push_back(id);
    std::vector<std::string> stopped;
    for (const auto& id : ids) {
      const auto binding = bindings_.find(id);
      if (binding == bindings_.end() || binding->second.captureGeneration > generation) continue;
      binding->second.capture->stop();
      binding->second.capture = std::make_shared<StoppedCapture>();
      stopped.push_back(id);
    }
    const bool anyActive = std::any_of(bindings_.begin(), bindings_.end(), [](const auto& row) {
      return row.second.capture->isActive();
    });
    if (generation != std::numeric_limits<uint64_t>::max() && anyActive) {
      for (const auto& id : stopped) pointer_->hide(id);
    } else {
      pointer_->hideAll();
    }
  }

  // Empties both tables, hides the whole pointer once, then stops every capture.
  void stopAll() {
    auto bindings = std::exchange(bindings_, {});
    owners_.clear();
    pointer_->hideAll();
    for (const auto& [id, binding] : bindings) binding.capture->stop();
  }

  [[nodiscard]] input::PointerOverlayControlling& pointer() const { return *pointer_; }

 private:
  static bool alwaysMatches(const Context&) { return true; }

  static bool dropsBinding(const std::string& code) {
    return code == "binding_unavailable" || code == "process_identity_changed" ||
           code == "app_blocked" || code == "accessibility_permission_required" ||
           code == "screen_recording_permission_required";
  }

  std::map<std::string, Binding> bindings_;
  std::map<uint32_t, std::string> owners_;
  mutable platform::Mutex generationLock_;
  uint64_t captureGeneration_ GUARDED_BY(generationLock_) = 0;
  const std::shared_ptr<input::PointerOverlayControlling> pointer_;
};

}  // namespace velm::windows
