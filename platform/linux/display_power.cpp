#include "platform/linux/display_power.hpp"

#include <X11/extensions/dpms.h>

namespace velm::platform::x11 {

std::optional<PowerReading> readPower(Display* display) {
  int eventBase = 0;
  int errorBase = 0;
  if (DPMSQueryExtension(display, &eventBase, &errorBase) == 0) return std::nullopt;
  PowerReading reading;
  reading.capable = DPMSCapable(display) != 0;
  if (!reading.capable) return reading;
  CARD16 level = DPMSModeOn;
  BOOL enabled = False;
  if (DPMSInfo(display, &level, &enabled) == 0) return std::nullopt;
  reading.enabled = enabled != False;
  reading.level = level;
  return reading;
}

bool asleep(const PowerReading& reading) {
  return reading.capable && reading.enabled && reading.level != DPMSModeOn;
}

bool SleepWatch::fellAsleep(bool asleepNow) {
  const bool wasAwake = asleep_ == false;
  asleep_ = asleepNow;
  return wasAwake && asleepNow;
}

}  // namespace velm::platform::x11
