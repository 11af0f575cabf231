#include "computer-use/link/wire.hpp"
#include "computer-use/windows/windows.hpp"
#include "platform/json.hpp"
#include "shared/blocked_apps.hpp"

namespace velm::windows {

using link::Failure;
using platform::Json;

namespace {

// A "bind" result must leave room in its frame for the envelope.
constexpr size_t bindResultLimit = link::Wire::metadataLimit - 4096;

}  // namespace

Json Windows::bind(const std::string& bundleId, const std::optional<std::string>& instance,
                   const std::optional<std::vector<uint32_t>>& windows,
                   const std::optional<std::string>& owner) {
  live();
  if (shared::BlockedApps::blocked(bundleId)) throw Failure("app_blocked");
  access->recording(services.screenCapturePreflight && services.screenCapturePreflight(), true);
  const std::vector<platform::RunningApplication> running = runningInstances(bundleId);
  if (!instance && running.size() > 1) throw Failure("ambiguous_app");

  std::optional<link::ProcessIdentity> chosen;
  for (const platform::RunningApplication& app : running) {
    std::optional<link::ProcessIdentity> identity;
    try {
      identity = link::ProcessIdentity::read(app.pid, services.processes);
    } catch (const Failure&) {
      continue;
    }
    if (identity->uid != services.processes.realUserID() || app.terminated ||
        !app.executablePath) {
      continue;
    }
    const std::optional<std::string> executable = services.canonicalPath(*app.executablePath);
    if (!executable || *executable != identity->executable) continue;
    if (instance && instanceID(*identity) != *instance) continue;
    chosen = std::move(identity);
    break;
  }
  if (!chosen) throw Failure("app_unavailable");
  for (const auto& [name, session] : apps) {
    if (session->identity == *chosen) throw Failure("app_in_use");
  }
  if (apps.size() >= applicationBindingLimit) throw Failure("busy");

  const auto session = std::make_shared<AppSession>(*chosen, owner);
  const std::string name = platform::uuidString();
  try {
    const std::weak_ptr<Windows> weak = weak_from_this();
    session->exit = services.watchExit(chosen->pid, *worker, [weak, name, owner] {
      if (const std::shared_ptr<Windows> windows = weak.lock()) windows->release(name, owner);
    });
    std::vector<Json> rows = readWindows(*session, windows, true);
    if (rows.empty()) throw Failure("window_unavailable");
    Json result = {{"binding", name}, {"bundleId", bundleId}, {"windows", std::move(rows)}};
    if (instance || running.size() >= 2) result["instanceId"] = instanceID(*chosen);
    if (platform::writeJson(result).size() >= bindResultLimit) throw Failure("capture_limit");
    apps[name] = session;
    return result;
  } catch (...) {
    if (session->selected) removeWindowBinding(*session->selected);
    throw;
  }
}

}  // namespace velm::windows
