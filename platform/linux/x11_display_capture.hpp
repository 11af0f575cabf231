// Display capture on X11: the part of the screen a pick covers, composed from the window
// stack so that left-out processes' windows leave no trace. Every top-level window is
// redirected (XComposite, automatic: the server still draws the screen as before) so each
// keeps its own pixels; a capture paints the viewable windows bottom to top from their own
// pixmaps, skipping those whose _NET_WM_PID is left out, over black. Without the Composite
// extension nothing can be left out, so every capture is refused. The pointer is never in
// the picture (X11 does not draw it into windows). One connection of its own, kept for the
// life of the process so the redirection stays; any thread, one capture at a time.
#pragma once

#include <memory>

#include "platform/desktop.hpp"
#include "platform/display_capture.hpp"
#include "platform/images.hpp"
#include "platform/permission_probes.hpp"

namespace velm::platform {

[[nodiscard]] std::unique_ptr<DisplayCapture> makeX11DisplayCapture(Desktop desktop,
                                                                    const PermissionProbes& probes,
                                                                    const Images& images);

}  // namespace velm::platform
