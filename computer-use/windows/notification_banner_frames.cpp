#include "computer-use/windows/notification_banner_frames.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "computer-use/common/failure.hpp"
#include "computer-use/common/process_identity.hpp"
#include "computer-use/windows/accessibility_helpers.hpp"

namespace velm::windows {
namespace {

constexpr int32_t kLayer = 21;
constexpr std::string_view kExecutable =
    "/System/Library/CoreServices/NotificationCenter.app/Contents/MacOS/NotificationCenter";
constexpr size_t kWindowLimit = 32;
constexpr int kElementBudget = 32;
constexpr float kMessagingTimeout = 0.04f;
constexpr auto kWalkTime = std::chrono::milliseconds(150);
constexpr std::array<std::string_view, 4> kBannerNames = {
    "AXNotificationCenterBanner", "AXNotificationCenterAlert",
    "AXNotificationCenterBannerStack", "AXNotificationCenterAlertStack"};
constexpr std::array<std::string_view, 4> kContainerRoles = {"AXWindow", "AXGroup",
                                                             "AXScrollArea", "AXList"};

template <size_t N>
bool oneOf(const std::optional<std::string>& value, const std::array<std::string_view, N>& names) {
  return value && std::find(names.begin(), names.end(), *value) != names.end();
}

// One call's walk: the budget, the deadline and the process are shared by every window.
class BannerWalk {
 public:
  BannerWalk(const NotificationBannerServices& services, int32_t pid, platform::Rect bounds,
             platform::TimePoint deadline)
      : ax_(services.accessibility),
        clock_(services.clock),
        pid_(pid),
        bounds_(bounds),
        deadline_(deadline) {}

  // The banners under `element`; absent when the walk cannot decide.
  std::optional<std::vector<platform::Rect>> frames(const platform::AXElement& element) {
    if (budget_ < 1 || clock_.now() >= deadline_) return std::nullopt;
    const auto pid = ax_.getPid(element);
    if (!pid.succeeded() || *pid.value != pid_) return std::nullopt;
    --budget_;
    (void)platform::Accessibility::setMessagingTimeout(element, kMessagingTimeout);
    const auto role = string(element, "AXRole");
    if (!role) return std::nullopt;
    const auto frame = boundsOfElement(ax_, element);
    const auto subrole = string(element, "AXSubrole");
    const auto identifier = string(element, "AXIdentifier");
    if (oneOf(role, kBannerNames) || oneOf(subrole, kBannerNames) ||
        oneOf(identifier, kBannerNames)) {
      // A banner as large as the whole display is a stack's frame, not a banner's: look in.
      if (frame && *frame != bounds_) return std::vector<platform::Rect>{*frame};
    }
    if (!oneOf(role, kContainerRoles)) return std::nullopt;
    const auto children = elements(ax_, element, "AXChildren", budget_ + 1);
    if (!children || children->empty() || std::ssize(*children) > budget_) return std::nullopt;
    std::vector<platform::Rect> found;
    for (const auto& child : *children) {
      auto inner = frames(child);
      if (!inner) return std::nullopt;
      found.insert(found.end(), inner->begin(), inner->end());
    }
    return found;
  }

 private:
  std::optional<std::string> string(const platform::AXElement& element,
                                    std::string_view attribute) const {
    const auto value = ax_.copyAttributeValue(element, attribute);
    if (!value.succeeded() || !value.value->string()) return std::nullopt;
    return *value.value->string();
  }

  const platform::Accessibility& ax_;
  const platform::Clock& clock_;
  const int32_t pid_;
  const platform::Rect bounds_;
  const platform::TimePoint deadline_;
  int budget_ = kElementBudget;
};

}  // namespace

std::optional<std::vector<platform::Rect>> notificationBannerFrames(
    const platform::WindowListRow& row, const platform::Rect& bounds,
    const NotificationBannerServices& services) {
  if (platform::int32Field(row, platform::kCGWindowLayer) != kLayer) return std::nullopt;
  const auto pid = platform::int32Field(row, platform::kCGWindowOwnerPID);
  if (!pid) return std::nullopt;
  std::optional<link::ProcessIdentity> identity;
  try {
    identity = link::ProcessIdentity::read(*pid, services.processes);
  } catch (const link::Failure&) {
    return std::nullopt;
  }
  if (identity->executable != kExecutable) return std::nullopt;
  const auto displays =
      services.activeDisplayBounds ? services.activeDisplayBounds() : std::nullopt;
  if (!displays || std::find(displays->begin(), displays->end(), bounds) == displays->end()) {
    return std::nullopt;
  }

  const platform::Accessibility& ax = services.accessibility;
  const platform::AXElement application = ax.createApplication(*pid);
  (void)platform::Accessibility::setMessagingTimeout(application, kMessagingTimeout);
  // An unreadable or oversized window list leaves the banners undecided: the row then
  // covers its display, rather than counting as covering nothing.
  const auto windows = elements(ax, application, "AXWindows", kWindowLimit + 1);
  if (!windows || windows->size() > kWindowLimit) return std::nullopt;

  BannerWalk walk(services, *pid, bounds, services.clock.now() + kWalkTime);
  std::vector<platform::Rect> banners;
  for (const auto& window : *windows) {
    (void)platform::Accessibility::setMessagingTimeout(window, kMessagingTimeout);
    const auto frame = boundsOfElement(ax, window);
    if (!frame) return std::nullopt;
    if (!frame->intersects(bounds)) continue;
    auto found = walk.frames(window);
    // Banners of the windows before this one do not tell what this one covers.
    if (!found) return std::nullopt;
    banners.insert(banners.end(), found->begin(), found->end());
  }

  try {
    identity->verify(services.processes);
  } catch (const link::Failure&) {
    return std::nullopt;
  }
  return banners;
}

}  // namespace velm::windows
