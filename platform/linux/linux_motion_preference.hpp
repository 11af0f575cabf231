// Reduce motion on Linux: the desktop's animation switch (org.gnome.desktop.interface
// enable-animations) turned off. Without that schema installed, motion is not reduced.
#pragma once

#include <memory>

#include "platform/motion_preference.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::platform {

class LinuxMotionPreference final : public MotionPreference {
 public:
  LinuxMotionPreference();
  ~LinuxMotionPreference() override;
  bool shouldReduceMotion() const override EXCLUDES(mutex_);

 private:
  struct Settings;
  mutable Mutex mutex_;
  std::unique_ptr<Settings> settings_ GUARDED_BY(mutex_);
};

}  // namespace velm::platform
