#include "computer-use/permissions/run_permission_setup.hpp"

#include "computer-use/link/serve.hpp"
#include "computer-use/permissions/permission_setup_handover.hpp"
#include "computer-use/permissions/permission_setup_lock.hpp"

namespace velm::permissions {

void runPermissionSetup(const PermissionSetupRequest& request, PermissionSetupServices& services) {
  const std::string folder =
      services.folder.empty() ? permissionSetupFolder() : services.folder;
  const PermissionSetupLock lock = PermissionSetupLock::acquire(folder);
  const auto ready = [&services] {
    if (services.write) services.write("ready\n");
  };
  if (!lock.owned) {
    (void)forwardPermissionSetup(folder, paneWord(request.step), *services.clock);
    ready();
    return;
  }

  platform::Application& application = services.application;
  link::requireAccessoryPolicy([&application] { return application.activationPolicy(); },
                               [&application](platform::ActivationPolicy policy) {
                                 return application.setActivationPolicy(policy);
                               });
  const bool trusted = services.permissions.trustedAccessibilityClient();
  const std::shared_ptr<PermissionFlow> flow = services.makeFlow(
      request, PermissionFlow::grants(services.permissions, trusted, std::nullopt));
  const std::weak_ptr<PermissionFlow> weak = flow;
  platform::Queue& main = services.main;
  std::unique_ptr<PermissionSetupHandover> handover = PermissionSetupHandover::listen(
      folder, services.credentials, [weak, &main](std::optional<PermissionStep> step) {
        main.async([weak, step] {
          if (const std::shared_ptr<PermissionFlow> target = weak.lock()) target->focus(step);
        });
      });
  ready();
  flow->show(request.step);
  services.run();
  handover.reset();
}

}  // namespace velm::permissions
