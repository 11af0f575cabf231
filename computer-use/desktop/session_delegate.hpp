// What serve mode needs of the desktop session: the application's delegate, which the hub
// ends once it has returned.
#pragma once

#include <cstdint>

#include "platform/application.hpp"

namespace velm::link {

// The application delegate of serve mode: turns the desktop's life events into stop
// reasons of the process admission, and ends the process once the hub has returned.
class SessionDelegate : public platform::ApplicationDelegate {
 public:
  // Main queue. Removes the session's observers and exits the process with `status`.
  virtual void finish(int32_t status) = 0;
};

}  // namespace velm::link
