// Stands in for the application object: its activation policy, its delegate and the main
// run loop. The desktop's life events and quit requests reach the program through the
// delegate.
//
// Implementations: the Linux one (platform/linux/linux_application.hpp) and the simulated
// one (tests/sim/simulated_application.hpp). The program picks one in main and passes it
// down by reference.
#pragma once

namespace velm::platform {

enum class ActivationPolicy { regular, accessory, prohibited };

// Receives the desktop's life events and quit requests once the Linux desktop delivers
// them. The application holds its delegate without owning it.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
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
};

}  // namespace velm::platform
