#include "computer-use/windows/windows.hpp"

#include <chrono>
#include <utility>

namespace velm::windows {

using link::Failure;

std::shared_ptr<Windows> Windows::make(std::shared_ptr<platform::Queue> worker,
                                       std::shared_ptr<link::DesktopAccess> access,
                                       std::function<void()> live, Services services,
                                       std::function<bool()> accessibilityGranted) {
  return std::shared_ptr<Windows>(new Windows(std::move(worker), std::move(access),
                                              std::move(live), std::move(services),
                                              std::move(accessibilityGranted)));
}

Windows::Windows(std::shared_ptr<platform::Queue> worker,
                 std::shared_ptr<link::DesktopAccess> access, std::function<void()> live,
                 Services services, std::function<bool()> accessibilityGranted)
    : access(std::move(access)),
      verifySession(std::move(live)),
      worker(std::move(worker)),
      accessibilityGranted(std::move(accessibilityGranted)),
      services(std::move(services)) {}

int64_t Windows::bindingCount() const { return static_cast<int64_t>(apps.size()); }

void Windows::stopAll() {
  apps.clear();
  stopWindowBindings();
}

link::Wire::Frame Windows::respond(const link::Request& request,
                             const std::optional<Execution>& execution,
                             const CallerCheck& caller) {
  return withExecution(execution, caller, [&] { return response(request); });
}

void Windows::release(const std::string& binding, const std::optional<std::string>& owner) {
  const auto found = apps.find(binding);
  if (found == apps.end() || found->second->owner != owner) return;
  const std::shared_ptr<AppSession> session = std::move(found->second);
  apps.erase(found);
  if (session->selected) removeWindowBinding(*session->selected);
}

void Windows::live() const {
  if (!(uptime() < requestDeadline)) throw Failure(timeoutCode);
  if (verifySession) verifySession();
  if (verifyCaller) verifyCaller();
  if (execution) execution->whileCurrent([] {});
}

double Windows::uptime() const {
  return std::chrono::duration<double>(services.clock.now().time_since_epoch()).count();
}

}  // namespace velm::windows
