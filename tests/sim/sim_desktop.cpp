#include "tests/sim/sim_desktop.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace velm::sim {
namespace {

using platform::WindowLevelKey;

// Windows at or below this level are the desktop and its icons.
constexpr int32_t desktopIconLevel = -2147483603;

}  // namespace

platform::WindowListRow SimWindow::row() const {
  platform::WindowListRow row = {
      {std::string(platform::kCGWindowNumber), number},
      {std::string(platform::kCGWindowOwnerPID), pid},
      {std::string(platform::kCGWindowOwnerName), owner},
      {std::string(platform::kCGWindowLayer), layer},
      {std::string(platform::kCGWindowBounds), platform::boundsDictionary(bounds)},
      {std::string(platform::kCGWindowSharingState), sharingState},
      {std::string(platform::kCGWindowAlpha), 1.0},
      {std::string(platform::kCGWindowStoreType), 1},
      {std::string(platform::kCGWindowIsOnscreen), onScreen},
  };
  if (title) row.emplace(std::string(platform::kCGWindowName), *title);
  return row;
}

SimDesktop::SimDesktop() {
  processes.setRealUserID(user);
  addProcess(90, "/System/Library/PrivateFrameworks/SkyLight.framework/Resources/WindowServer", 90);
  addProcess(300, "/System/Library/CoreServices/Dock.app/Contents/MacOS/Dock", 300);
  addProcess(501, "/Applications/Notes.app/Contents/MacOS/Notes", 501);
  addProcess(502, "/Applications/Mail.app/Contents/MacOS/Mail", 502);
  addApplication({300, "com.apple.dock", "Dock", "/System/Library/CoreServices/Dock.app",
                  "/System/Library/CoreServices/Dock.app/Contents/MacOS/Dock",
                  platform::ActivationPolicy::accessory});
  addApplication({501, "com.apple.Notes", "Notes", "/Applications/Notes.app",
                  "/Applications/Notes.app/Contents/MacOS/Notes",
                  platform::ActivationPolicy::regular, true});
  addApplication({502, "com.apple.mail", "Mail", "/Applications/Mail.app",
                  "/Applications/Mail.app/Contents/MacOS/Mail"});
  setWindows(std::vector<SimWindow>{
      {1, 90, "Window Server", 24, {0, 0, 1440, 24}, "Menubar"},
      {11, 501, "Notes", 0, {100, 100, 800, 600}, "Shopping"},
      {21, 502, "Mail", 0, {300, 200, 800, 500}, "Inbox"},
      {5, 300, "Dock", 20, {320, 840, 800, 60}, "Dock"},
  });
  platform::MutexLock lock(mutex_);
  levels_ = {{WindowLevelKey::kCGDockWindowLevelKey, 20},
             {WindowLevelKey::kCGScreenSaverWindowLevelKey, 1000},
             {WindowLevelKey::kCGCursorWindowLevelKey, 2147483630}};
  session_ = loggedInSession();
  frontmost_ = platform::FrontmostApplication{501, "com.apple.Notes"};
  displays_ = {{1, {0, 0, 1440, 900}}};
  screens_ = {platform::Screen{{0, 0, 1440, 900}}};
}

void SimDesktop::setRows(platform::WindowList rows) {
  rows_ = std::move(rows);
  facts_.clear();
  facts_.reserve(rows_.size());
  for (const platform::WindowListRow& row : rows_) {
    facts_.push_back({platform::booleanField(row, platform::kCGWindowIsOnscreen) == true,
                      platform::uint32Field(row, platform::kCGWindowNumber),
                      platform::int32Field(row, platform::kCGWindowLayer)});
  }
}

void SimDesktop::setWindows(platform::WindowList rows) {
  platform::MutexLock lock(mutex_);
  setRows(std::move(rows));
}

void SimDesktop::setWindows(const std::vector<SimWindow>& windows) {
  platform::WindowList rows;
  for (const SimWindow& window : windows) rows.push_back(window.row());
  setWindows(std::move(rows));
}

void SimDesktop::addFront(platform::WindowListRow row) {
  platform::MutexLock lock(mutex_);
  platform::WindowList rows = rows_;
  rows.insert(rows.begin(), std::move(row));
  setRows(std::move(rows));
}

platform::WindowList SimDesktop::windows() const {
  platform::MutexLock lock(mutex_);
  return rows_;
}

void SimDesktop::setWindowListReadable(bool readable) {
  platform::MutexLock lock(mutex_);
  listReadable_ = readable;
}

void SimDesktop::setLevel(WindowLevelKey key, int32_t level) {
  platform::MutexLock lock(mutex_);
  levels_[key] = level;
}

void SimDesktop::setSession(std::optional<platform::RowDictionary> session) {
  platform::MutexLock lock(mutex_);
  session_ = std::move(session);
}

platform::RowDictionary SimDesktop::loggedInSession(uint32_t uid) {
  return {{std::string(platform::kCGSSessionUserIDKey), uid},
          {std::string(platform::kCGSSessionOnConsoleKey), true},
          {std::string(platform::kCGSessionLoginDoneKey), true}};
}

void SimDesktop::setMainDisplayAsleep(bool asleep) {
  platform::MutexLock lock(mutex_);
  asleep_ = asleep;
}

void SimDesktop::setFrontmost(std::optional<platform::FrontmostApplication> frontmost) {
  platform::MutexLock lock(mutex_);
  frontmost_ = std::move(frontmost);
}

void SimDesktop::setScreens(std::vector<platform::Screen> screens) {
  platform::MutexLock lock(mutex_);
  screens_ = std::move(screens);
}

void SimDesktop::setWindowNumberAt(std::optional<int64_t> number) {
  platform::MutexLock lock(mutex_);
  forcedWindowNumber_ = number;
}

void SimDesktop::addApplication(platform::RunningApplication application) {
  platform::MutexLock lock(mutex_);
  const int32_t pid = application.pid;
  applications_[pid] = std::move(application);
}

void SimDesktop::setSignature(int32_t pid, std::string requirement,
                              platform::RowDictionary information) {
  platform::MutexLock lock(mutex_);
  signatures_[pid] = Signature{std::move(requirement), std::move(information)};
}

void SimDesktop::addProcess(int32_t pid, std::string executable, uint64_t generation) {
  processes.setProcess(pid, FakeProcessInformation::process(pid, user, std::move(executable),
                                                            generation));
}

std::pair<uint32_t, uint32_t> SimDesktop::lastWindowListRequest() const {
  platform::MutexLock lock(mutex_);
  return lastList_;
}

std::optional<platform::Point> SimDesktop::lastWindowNumberPoint() const {
  platform::MutexLock lock(mutex_);
  return lastPoint_;
}

int SimDesktop::signatureChecks() const {
  platform::MutexLock lock(mutex_);
  return signatureChecks_;
}

std::optional<platform::WindowList> SimDesktop::windowList(uint32_t options,
                                                           uint32_t window) const {
  platform::MutexLock lock(mutex_);
  lastList_ = {options, window};
  if (!listReadable_) return std::nullopt;
  platform::WindowList result;
  result.reserve(rows_.size());
  for (size_t i = 0; i < rows_.size(); ++i) {
    const RowFacts& facts = facts_[i];
    if ((options & platform::kCGWindowListOptionOnScreenOnly) != 0 && !facts.onScreen) continue;
    if ((options & platform::kCGWindowListOptionIncludingWindow) != 0 && facts.number != window) {
      continue;
    }
    if ((options & platform::kCGWindowListExcludeDesktopElements) != 0 && facts.layer &&
        *facts.layer <= desktopIconLevel) {
      continue;
    }
    result.push_back(rows_[i]);
  }
  return result;
}

int32_t SimDesktop::windowLevel(WindowLevelKey key) const {
  platform::MutexLock lock(mutex_);
  const auto found = levels_.find(key);
  return found == levels_.end() ? 0 : found->second;
}

int32_t SimDesktop::shieldingWindowLevel() const {
  platform::MutexLock lock(mutex_);
  return shieldingLevel_;
}

std::optional<platform::RowDictionary> SimDesktop::currentSession() const {
  platform::MutexLock lock(mutex_);
  return session_;
}

bool SimDesktop::mainDisplayAsleep() const {
  platform::MutexLock lock(mutex_);
  return asleep_;
}

namespace {

// The modelled desktop's security-prompt agents, compared as whole paths.
constexpr std::array<std::string_view, 3> securityAgents = {
    "/System/Library/Frameworks/LocalAuthentication.framework/Support/coreautha.bundle/"
    "Contents/MacOS/coreautha",
    "/System/Library/Frameworks/LocalAuthentication.framework/Versions/A/Support/"
    "coreautha.bundle/Contents/MacOS/coreautha",
    "/System/Library/Frameworks/Security.framework/Versions/A/MachServices/"
    "SecurityAgent.bundle/Contents/MacOS/SecurityAgent",
};

// Its system software: executables below these folders (plain, case-sensitive prefixes).
constexpr std::array<std::string_view, 6> systemPaths = {
    "/System/", "/usr/libexec/", "/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"};

}  // namespace

bool SimDesktop::isSecurityAgent(int32_t /*pid*/, std::string_view executablePath) const {
  return std::find(securityAgents.begin(), securityAgents.end(), executablePath) !=
         securityAgents.end();
}

bool SimDesktop::isSystemProcess(int32_t /*pid*/, std::string_view executablePath) const {
  return std::any_of(systemPaths.begin(), systemPaths.end(), [executablePath](std::string_view prefix) {
    return executablePath.starts_with(prefix);
  });
}

std::optional<platform::FrontmostApplication> SimDesktop::frontmostApplication() const {
  platform::MutexLock lock(mutex_);
  return frontmost_;
}

std::optional<uint32_t> SimDesktop::activeDisplayCount() const {
  platform::MutexLock lock(mutex_);
  return static_cast<uint32_t>(displays_.size());
}

std::optional<std::vector<platform::DisplayID>> SimDesktop::activeDisplayList(
    uint32_t capacity) const {
  platform::MutexLock lock(mutex_);
  std::vector<platform::DisplayID> list;
  for (const auto& [display, bounds] : displays_) {
    if (list.size() == capacity) break;
    list.push_back(display);
  }
  return list;
}

platform::Rect SimDesktop::displayBounds(platform::DisplayID display) const {
  platform::MutexLock lock(mutex_);
  const auto found = displays_.find(display);
  return found == displays_.end() ? platform::Rect::null() : found->second;
}

std::vector<platform::Screen> SimDesktop::screens() const {
  platform::MutexLock lock(mutex_);
  return screens_;
}

int64_t SimDesktop::windowNumberAt(platform::Point point, int64_t belowWindow) const {
  platform::MutexLock lock(mutex_);
  lastPoint_ = point;
  if (forcedWindowNumber_) return *forcedWindowNumber_;
  if (screens_.empty()) return 0;
  const platform::Point global{point.x, screens_.front().frame.maxY() - point.y};
  bool below = belowWindow == 0;
  for (const platform::WindowListRow& row : rows_) {
    const std::optional<uint32_t> number = platform::uint32Field(row, platform::kCGWindowNumber);
    if (!below) {
      below = number && *number == belowWindow;
      continue;
    }
    const platform::RowDictionary* bounds = platform::dictionaryField(row, platform::kCGWindowBounds);
    if (!number || bounds == nullptr) continue;
    auto part = [bounds](std::string_view key) {
      const platform::RowValue* value = platform::field(*bounds, key);
      return value ? value->real().value_or(0) : 0.0;
    };
    const platform::Rect frame{part(platform::kBoundsX), part(platform::kBoundsY),
                               part(platform::kBoundsWidth), part(platform::kBoundsHeight)};
    if (frame.contains(global)) return *number;
  }
  return 0;
}

std::optional<platform::RunningApplication> SimDesktop::application(int32_t pid) const {
  platform::MutexLock lock(mutex_);
  const auto found = applications_.find(pid);
  if (found == applications_.end()) return std::nullopt;
  return found->second;
}

std::vector<platform::RunningApplication> SimDesktop::runningApplications() const {
  platform::MutexLock lock(mutex_);
  std::vector<platform::RunningApplication> applications;
  for (const auto& [pid, application] : applications_) applications.push_back(application);
  return applications;
}

void SimDesktop::removeApplication(int32_t pid) {
  platform::MutexLock lock(mutex_);
  applications_.erase(pid);
}

std::optional<platform::RowDictionary> SimDesktop::validSigningInformation(
    int32_t pid, std::string_view requirement) const {
  platform::MutexLock lock(mutex_);
  ++signatureChecks_;
  const auto found = signatures_.find(pid);
  if (found == signatures_.end() || found->second.requirement != requirement) return std::nullopt;
  return found->second.information;
}

}  // namespace velm::sim
