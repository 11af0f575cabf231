#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "computer-use/desktop/window_server_rows.hpp"
#include "computer-use/windows/accessibility_helpers.hpp"
#include "computer-use/windows/root_pairing.hpp"
#include "computer-use/windows/windows.hpp"
#include "computer-use/windows/windows_on_screen.hpp"
#include "platform/utf8.hpp"
#include "shared/blocked_apps.hpp"

namespace velm::windows {

using link::Failure;
using platform::AXElement;
using platform::Json;

namespace {

constexpr double listingBudget = 0.7;
constexpr double instanceListingBudget = 2.0;
constexpr size_t entryLimit = 64;
constexpr size_t filterByteLimit = 256;
constexpr float applicationTimeout = 0.06f;
constexpr int64_t windowReadLimit = 129;  // one more than a usable list holds
constexpr size_t nameScalarLimit = 128;
constexpr size_t titleScalarLimit = 160;
constexpr std::string_view loginWindow = "com.apple.loginwindow";

// The first `limit` Unicode scalars of valid UTF-8 text.
std::string firstScalars(std::string_view text, size_t limit) {
  int32_t offset = 0;
  const auto length = static_cast<int32_t>(text.size());
  for (size_t count = 0; count < limit && offset < length; ++count) {
    U8_FWD_1(text.data(), offset, length);
  }
  return std::string(text.substr(0, static_cast<size_t>(offset)));
}

// A string attribute cut to `limit` scalars; absent unless it reads as valid UTF-8 text.
std::optional<std::string> stringAttribute(const platform::Accessibility& ax,
                                           const AXElement& element, std::string_view attribute,
                                           size_t limit) {
  const auto read = ax.copyAttributeValue(element, attribute);
  if (!read.succeeded() || read.value->string() == nullptr) return std::nullopt;
  const std::string& text = *read.value->string();
  if (!platform::isValidUtf8(text)) return std::nullopt;
  return firstScalars(text, limit);
}

// The last path component without its extension ("" without a path).
std::string bundleName(const std::optional<std::string>& bundlePath) {
  if (!bundlePath) return "";
  std::string path = *bundlePath;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return std::filesystem::path(path).stem().string();
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  const icu::UnicodeString left = icu::UnicodeString::fromUTF8(a);
  const icu::UnicodeString right = icu::UnicodeString::fromUTF8(b);
  return left.caseCompare(right, U_FOLD_CASE_DEFAULT) == 0;
}

bool filterMatches(const std::string& filter, const platform::RunningApplication& app) {
  if (app.bundleIdentifier && sameIgnoringCase(*app.bundleIdentifier, filter)) return true;
  if (app.localizedName && sameIgnoringCase(*app.localizedName, filter)) return true;
  return app.bundlePath && sameIgnoringCase(bundleName(app.bundlePath), filter);
}

std::optional<size_t> indexOf(const std::vector<AXElement>& roots, const AXElement& element) {
  const auto found = std::find(roots.begin(), roots.end(), element);
  if (found == roots.end()) return std::nullopt;
  return static_cast<size_t>(found - roots.begin());
}

}  // namespace

std::vector<WindowRow> Windows::standardRows(const platform::WindowList& list, int32_t ownPid) {
  static constexpr std::array<std::string_view, 6> keys = {
      platform::kCGWindowIsOnscreen, platform::kCGWindowLayer, platform::kCGWindowNumber,
      platform::kCGWindowOwnerPID,   platform::kCGWindowBounds, platform::kCGWindowName};
  std::vector<WindowRow> rows;
  rows.reserve(list.size());
  for (const platform::WindowListRow& row : list) {
    const auto [onScreen, layer, numberValue, pidValue, boundsValue, name] =
        platform::fields(row, keys);
    if (onScreen == nullptr || onScreen->boolean() != true) continue;
    if (layer == nullptr || layer->int32() != 0) continue;
    const std::optional<uint32_t> number = numberValue ? numberValue->uint32() : std::nullopt;
    if (!number || *number == 0) continue;
    const std::optional<int32_t> pid = pidValue ? pidValue->int32() : std::nullopt;
    if (!pid || *pid == ownPid) continue;
    const std::optional<platform::Rect> bounds =
        boundsValue ? link::WindowServerRows::boundsValue(*boundsValue) : std::nullopt;
    if (!bounds || !validBounds(*bounds)) continue;
    WindowRow kept{*number, *pid, *bounds, true, std::nullopt, 0};
    if (const std::string* title = name ? name->string() : nullptr) kept.title = *title;
    rows.push_back(std::move(kept));
  }
  return rows;
}

Json Windows::list(const std::optional<std::string>& application,
                   const std::optional<std::string>& owner) {
  std::vector<Json> entries = windowList(application, owner, std::nullopt, {});
  Json names = Json::array();
  for (const auto& [name, session] : apps) {
    if (session->owner == owner) names.push_back(name);
  }
  return {{"windows", std::move(entries)}, {"appBindings", std::move(names)}};
}

std::vector<Json> Windows::windowList(const std::optional<std::string>& application,
                                      const std::optional<std::string>& owner,
                                      const std::optional<link::ProcessIdentity>& instance,
                                      const Found& found) {
  live();
  if (!accessibilityGranted()) throw Failure("accessibility_permission_required");
  const std::optional<platform::WindowList> list = onScreen(services.desktop.windowServer);
  if (!list) throw Failure("console_unavailable");
  access->check(*list);
  const std::vector<WindowRow> rows = standardRows(*list, services.ownPid);
  const double deadline =
      std::min(uptime() + (instance ? instanceListingBudget : listingBudget), requestDeadline);
  const platform::Accessibility& ax = services.accessibility;

  std::vector<Json> entries;
  std::set<int32_t> seen;
  std::map<std::string, bool> multipleInstances;
  for (const WindowRow& row : rows) {
    if (!seen.insert(row.pid).second) continue;
    if (instance && row.pid != instance->pid) continue;
    live();
    if (!(uptime() < deadline) || entries.size() >= entryLimit) break;
    const std::optional<platform::RunningApplication> app =
        services.desktop.applications.application(row.pid);
    if (shared::BlockedApps::blocked(app ? app->bundleIdentifier : std::nullopt)) continue;
    if (application &&
        (application->size() > filterByteLimit || !app || !filterMatches(*application, *app))) {
      continue;
    }
    for (const Match& match : matches(rows, row.pid, deadline)) {
      if (!(uptime() < requestDeadline)) throw Failure(timeoutCode);
      if (entries.size() == entryLimit) break;
      if (hasWindowBindings() && match.row.fitsCaptureBadge()) {
        const auto subrole = ax.copyAttributeValue(match.root, "AXSubrole");
        if (subrole.succeeded() && subrole.value->string() &&
            isCaptureBadge(match.row, rows, capturedWindows(), *subrole.value->string())) {
          continue;
        }
      }
      if (shared::BlockedApps::blocked(match.app.bundleIdentifier)) continue;
      if (instance) {
        if (!(match.identity == *instance)) continue;
        Json entry = Json::object();
        Json::object_t& fields = entry.get_ref<Json::object_t&>();
        fields.emplace("window", match.row.id);
        fields.emplace("title",
                       stringAttribute(ax, match.root, "AXTitle", nameScalarLimit).value_or(""));
        const AXElement appElement = ax.createApplication(match.row.pid);
        (void)platform::Accessibility::setMessagingTimeout(appElement, applicationTimeout);
        if (focusedRoot(ax, appElement) == match.root) fields.emplace("focused", true);
        if (found) found(match);
        entries.push_back(std::move(entry));
        continue;
      }
      if (!match.app.bundleIdentifier) continue;
      Json entry = metadata(match);
      const std::string& bundleId = *match.app.bundleIdentifier;
      auto multiple = multipleInstances.find(bundleId);
      if (multiple == multipleInstances.end()) {
        multiple = multipleInstances.emplace(bundleId, runningInstances(bundleId).size() > 1).first;
      }
      if (multiple->second) entry["instanceId"] = instanceID(match.identity);
      const auto binding = std::find_if(apps.begin(), apps.end(), [&match](const auto& each) {
        return each.second->identity == match.identity;
      });
      if (binding == apps.end()) {
        entry["ownership"] = "free";
      } else if (binding->second->owner == owner) {
        entry["ownership"] = "mine";
        entry["binding"] = binding->first;
      } else {
        entry["ownership"] = "other";
      }
      entries.push_back(std::move(entry));
    }
  }
  live();
  return entries;
}

std::vector<Windows::Match> Windows::matches(const std::vector<WindowRow>& rows, int32_t pid,
                                             double deadline) {
  const platform::Accessibility& ax = services.accessibility;
  std::optional<link::ProcessIdentity> identity;
  try {
    identity = link::ProcessIdentity::read(pid, services.processes);
  } catch (const Failure&) {
    return {};
  }
  if (identity->uid != services.processes.realUserID()) return {};
  const std::optional<platform::RunningApplication> app =
      services.desktop.applications.application(pid);
  if (!app || app->terminated || app->activationPolicy != platform::ActivationPolicy::regular) {
    return {};
  }
  if (!app->bundleIdentifier || *app->bundleIdentifier == loginWindow) return {};
  if (!app->executablePath) return {};
  const std::optional<std::string> executable = services.canonicalPath(*app->executablePath);
  if (!executable || *executable != identity->executable) return {};

  const AXElement appElement = ax.createApplication(pid);
  (void)platform::Accessibility::setMessagingTimeout(appElement, applicationTimeout);
  const auto windows = elements(ax, appElement, "AXWindows", windowReadLimit);
  if (!windows || windows->size() >= static_cast<size_t>(windowReadLimit)) return {};
  std::vector<AXElement> roots;
  std::vector<WindowRoot> descriptions;
  for (const AXElement& window : *windows) {
    if (!(uptime() < deadline)) return {};
    if (const auto bounds = eligibleRoot(ax, window, pid)) {
      const auto title = ax.copyAttributeValue(window, "AXTitle");
      std::optional<std::string> text;
      if (title.succeeded() && title.value->string()) text = *title.value->string();
      roots.push_back(window);
      descriptions.push_back(WindowRoot{*bounds, std::move(text)});
    }
  }

  std::optional<size_t> focused;
  if (app->active) {
    if (const auto window = focusedRoot(ax, appElement)) {
      const auto after = services.desktop.applications.application(pid);
      if (after && after->active) focused = indexOf(roots, *window);
    }
  }
  std::map<uint32_t, size_t> pinned;
  for (const auto& [number, root] : boundRoots(*identity)) {
    if (const auto index = indexOf(roots, root)) pinned[number] = *index;
  }
  try {
    identity->verify(services.processes);
  } catch (const Failure&) {
    return {};
  }

  const bool browserTitles = *app->bundleIdentifier == browserBundleIdentifier;
  std::vector<Match> found;
  for (const WindowRow& row : rows) {
    if (!(uptime() < deadline) || row.pid != pid) continue;
    if (const auto index = uniqueRoot(row, rows, descriptions, pinned, focused, browserTitles)) {
      found.push_back(Match{row, *identity, roots[*index], *app});
    }
  }
  return found;
}

Json Windows::metadata(const Match& match) const {
  const platform::Accessibility& ax = services.accessibility;
  const std::string title =
      stringAttribute(ax, match.root, "AXTitle", titleScalarLimit).value_or("");
  const AXElement appElement = ax.createApplication(match.row.pid);
  (void)platform::Accessibility::setMessagingTimeout(appElement, applicationTimeout);
  const bool focused = focusedRoot(ax, appElement) == match.root;
  return metadata(match.row, match.app.localizedName.value_or(""),
                  match.app.bundleIdentifier.value_or(""), bundleName(match.app.bundlePath), title,
                  focused);
}

Json Windows::metadata(const WindowRow& row, const std::string& appName,
                       const std::string& bundleId, const std::string& bundleName,
                       const std::string& title, bool focused) {
  // Built in place: a braced list of pairs would make and copy a value for every pair.
  Json entry = Json::object();
  Json::object_t& fields = entry.get_ref<Json::object_t&>();
  fields.emplace("window", row.id);
  fields.emplace("appName", firstScalars(appName, nameScalarLimit));
  fields.emplace("bundleId", firstScalars(bundleId, nameScalarLimit));
  fields.emplace("bundleName", firstScalars(bundleName, nameScalarLimit));
  fields.emplace("title", title);
  const platform::Rect standard = row.bounds.standardized();
  Json::array_t bounds;
  bounds.reserve(4);
  bounds.emplace_back(row.bounds.minX());
  bounds.emplace_back(row.bounds.minY());
  bounds.emplace_back(standard.width);
  bounds.emplace_back(standard.height);
  fields.emplace("bounds", std::move(bounds));
  if (focused) fields.emplace("focused", true);
  return entry;
}

std::vector<platform::RunningApplication> Windows::runningInstances(
    const std::string& bundleId) const {
  std::vector<platform::RunningApplication> running;
  for (platform::RunningApplication& app : services.desktop.applications.runningApplications()) {
    if (app.bundleIdentifier == bundleId && !app.terminated &&
        app.activationPolicy == platform::ActivationPolicy::regular) {
      running.push_back(std::move(app));
    }
  }
  return running;
}

Windows::Match Windows::checkedMatch(const Match& match) {
  Match current = sameWindow(match);
  if (shared::BlockedApps::blocked(current.app.bundleIdentifier)) throw Failure("app_blocked");
  live();
  return current;
}

}  // namespace velm::windows
