// The user's wish for less motion on screen (the desktop's animation setting). Any thread;
// each call reads the current setting.
#pragma once

namespace velm::platform {

class MotionPreference {
 public:
  virtual ~MotionPreference() = default;
  [[nodiscard]] virtual bool shouldReduceMotion() const = 0;
};

}  // namespace velm::platform
