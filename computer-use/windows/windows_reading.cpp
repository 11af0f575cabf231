// Reading windows: a tree read of a window or one of its elements, the initial trees that
// "readWindows" and "bind" fold into window rows, and the reads of a window binding.
#include <algorithm>
#include <set>

#include "computer-use/link/wire.hpp"
#include "computer-use/windows/tree_reader.hpp"
#include "computer-use/windows/windows.hpp"

namespace velm::windows {

using link::Failure;
using platform::Json;

namespace {

// Seconds the initial trees of one call may take at most, and what they leave of the
// request's own budget.
constexpr double initialReadsSeconds = 10;
constexpr double initialReadsReserve = 0.5;

}  // namespace

Windows::Observation Windows::readTree(const Match& match, ElementNumbers& numbers,
                                       WindowElements& refs, std::optional<int64_t> element,
                                       int64_t treeLimit, const ImageRead& image) {
  const TreeReadServices read{
      services.accessibility, services.clock, [this] { live(); },
      [this](const std::function<void()>& body) {
        if (execution) {
          execution->whileCurrent(body);
        } else {
          body();
        }
      },
      requestDeadline, timeoutCode};
  TreeWalk walk = walkTree(read, match.row.pid, match.root, numbers, refs, element, treeLimit);
  Observation observation;
  if (image) observation.image = image();
  (void)checkedMatch(match);
  observation.result = Json::object();
  Json::object_t& fields = observation.result.get_ref<Json::object_t&>();
  fields.emplace("window", metadata(match));
  fields.emplace("tree", std::move(walk.tree));
  fields.emplace("truncated", walk.truncated);
  storeTree(refs, std::move(walk), uptime());
  return observation;
}

Json Windows::initialTree(const std::function<Json()>& read) {
  try {
    Json tree = read();
    return Json::object({{"tree", std::move(tree["tree"])}, {"truncated", tree["truncated"]}});
  } catch (const Failure& failure) {
    const std::string& code = failure.code;
    if (code == "window_unavailable" || code == "binding_unavailable") {
      return {{"readError", "window_unavailable"}};
    }
    if (code == "capture_failed" || code == "capture_limit") return {{"readError", "capture_failed"}};
    if (code == "request_timeout") return {{"readError", "budget_exhausted"}};
    throw;
  }
}

Json Windows::readTrees(AppSession& session, const Match& listed, int64_t treeLimit) {
  live();
  requireRecording();
  const Match match = checkedMatch(listed);
  const std::shared_ptr<WindowElements> elements = elementsForWindow(match, session);
  session.selected = bindings.batchCapture(session.selected, [&] {
    return start(match, session.owner, session.numbers, elements);
  });
  Observation read = readTree(match, *session.numbers, *elements, std::nullopt, treeLimit, {});
  session.elements[match.row.id] = elements;
  return std::move(read.result);
}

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

  const double saved = requestDeadline;
  requestDeadline = std::min(uptime() + initialReadsSeconds, saved - initialReadsReserve);
  const int64_t treeLimit =
      treeBudget / std::max<int64_t>(1, static_cast<int64_t>(wanted.size()));
  try {
    for (size_t i = 0; i < found.size(); ++i) {
      if (!wanted.contains(found[i].row.id)) continue;
      const Json tree = initialTree([&] { return readTrees(session, found[i], treeLimit); });
      for (const auto& [key, value] : tree.items()) rows[i][key] = value;
    }
  } catch (...) {
    requestDeadline = saved;
    throw;
  }
  requestDeadline = saved;

  requireRecording();
  if (!accessibilityGranted()) throw Failure("accessibility_permission_required");
  live();
  session.identity.verify(services.processes);
  return rows;
}

Windows::Observation Windows::readObservation(const Binding& binding,
                                              std::optional<int64_t> element, bool screenshot) {
  const Match match = checkedMatch(binding.context.match);
  return readTree(match, *binding.context.numbers, *binding.context.elements, element, treeBudget,
                  [&]() -> std::optional<link::Wire::Image> {
                    if (!screenshot) return std::nullopt;
                    return capture(binding);
                  });
}

Windows::Observation Windows::get(const std::string& id, std::optional<int64_t> element,
                                  bool screenshot) {
  const Binding binding = resume(id);
  return validate(binding, [&] { return readObservation(bindings.current(id), element, screenshot); });
}

Windows::Observation Windows::getCurrent(const std::string& id, std::optional<int64_t> element,
                                         bool screenshot) {
  const Binding binding = bindings.current(id);
  return validate(binding, [&] { return readObservation(bindings.current(id), element, screenshot); });
}

}  // namespace velm::windows
