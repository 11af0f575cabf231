// The quick-start panel, the pick overlays and the desktop around them, drawn with GTK 3 and
// cairo on X11. All of it runs on the thread of GLib's default main context, which is the
// program's main queue (platform/linux/glib_main_queue.hpp); create and call everything
// there, after gtkReady() said yes.
//
// The panel is an undecorated window above the others, on every workspace, off the task
// bar and pager, with a translucent rounded background (drawn blended where no compositor
// runs). The overlays are one override-redirect ARGB window per monitor; while one is key it
// holds the pointer and keyboard grabs, so Escape (by its key symbol) and the right button
// reach it, and it draws again at the display's pace only while its content animates.
// "Ignores mouse events" is an empty input shape.
#pragma once

#include <memory>

#include "platform/panel_workspace.hpp"
#include "platform/permission_probes.hpp"
#include "platform/pick_overlay_window.hpp"
#include "platform/quick_start_panel.hpp"

namespace velm::platform {

// Opens the display for GTK on the calling thread; false when there is none.
[[nodiscard]] bool gtkReady();

[[nodiscard]] std::unique_ptr<QuickStartPanel> makeGtkQuickStartPanel();
[[nodiscard]] std::unique_ptr<PickOverlayWindows> makeGtkPickOverlayWindows();
// Screens from GDK's monitors (the primary first), the pointer from the seat, the beep from
// the display, reduce motion from the toolkit's animation setting, trust from the probes.
[[nodiscard]] std::unique_ptr<PanelWorkspace> makeGtkPanelWorkspace(const PermissionProbes& probes);
// The caption font's size for a text: Sans, 12 pixels, medium weight.
[[nodiscard]] Size measureCaption(const std::string& text);

}  // namespace velm::platform
