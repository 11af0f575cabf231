// The quit policy of serve mode: decides what a request to quit the application does to
// the session. A quit from System Settings while the Screen Recording permission holds is
// refused (System Settings asks an application to quit when its Screen Recording
// permission changes; while a fresh process sees the grant, the session goes on); a logout, restart or shutdown stops the session with "console_unavailable";
// every other quit stops it with "local_stop".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "computer-use/desktop/window_server_rows.hpp"
#include "platform/application.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/process_information.hpp"

namespace velm::link {

// How the sender of a quit request is found and told apart. Every function is called
// synchronously and not kept.
struct QuitSender {
  // The sender's pid from the request; empty: TerminationPolicy::senderPID.
  std::function<std::optional<int32_t>(const platform::QuitRequest&)> senderPID;
  // The process table in which the sender is pinned. Must outlive the call.
  const platform::ProcessInformation* processes = &platform::systemProcessInformation();
  // The sender's executable path; empty: WindowServerRows::executablePath over `processes`.
  ExecutablePath executablePath;
  // The canonical executable paths of System Settings; absent:
  // TerminationPolicy::systemSettingsPaths().
  std::optional<std::set<std::string>> settingsPaths;
};

// What the policy's decision does. The last three may be called from another thread after
// TerminationPolicy::reply has returned, so they must not refer to anything that ends
// sooner.
struct QuitEffects {
  // Whether Screen Recording is granted to a fresh process; may block for seconds. Empty:
  // ScreenRecordingProbe::read(), a probe that gives nothing counting as not granted.
  std::function<bool()> checkScreenRecording;
  // Runs a piece of work later; empty: asynchronously on the global user-initiated queue.
  std::function<void(platform::Work)> schedule;
  // The late answer to the quit request (true: terminate). Required.
  std::function<void(bool terminate)> replyTerminate;
  // Stops the session with the reason. Required.
  std::function<void(const std::string& reason)> onQuit;
};

// No instances. Every function may run on any thread; reply() runs on the main thread.
struct TerminationPolicy {
  TerminationPolicy() = delete;

  // The quit reasons of a logout, restart or shutdown.
  static constexpr std::array<uint32_t, 6> systemQuitReasons = {
      platform::fourCharCode("logo"), platform::fourCharCode("rlgo"),
      platform::fourCharCode("rest"), platform::fourCharCode("shut"),
      platform::fourCharCode("rrst"), platform::fourCharCode("rsdn")};

  // The canonical paths of System Settings and of its privacy extension, resolved once per
  // process; a path that does not resolve is left out.
  [[nodiscard]] static const std::set<std::string>& systemSettingsPaths();

  // "console_unavailable" when the request carries a quit reason of systemQuitReasons,
  // else "local_stop" (also without a request).
  [[nodiscard]] static std::string quitReason(const std::optional<platform::QuitRequest>& request);

  // The pid element (bytes 20 to 23) of a sender token of exactly 32 bytes when it is
  // above 0; otherwise the sender pid when it is above 0; otherwise absent.
  [[nodiscard]] static std::optional<int32_t> senderPID(const platform::QuitRequest& request);

  // True when the request came from System Settings: its sender is pinned with a
  // ProcessIdentity, the canonical form of the sender's executable path is one of the
  // settings paths, and the identity still holds after the path was read, so a pid that
  // changed hands meanwhile is not trusted. False when the request, the pid, the identity,
  // the path or its canonical form is absent or the identity changed.
  [[nodiscard]] static bool isSystemSettingsQuit(const std::optional<platform::QuitRequest>& request,
                                                 const QuitSender& sender);

  // The decision, on the main thread, without blocking:
  //  - a quit from System Settings: hands the Screen Recording check to `schedule` and
  //    answers TerminateReply::later. Granted: replyTerminate(false), nothing stops.
  //    Not granted: onQuit("local_stop"), then replyTerminate(true) only when
  //    `terminateNow`;
  //  - any other quit: onQuit(quitReason(request)) at once, and answers
  //    TerminateReply::now when `terminateNow`, else TerminateReply::later (no late
  //    answer follows).
  static platform::TerminateReply reply(const std::optional<platform::QuitRequest>& request,
                                        bool terminateNow, const QuitSender& sender,
                                        QuitEffects effects);
};

}  // namespace velm::link
