// Members whose work arrives with the window bindings, the tree reads and the action
// batches. Each answers as the finished member will for work it cannot do, and is
// replaced by its real body in a file of its own concern.
#include <set>

#include "computer-use/input/action_step.hpp"
#include "computer-use/windows/windows.hpp"

namespace velm::windows {

using link::Failure;
using platform::Json;

// The window list of the binding's instance, without trees: no window is read yet, so no
// row carries one.
std::vector<Json> Windows::readWindows(AppSession& session,
                                       const std::optional<std::vector<uint32_t>>& requested,
                                       bool requireAll) {
  std::vector<Match> found;
  std::vector<Json> rows = windowList(std::nullopt, session.owner, session.identity,
                                      [&found](const Match& match) { found.push_back(match); });
  session.identity.verify(services.processes);
  std::set<uint32_t> listed;
  for (const Match& match : found) listed.insert(match.row.id);
  const std::set<uint32_t> wanted =
      requested ? std::set<uint32_t>(requested->begin(), requested->end()) : listed;
  if (found.size() != rows.size()) throw Failure("window_unavailable");
  if (requireAll) {
    for (uint32_t window : wanted) {
      if (!listed.contains(window)) throw Failure("window_unavailable");
    }
  }
  access->recording(services.screenCapturePreflight && services.screenCapturePreflight(), true);
  if (!accessibilityGranted()) throw Failure("accessibility_permission_required");
  live();
  session.identity.verify(services.processes);
  return rows;
}

Windows::Observation Windows::get(const std::string&, std::optional<int64_t>, bool) {
  throw Failure("method_unavailable");
}

Windows::Observation Windows::batch(const std::string&, const std::vector<input::ActionStep>&,
                                    std::optional<int64_t>, bool) {
  throw Failure("method_unavailable");
}

}  // namespace velm::windows
