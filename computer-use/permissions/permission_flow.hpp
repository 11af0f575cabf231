// The controller of the permission-setup window. It keeps the setup state up to date by
// polling the permissions every 0.75 s, learns a fresh Screen Recording answer from a
// child run of the agent (which wins over this process's own check), opens the settings
// pane whenever the step changes, asks the system for its once-only prompts, redraws the
// panel when the state changes, keeps it docked beside the settings window, and ends the
// run when the user closes it.
//
// Everything runs on the `main` queue of its services: create it, call it and let it go
// there. Only the probe runs elsewhere (on `probeQueue`), touches no field and hands its
// answer back to `main`. Timers and the probe hold the controller weakly; its owner keeps
// it alive.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "computer-use/desktop/permission_checks.hpp"
#include "computer-use/permissions/permission_panel_dock.hpp"
#include "computer-use/permissions/permission_setup_request.hpp"
#include "computer-use/permissions/permission_setup_state.hpp"
#include "platform/dispatch/dispatch.hpp"
#include "platform/os_version.hpp"
#include "platform/permission_system.hpp"
#include "platform/running_applications.hpp"
#include "platform/setup_panel.hpp"
#include "platform/text_measurement.hpp"
#include "platform/window_server.hpp"
#include "platform/workspace.hpp"

namespace velm::permissions {

class PermissionFlow : public std::enable_shared_from_this<PermissionFlow> {
 public:
  // The services outlive the controller.
  struct Services {
    platform::PermissionSystem& permissions;
    platform::WindowServer& windowServer;
    platform::Workspace& workspace;
    platform::SetupPanel& panel;
    const platform::TextMeasurement& text;
    platform::Queue& main;
    platform::TimerScheduler& timers;  // also the clock
    platform::Queue& probeQueue;
    // The fresh grants of a child run; blocks for up to 2.5 s. Nothing when unknown.
    std::function<std::optional<link::PermissionGrants>()> probe;
    platform::OperatingSystemVersion version;
    // The application, revealed by "show in the file manager" and dragged from the card.
    std::string bundlePath;
    std::string dragPath;
    // Where the once-only prompts leave their markers.
    std::string markerFolder;
    // The bundle identifiers of the settings application the panel docks beside.
    std::vector<std::string> settingsIdentifiers;
    // Ends the run; called once, on `main`.
    std::function<void()> terminate;
  };

  static constexpr double pollInterval = 0.75;
  static constexpr double pollTolerance = 0.15;
  static constexpr double fastDockInterval = 0.04;
  static constexpr double frontDockInterval = 0.12;
  static constexpr double slowDockInterval = 0.25;
  static constexpr double focusFastPeriod = 1.0;
  static constexpr double changeFastPeriod = 0.6;
  static constexpr double grantedProbeSpacing = 5.0;
  static constexpr double missingProbeSpacing = 2.5;

  // The granted set: accessibility when trusted and allowed to post events; Screen
  // Recording by the probed answer when there is one, else by the system's own check.
  [[nodiscard]] static PermissionSteps grants(const platform::PermissionSystem& permissions,
                                              bool trusted,
                                              std::optional<bool> probedScreenGrant);

  // Builds the controller and configures the panel; shows nothing yet. Main queue.
  [[nodiscard]] static std::shared_ptr<PermissionFlow> make(const PermissionSetupRequest& request,
                                                           PermissionSteps initialGrants,
                                                           AlertsVisible alertsVisible,
                                                           Services services);

  // Focuses `step` and starts the poll and dock timers. Once. Main queue.
  void show(std::optional<PermissionStep> step);
  // Shows `step` (nothing: the first missing), brings the panel to the front and opens the
  // step's settings pane. Does nothing once closing. Main queue.
  void focus(std::optional<PermissionStep> step);

  // The panel's actions. Main queue.
  void selectStep(size_t index);
  void openSettings();
  void showInFinder();
  // Hides the panel and stops the timers; terminates now, or when a running probe ends.
  void close();

  // Re-reads the permissions and reacts; normally the poll timer's work. Main queue.
  void poll();
  // One tick of the dock timer. Main queue.
  void dockTick();
  // Places the panel for `contentSize` (nothing keeps its size); true when it moved or the
  // settings window appeared, went or moved. Main queue.
  bool updatePlacement(std::optional<platform::Size> contentSize);
  // Re-creates the dock timer when `interval` differs from the running one. Main queue.
  void scheduleDock(double interval);
  // The settings window's frame (toolkit coordinates), remembering the window found.
  [[nodiscard]] std::optional<platform::Rect> settingsFrame(double primaryTop);

  // Read by tests.
  [[nodiscard]] const PermissionSetupState& state() const { return state_; }
  [[nodiscard]] PermissionPanelDockState dockState() const { return dockState_; }
  [[nodiscard]] double dockInterval() const { return dockInterval_; }
  [[nodiscard]] bool probing() const { return probing_; }
  [[nodiscard]] std::optional<bool> probedScreenGrant() const { return probedScreenGrant_; }
  [[nodiscard]] const platform::SetupPanelContent& content() const { return content_; }
  struct SettingsWindow {
    uint32_t id = 0;
    int32_t pid = 0;
    friend bool operator==(const SettingsWindow&, const SettingsWindow&) = default;
  };
  [[nodiscard]] std::optional<SettingsWindow> settingsWindow() const { return settingsWindow_; }

  PermissionFlow(const PermissionSetupRequest& request, PermissionSteps initialGrants,
                 AlertsVisible alertsVisible, Services services);

 private:
  [[nodiscard]] double now() const;
  [[nodiscard]] platform::Size renderContents();
  void requestSystemPermissionIfNeeded(bool trusted);
  void startProbe(bool screenGranted);
  void open(PermissionStep step);

  link::HelperLocale locale_;
  std::optional<link::FileIdentity> installation_;
  Services services_;
  AlertsVisible alertsVisible_;
  PermissionSetupState state_;
  platform::SetupPanelContent content_;
  std::shared_ptr<platform::Timer> pollTimer_;
  std::shared_ptr<platform::Timer> dockTimer_;
  double dockInterval_ = 0;
  PermissionPanelDockState dockState_ = PermissionPanelDockState::unpositioned;
  std::optional<platform::Rect> lastSettingsFrame_;
  std::optional<SettingsWindow> settingsWindow_;
  double fastDockUntil_ = 0;
  double nextProbe_ = 0;
  bool probing_ = false;
  std::optional<bool> probedScreenGrant_;
  bool closing_ = false;
};

}  // namespace velm::permissions
