#include "computer-use/permissions/permission_flow.hpp"

#include <chrono>
#include <utility>

#include "computer-use/permissions/accessibility_prompt.hpp"
#include "computer-use/permissions/permission_panel_content.hpp"

namespace velm::permissions {
namespace {

platform::Duration duration(double seconds) {
  return std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

PermissionSteps PermissionFlow::grants(const platform::PermissionSystem& permissions,
                                       bool trusted, std::optional<bool> probedScreenGrant) {
  PermissionSteps granted;
  if (link::PermissionChecks::accessibilityGranted([trusted] { return trusted; },
                                                   [&permissions] {
                                                     return permissions.mayPostEvents();
                                                   })) {
    granted.insert(PermissionStep::accessibility);
  }
  if (probedScreenGrant ? *probedScreenGrant : permissions.mayCaptureScreen()) {
    granted.insert(PermissionStep::screenRecording);
  }
  return granted;
}

PermissionFlow::PermissionFlow(const PermissionSetupRequest& request, PermissionSteps initialGrants,
                               AlertsVisible alertsVisible, Services services)
    : locale_(request.locale),
      installation_(request.installation),
      services_(std::move(services)),
      alertsVisible_(std::move(alertsVisible)),
      state_(request.step, initialGrants, alertsVisible_) {
  // No probe in the first seconds when the process already sees the grant itself.
  if (initialGrants.contains(PermissionStep::screenRecording)) {
    nextProbe_ = now() + grantedProbeSpacing;
  }
}

std::shared_ptr<PermissionFlow> PermissionFlow::make(const PermissionSetupRequest& request,
                                                     PermissionSteps initialGrants,
                                                     AlertsVisible alertsVisible,
                                                     Services services) {
  auto flow = std::make_shared<PermissionFlow>(request, std::move(initialGrants),
                                               std::move(alertsVisible), std::move(services));
  const std::weak_ptr<PermissionFlow> weak = flow;
  platform::SetupPanelActions actions;
  actions.selectStep = [weak](size_t index) {
    if (auto self = weak.lock()) self->selectStep(index);
  };
  actions.openSettings = [weak] {
    if (auto self = weak.lock()) self->openSettings();
  };
  actions.showInFinder = [weak] {
    if (auto self = weak.lock()) self->showInFinder();
  };
  actions.close = [weak] {
    if (auto self = weak.lock()) self->close();
  };
  flow->services_.panel.configure(std::move(actions), flow->services_.dragPath);
  return flow;
}

double PermissionFlow::now() const { return platform::seconds(services_.timers.now()); }

void PermissionFlow::show(std::optional<PermissionStep> step) {
  focus(step);
  const std::weak_ptr<PermissionFlow> weak = weak_from_this();
  pollTimer_ = services_.timers.schedule(
      services_.main, services_.timers.now() + duration(pollInterval), duration(pollInterval),
      duration(pollTolerance), [weak] {
        if (auto self = weak.lock()) self->poll();
      });
  scheduleDock(fastDockInterval);
}

void PermissionFlow::focus(std::optional<PermissionStep> requested) {
  if (closing_) return;
  const std::optional<PermissionStep> target = requested ? requested : firstMissing(state_.granted);
  state_.enter(target);
  fastDockUntil_ = now() + focusFastPeriod;
  const platform::Size size = renderContents();
  updatePlacement(size);
  services_.panel.invalidateShadow();
  services_.panel.orderFrontRegardless();
  if (state_.step) {
    open(*state_.step);
  } else if (requested) {
    open(*requested);
  }
  poll();
  if (dockTimer_) scheduleDock(fastDockInterval);
}

void PermissionFlow::poll() {
  const PermissionSetupState before = state_;
  const bool trusted = services_.permissions.trustedAccessibilityClient();
  const PermissionSteps granted = grants(services_.permissions, trusted, probedScreenGrant_);
  state_.update(granted, alertsVisible_);
  if (state_ != before) {
    const platform::Size size = renderContents();
    updatePlacement(size);
    services_.panel.invalidateShadow();
  }
  if (state_.step && state_.step != before.step) open(*state_.step);
  requestSystemPermissionIfNeeded(trusted);

  const bool screenGranted = granted.contains(PermissionStep::screenRecording);
  const bool relevant = screenGranted ? lastSettingsFrame_.has_value()
                                      : state_.step == PermissionStep::screenRecording ||
                                            granted.contains(PermissionStep::accessibility);
  if (relevant && !probing_ && now() >= nextProbe_) startProbe(screenGranted);
}

void PermissionFlow::startProbe(bool screenGranted) {
  probing_ = true;
  nextProbe_ = now() + (screenGranted ? grantedProbeSpacing : missingProbeSpacing);
  const std::weak_ptr<PermissionFlow> weak = weak_from_this();
  platform::Queue& main = services_.main;
  services_.probeQueue.async([weak, probe = services_.probe, &main] {
    const std::optional<link::PermissionGrants> answer =
        probe ? probe() : std::optional<link::PermissionGrants>();
    main.async([weak, answer] {
      const std::shared_ptr<PermissionFlow> self = weak.lock();
      if (!self) return;
      self->probing_ = false;
      if (self->closing_) {
        if (self->services_.terminate) self->services_.terminate();
        return;
      }
      if (answer) self->probedScreenGrant_ = answer->screenRecording;
      self->poll();
    });
  });
}

void PermissionFlow::requestSystemPermissionIfNeeded(bool trusted) {
  if (state_.takeAccessibilityTrustPrompt(trusted, services_.version) &&
      claim(AccessibilityPrompt::trust, installation_, services_.markerFolder)) {
    services_.permissions.requestAccessibilityTrust();
  }
  const bool trustedButCannotPost =
      trusted && !state_.granted.contains(PermissionStep::accessibility);
  const std::optional<PermissionStep> taken =
      state_.takePrompt([this, trustedButCannotPost](PermissionStep step) {
        return step == PermissionStep::screenRecording
                   ? !services_.permissions.mayCaptureScreen()
                   : trustedButCannotPost;
      });
  if (taken == PermissionStep::screenRecording) {
    services_.permissions.requestScreenCaptureAccess();
  } else if (taken == PermissionStep::accessibility &&
             claim(AccessibilityPrompt::postEvent, installation_, services_.markerFolder)) {
    services_.permissions.requestPostEventAccess();
  }
}

platform::Size PermissionFlow::renderContents() {
  content_ = permissionPanelContent(state_, locale_, services_.version, services_.text);
  services_.panel.apply(content_);
  return content_.size;
}

void PermissionFlow::open(PermissionStep step) {
  (void)services_.workspace.openURL(std::string(settingsURL(step)));
}

void PermissionFlow::selectStep(size_t index) {
  if (index < allPermissionSteps.size()) focus(allPermissionSteps[index]);
}

void PermissionFlow::openSettings() {
  if (state_.step) open(*state_.step);
}

void PermissionFlow::showInFinder() {
  (void)services_.workspace.revealInFileManager(services_.bundlePath);
}

void PermissionFlow::close() {
  if (closing_) return;
  closing_ = true;
  if (pollTimer_) pollTimer_->cancel();
  if (dockTimer_) dockTimer_->cancel();
  pollTimer_.reset();
  dockTimer_.reset();
  services_.panel.orderOut();
  if (!probing_ && services_.terminate) services_.terminate();
}

}  // namespace velm::permissions
