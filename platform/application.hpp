// Stands in for the application object: its activation policy, its delegate and the main
// run loop. The desktop's life events and quit requests reach the program through the
// delegate.
//
// Implementations: the Linux one (platform/linux/linux_application.hpp) and the simulated
// one (tests/sim/simulated_application.hpp). The program picks one in main and passes it
// down by reference.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velm::platform {

enum class ActivationPolicy { regular, accessory, prohibited };

// The desktop's life events after which the console is no longer the user's to use.
enum class DesktopEvent {
  sessionDidResignActive,  // another session took the console (fast user switching)
  willSleep,               // the system is going to sleep
  screensDidSleep,         // the screens went to sleep
  screenIsLocked,          // the screen was locked
};

// A 32-bit four-character code, its first character in the high byte.
[[nodiscard]] constexpr uint32_t fourCharCode(std::string_view code) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<uint8_t>(i < code.size() ? code[i] : ' ');
  }
  return value;
}

// What is known of a request to quit the application: the attributes of the quit event,
// each absent when the event did not carry it.
struct QuitRequest {
  // The sender's audit token, as the event carried it (its length is not checked here).
  std::optional<std::vector<uint8_t>> senderToken;
  // The sender's pid, as the event carried it.
  std::optional<int32_t> senderPid;
  // The quit reason's four-character code: fourCharCode("logo") and "rlgo" for a logout,
  // "rest" and "rrst" for a restart, "shut" and "rsdn" for a shutdown; others may occur.
  std::optional<uint32_t> reason;

  friend bool operator==(const QuitRequest&, const QuitRequest&) = default;
};

// The delegate's answer to a quit request.
enum class TerminateReply : int {
  cancel = 0,  // the quit is refused
  now = 1,     // the application may terminate at once
  later = 2,   // the answer follows through Application::replyToApplicationShouldTerminate
};

// Receives the desktop's life events and quit requests. The application holds its
// delegate without owning it. The defaults ignore events and let a quit go ahead.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;

  // Any thread: the one that delivers the event.
  virtual void desktopEvent(DesktopEvent /*event*/) {}

  // Main thread. `request` is absent when the quit did not come as a quit event. After
  // TerminateReply::later the delegate answers once, or never, through
  // replyToApplicationShouldTerminate.
  virtual TerminateReply applicationShouldTerminate(const std::optional<QuitRequest>& /*request*/) {
    return TerminateReply::now;
  }
};

class Application {
 public:
  virtual ~Application() = default;

  // Main thread.
  [[nodiscard]] virtual ActivationPolicy activationPolicy() const = 0;
  // Asks for `policy`; true when the application now has it. Main thread.
  virtual bool setActivationPolicy(ActivationPolicy policy) = 0;
  // Non-owning; null removes it. Main thread.
  virtual void setDelegate(ApplicationDelegate* delegate) = 0;

  // Runs the main run loop (the main queue's items) on the calling thread until stop().
  virtual void run() = 0;
  // Makes run() return after the item it is running; any thread.
  virtual void stop() = 0;

  // The delegate's late answer to a quit request it answered TerminateReply::later: true
  // lets the application terminate, false refuses the quit. Main thread. An application
  // that delivers no quit requests has nothing to answer and ignores it.
  virtual void replyToApplicationShouldTerminate(bool /*terminate*/) {}
};

}  // namespace velm::platform
