// The operating-system version that version-dependent texts and prompts are chosen by.
#pragma once

namespace velm::platform {

struct OperatingSystemVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  friend bool operator==(const OperatingSystemVersion&, const OperatingSystemVersion&) = default;
};

}  // namespace velm::platform
