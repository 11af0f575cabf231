// The system log: short messages about the input path, each with a subsystem (the host
// application's bundle identifier) and a category ("input").
//
// Implementations: systemLog() below (syslog) and tests/sim (records every message).
// Every method may be called from any thread; messages are never formatted again, so a
// message may hold any text.
#pragma once

#include <string_view>

namespace velm::platform {

class SystemLog {
 public:
  enum class Level { info, error };

  virtual ~SystemLog() = default;
  virtual void write(Level level, std::string_view subsystem, std::string_view category,
                     std::string_view message) = 0;
};

// The process's log: syslog, facility user, one line "subsystem[category]: message".
[[nodiscard]] SystemLog& systemLog();

}  // namespace velm::platform
