#include "platform/system_log.hpp"

#include <syslog.h>

#include <string>

namespace velm::platform {
namespace {

class Syslog final : public SystemLog {
 public:
  void write(Level level, std::string_view subsystem, std::string_view category,
             std::string_view message) override {
    const std::string line =
        std::string(subsystem) + "[" + std::string(category) + "]: " + std::string(message);
    // The message is an argument, never the format.
    ::syslog(LOG_USER | (level == Level::error ? LOG_ERR : LOG_INFO), "%s", line.c_str());
  }
};

}  // namespace

SystemLog& systemLog() {
  static Syslog* log = new Syslog();  // never destroyed: queues may log while the process exits
  return *log;
}

}  // namespace velm::platform
