// The displays' power state through the DPMS extension. DPMS sends no event when the
// displays go to sleep, so the desktop event watcher polls it.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

namespace velm::platform::x11 {

// What DPMS reports; the level is DPMSModeOn, Standby, Suspend or Off.
struct PowerReading {
  bool capable = false;
  bool enabled = false;
  uint16_t level = 0;
};

// Absent when the server has no DPMS extension or does not answer.
[[nodiscard]] std::optional<PowerReading> readPower(Display* display);

// Asleep: the displays can sleep, power management is on and the level is not "on".
[[nodiscard]] bool asleep(const PowerReading& reading);

// Turns successive readings into the moment the displays fell asleep.
class SleepWatch {
 public:
  // True exactly when the displays were seen awake before and are asleep now; the first
  // reading only sets the state (displays asleep at the start did not just fall asleep).
  [[nodiscard]] bool fellAsleep(bool asleepNow);

 private:
  std::optional<bool> asleep_;
};

}  // namespace velm::platform::x11
