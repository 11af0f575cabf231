// The system version that the setup window's texts and prompts are chosen by. Linux has
// none of that kind, so one fixed version is answered: 15.0, which names the steps
// "Accessibility" and "Screen & System Audio Recording" and keeps the once-only
// accessibility prompt (switching the session's accessibility on) in use.
#pragma once

#include "platform/os_version.hpp"

namespace velm::platform {

inline constexpr OperatingSystemVersion linuxOperatingSystemVersion{15, 0, 0};

}  // namespace velm::platform
