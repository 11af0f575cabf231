// The binding to the window server's five private functions, looked up by name once per
// process: with them a plain left click goes into a window of an application that is not
// frontmost, and a window becomes key without being raised. Without any one of them the
// binding does not exist and every event goes the public way. On the window worker queue.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "computer-use/input/window_input.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/event_posting.hpp"
#include "platform/system_log.hpp"

namespace velm::input {

// The input path's error messages: the system log with the host application's bundle
// identifier as subsystem and the category "input".
class InputLog {
 public:
  explicit InputLog(platform::SystemLog& log) : log_(&log) {}
  void error(std::string_view message) const;
  void info(std::string_view message) const;

 private:
  platform::SystemLog* log_;
};

struct SkyLight {
  using PostRecord = std::function<int32_t(int32_t pid, const std::vector<uint8_t>& record)>;
  using PostEvent = std::function<void(const platform::Event& event, int32_t pid)>;
  using SetField = std::function<void(platform::Event& event, uint32_t field, int64_t value)>;
  using SetWindowLocation = std::function<void(platform::Event& event, platform::Point local)>;
  // Runs a block that posts; the input code runs it under the request's permission generation.
  using Dispatch = std::function<void(const std::function<void()>& body)>;
  using Sleep = std::function<void(double seconds)>;
  using Lookup = std::function<bool(std::string_view name)>;

  static constexpr std::array<std::string_view, 5> symbols{
      "SLPSPostEventRecordTo", "GetProcessForPID", "SLEventPostToPid", "SLEventSetIntegerValueField",
      "CGEventSetWindowLocation"};
  static constexpr size_t recordSize = 248;

  // The four calls, bound at resolution.
  PostRecord postRecord;
  PostEvent postEvent;
  SetField setField;
  SetWindowLocation setWindowLocation;
  // What the path needs besides them: event creation, the uptime and the log.
  platform::EventPosting* events = nullptr;
  std::function<uint64_t()> uptimeNanoseconds;
  InputLog log;

  // Looks each of the symbols up in order; when any is missing, logs "Private input
  // functions are missing: NAMES. Using public events." (the missing names in list order,
  // joined by ", ") and gives none. The default look-up asks the platform's private
  // functions (none on Linux: every name is missing).
  [[nodiscard]] static std::optional<SkyLight> resolve(platform::EventPosting& posting, platform::Clock& clock,
                                                       platform::SystemLog& log, const Lookup& lookup = {});

  // The activation record for a window: active or not.
  [[nodiscard]] static std::vector<uint8_t> activation(uint32_t window, bool active);
  // The two key-window records for a window.
  [[nodiscard]] static std::array<std::vector<uint8_t>, 2> keyWindow(uint32_t window);

  // The click state and flags of a plain left click: events of exactly the types
  // [left mouse down, left mouse up]; none otherwise.
  [[nodiscard]] static std::optional<std::pair<int64_t, EventFlags>> leftClick(
      const std::vector<platform::Event>& events);

  // The default post of click: the platform's public per-process posting.
  [[nodiscard]] PostEvent publicPost() const;
  // The default sleep: a thread sleep.
  [[nodiscard]] static Sleep threadSleep();
  // The default dispatch: runs the block directly.
  [[nodiscard]] static Dispatch direct();

  // One left click at the screen point `point` in `window` (number, bounds) of `pid`, with
  // activation around it when `pid` is not frontmost. True when the click went out this
  // way; false when the path was refused before any mouse event was posted (the caller then
  // posts publicly). Throws what `check` and `dispatch` throw, after releasing a press left
  // pending (only while `verifyProcess` passes) and deactivating.
  [[nodiscard]] bool click(int32_t pid, uint32_t window, const platform::Rect& windowBounds, platform::Point point,
                           int64_t state, EventFlags flags, std::optional<int32_t> frontmost,
                           const std::function<void()>& check, const std::function<void()>& verifyProcess,
                           const Dispatch& dispatch, const PostEvent& post, const Sleep& sleep) const;

  // Makes `window` the key window of `pid` without raising it and waits, until the earlier
  // of 0.3 s and `deadline` (uptimes in seconds), for `until`. True when the window server
  // accepted the records, false when it refused them; throws what `dispatch` throws.
  [[nodiscard]] bool makeKey(int32_t pid, uint32_t window, const std::function<bool()>& until, double deadline,
                             const std::function<double()>& now, const Dispatch& dispatch,
                             const Sleep& sleep) const;

  // Posts the deactivation record; a refusal is logged, not thrown.
  void deactivate(int32_t pid, uint32_t window) const;
};

// SkyLight.shared: resolved on the first use and kept for the life of its owner (the window
// worker, one per process). Any thread.
class SkyLightBinding {
 public:
  SkyLightBinding(platform::EventPosting& posting, platform::Clock& clock, platform::SystemLog& log)
      : posting_(posting), clock_(clock), log_(log) {}
  [[nodiscard]] const std::optional<SkyLight>& shared();

 private:
  platform::EventPosting& posting_;
  platform::Clock& clock_;
  platform::SystemLog& log_;
  std::once_flag once_;
  std::optional<SkyLight> value_;
};

}  // namespace velm::input
