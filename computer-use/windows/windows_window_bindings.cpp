// Binding a window of an application binding and keeping it valid: selection, the exact
// capture filter, the capture-access check, lazy restarts after a stream ended, the
// re-identification of a bound window and the rules that remove a binding.
#include <algorithm>
#include <limits>

#include "computer-use/windows/accessibility_helpers.hpp"
#include "computer-use/windows/root_pairing.hpp"
#include "computer-use/windows/screen_control_capture.hpp"
#include "computer-use/windows/windows.hpp"
#include "computer-use/windows/windows_on_screen.hpp"
#include "shared/blocked_apps.hpp"

namespace velm::windows {

using link::Failure;

namespace {

constexpr double selectionBudget = 2.0;
constexpr float applicationTimeout = 0.06f;
constexpr int64_t windowReadLimit = 129;  // one more than a usable list holds

}  // namespace

std::string Windows::select(uint32_t window, AppSession& session) {
  session.identity.verify(services.processes);
  if (session.selected) {
    try {
      if (bindings.current(*session.selected).window == window) return *session.selected;
    } catch (const Failure&) {
      // The selected binding is gone: select afresh.
    }
  }
  live();
  if (!accessibilityGranted()) throw Failure("accessibility_permission_required");
  const std::optional<platform::WindowList> list = onScreen(services.desktop.windowServer);
  if (!list) throw Failure("console_unavailable");
  access->check(*list);
  requireRecording();
  const auto [target, standard] = resolve(window, session.identity.pid, *list);
  const double deadline = std::min(uptime() + selectionBudget, requestDeadline);
  std::optional<Match> match;
  for (Match& found : matches(standard, target.pid, deadline)) {
    if (found.row.id == window) {
      match = std::move(found);
      break;
    }
  }
  if (!(uptime() < requestDeadline)) throw Failure(timeoutCode);
  if (!match) throw Failure("window_unavailable");
  if (shared::BlockedApps::blocked(match->app.bundleIdentifier)) throw Failure("app_blocked");
  if (!(match->identity == session.identity)) throw Failure("window_unavailable");
  if (session.selected) {
    bindings.remove(*session.selected);
    session.selected.reset();
  }
  const std::shared_ptr<WindowElements> elements = elementsForWindow(*match, session);
  const std::string id = start(*match, session.owner, session.numbers, elements);
  session.elements[window] = elements;
  session.selected = id;
  return id;
}

std::shared_ptr<WindowElements> Windows::elementsForWindow(const Match& match,
                                                           AppSession& session) {
  const double now = uptime();
  std::erase_if(session.elements, [now](const auto& entry) { return !(entry.second->expires > now); });
  if (session.selected) {
    try {
      const Binding binding = bindings.current(*session.selected);
      if (binding.window == match.row.id && binding.context.match.root == match.root) {
        return binding.context.elements;
      }
    } catch (const Failure&) {
      // No selected binding any more: fall through to the session's tables.
    }
  }
  const auto table = session.elements.find(match.row.id);
  if (table != session.elements.end() && table->second->root == match.root) return table->second;
  return std::make_shared<WindowElements>(match.root);
}

std::pair<WindowRow, std::vector<WindowRow>> Windows::bindingRows(
    const platform::WindowList& rows, uint32_t window,
    const std::function<std::optional<std::string>(int32_t)>& bundleID, int32_t ownPid) {
  for (const platform::WindowListRow& row : rows) {
    const auto number = platform::uint32Field(row, platform::kCGWindowNumber);
    if (!number || *number != window) continue;
    const auto pid = platform::int32Field(row, platform::kCGWindowOwnerPID);
    if (platform::booleanField(row, platform::kCGWindowIsOnscreen) == true && pid && *pid > 0 &&
        shared::BlockedApps::blocked(bundleID(*pid))) {
      throw Failure("app_blocked");
    }
    break;
  }
  std::vector<WindowRow> standard = standardRows(rows, ownPid);
  const auto target = std::find_if(standard.begin(), standard.end(),
                                   [window](const WindowRow& row) { return row.id == window; });
  if (target == standard.end()) throw Failure("window_unavailable");
  WindowRow found = *target;
  return {std::move(found), std::move(standard)};
}

std::pair<WindowRow, std::vector<WindowRow>> Windows::resolve(uint32_t window, int32_t expectedPID,
                                                              const platform::WindowList& rows) {
  auto resolved = bindingRows(
      rows, window,
      [this](int32_t pid) -> std::optional<std::string> {
        const auto app = services.desktop.applications.application(pid);
        return app ? app->bundleIdentifier : std::nullopt;
      },
      services.ownPid);
  if (resolved.first.pid != expectedPID) throw Failure("window_unavailable");
  return resolved;
}

std::string Windows::start(const Match& match, const std::optional<std::string>& owner,
                           std::shared_ptr<ElementNumbers> numbers,
                           std::shared_ptr<WindowElements> elements) {
  const platform::ContentFilter filter = captureFilter(match, [this] { live(); });
  Context context{match, filter, std::move(numbers), std::move(elements)};
  const std::string id =
      bindings.bind(match.row.id, std::move(context), owner, controlCapture(filter),
                    captureEnded(), [this, match] { checkCaptureAccess(match); });
  try {
    (void)revalidate(bindings.current(id));
  } catch (...) {
    bindings.remove(id);
    throw;
  }
  return id;
}

Windows::Bindings::MakeCapture Windows::controlCapture(const platform::ContentFilter& filter) {
  return [this, filter](Bindings::EndCallback onEnd) -> std::shared_ptr<ControlCapture> {
    return std::make_shared<ScreenControlCapture>(filter, std::move(onEnd), screenCapture(),
                                                  services.waits, services.captureControlQueue);
  };
}

platform::ScreenCapture& Windows::screenCapture() const {
  if (!services.screenCapture) throw Failure("capture_failed");
  return *services.screenCapture;
}

platform::ContentFilter Windows::captureFilter(const Match& match,
                                               const std::function<void()>& check) {
  live();
  platform::ScreenCapture& service = screenCapture();
  const platform::ShareableContent content = captureCall<platform::ShareableContent>(
      check, std::numeric_limits<double>::infinity(),
      [&service](CaptureCompletion<platform::ShareableContent> done) {
        service.getShareableContent(true, true, std::move(done));
      });
  const Match current = sameWindow(match);
  if (shared::BlockedApps::blocked(current.app.bundleIdentifier)) throw Failure("app_blocked");
  std::vector<platform::ShareableWindow> exact;
  for (const platform::ShareableWindow& window : content.windows) {
    if (window.windowID == current.row.id &&
        window.owningApplicationProcessID == current.identity.pid && window.isOnScreen &&
        window.frame == current.row.bounds) {
      exact.push_back(window);
    }
  }
  if (exact.size() != 1) throw Failure("window_unavailable");
  checkCaptureAccess(current);
  return service.desktopIndependentWindow(exact.front());
}

void Windows::checkCaptureAccess(const Match& match) {
  live();
  access->check();
  requireRecording();
  match.identity.verify(services.processes);
  if (shared::BlockedApps::blocked(match.app.bundleIdentifier)) throw Failure("app_blocked");
}

void Windows::requireRecording() const {
  access->recording(services.screenCapturePreflight && services.screenCapturePreflight(), true);
}

Windows::Bindings::OnEnd Windows::captureEnded() {
  return [weak = weak_from_this(), queue = worker](const std::string&) {
    std::shared_ptr<Windows> self = weak.lock();
    if (!self) return;
    const uint64_t generation = self->bindings.currentCaptureGeneration();
    // The reference travels to the worker queue, so a worker released meanwhile is
    // destroyed there and not on the capture's thread.
    queue->async([weak, generation, self = std::move(self)]() mutable {
      self.reset();
      if (const std::shared_ptr<Windows> windows = weak.lock()) {
        windows->bindings.stopCaptures(generation);
      }
    });
  };
}

Windows::Binding Windows::resume(const std::string& id) {
  Binding binding = bindings.current(id);
  if (binding.capture->isActive()) return binding;
  return bindings.validate(
      binding, [this, &binding] { return gone(binding); }, *services.waits.clock, [&] {
        const Match current = sameWindow(binding.context.match);
        const platform::ContentFilter filter =
            captureFilter(binding.context.match, [this] { live(); });
        Context context = binding.context;
        context.filter = filter;
        return bindings.restart(id, std::move(context), controlCapture(filter), captureEnded(),
                                [this, current] { checkCaptureAccess(current); });
      });
}

bool Windows::gone(const Binding& binding) const {
  const WindowRow& row = binding.context.match.row;
  const auto app = services.desktop.applications.application(binding.context.match.app.pid);
  if (!app || app->terminated) return true;
  return windowGone(row, services.desktop.windowServer.windowList(
                             platform::kCGWindowListOptionIncludingWindow, row.id));
}

bool Windows::windowGone(const WindowRow& row,
                         const std::optional<platform::WindowList>& descriptions) {
  if (!descriptions) return false;
  if (descriptions->empty()) return true;
  if (descriptions->size() > 1) return false;
  const platform::WindowListRow& description = descriptions->front();
  if (platform::uint32Field(description, platform::kCGWindowNumber) != row.id) return false;
  const auto pid = platform::int32Field(description, platform::kCGWindowOwnerPID);
  return pid && *pid != row.pid;
}

Windows::Match Windows::sameWindow(const Match& match) {
  live();
  if (!accessibilityGranted()) throw Failure("accessibility_permission_required");
  const std::optional<platform::WindowList> list = onScreen(services.desktop.windowServer);
  if (!list) throw Failure("console_unavailable");
  access->check(*list);
  const std::vector<WindowRow> standard = standardRows(*list, services.ownPid);
  match.identity.verify(services.processes);
  const platform::Accessibility& ax = services.accessibility;
  const platform::AXElement application = ax.createApplication(match.identity.pid);
  (void)platform::Accessibility::setMessagingTimeout(application, applicationTimeout);
  const auto windows = elements(ax, application, "AXWindows", windowReadLimit);
  if (!windows || windows->size() >= static_cast<size_t>(windowReadLimit)) {
    throw Failure("window_unavailable");
  }
  if (std::find(windows->begin(), windows->end(), match.root) == windows->end()) {
    throw Failure("window_unavailable");
  }
  const auto bounds = eligibleRoot(ax, match.root, match.identity.pid);
  if (!bounds) throw Failure("window_unavailable");
  const auto row = pinnedWindow(match.row, standard, *bounds);
  if (!row) throw Failure("window_unavailable");
  match.identity.verify(services.processes);
  return Match{*row, match.identity, match.root, match.app};
}

Windows::Match Windows::revalidate(const Binding& binding) {
  return validate(binding, [&] { return checkedMatch(binding.context.match); });
}

void Windows::removeWindowBinding(const std::string& id) { bindings.remove(id); }

void Windows::stopWindowBindings() { bindings.stopAll(); }

bool Windows::hasWindowBindings() const { return bindings.count() > 0; }

std::set<uint32_t> Windows::capturedWindows() const {
  std::set<uint32_t> windows;
  for (const Context& context : bindings.activeContexts()) windows.insert(context.match.row.id);
  return windows;
}

std::map<uint32_t, platform::AXElement> Windows::boundRoots(
    const link::ProcessIdentity& identity) const {
  std::map<uint32_t, platform::AXElement> roots;
  bindings.forEachContext([&](const Context& context) {
    if (context.match.identity == identity) roots[context.match.row.id] = context.match.root;
  });
  return roots;
}

}  // namespace velm::windows
