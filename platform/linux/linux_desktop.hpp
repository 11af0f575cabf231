// The Linux desktop services until the X11 window list, XRandR displays and the /proc and
// X11 application table exist: it answers "no desktop" (no window list, no session, no
// screens, no applications), which the desktop check turns into "console_unavailable".
// Code signatures are final: no signature can be verified on Linux, so none is ever valid.
#pragma once

#include "platform/desktop.hpp"

namespace velm::platform {

class LinuxDesktop final : public WindowServer,
                           public Displays,
                           public RunningApplications,
                           public CodeSignatures {
 public:
  [[nodiscard]] Desktop desktop() { return {*this, *this, *this, *this}; }

  std::optional<WindowList> windowList(uint32_t options, uint32_t window) const override;
  int32_t windowLevel(WindowLevelKey key) const override;
  int32_t shieldingWindowLevel() const override;
  std::optional<RowDictionary> currentSession() const override;
  bool mainDisplayAsleep() const override;
  std::optional<FrontmostApplication> frontmostApplication() const override;

  std::optional<uint32_t> activeDisplayCount() const override;
  std::optional<std::vector<DisplayID>> activeDisplayList(uint32_t capacity) const override;
  Rect displayBounds(DisplayID display) const override;
  std::vector<Screen> screens() const override;
  int64_t windowNumberAt(Point point, int64_t belowWindow) const override;

  std::optional<RunningApplication> application(int32_t pid) const override;

  std::optional<RowDictionary> validSigningInformation(int32_t pid,
                                                       std::string_view requirement) const override;
};

}  // namespace velm::platform
