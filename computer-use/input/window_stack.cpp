#include "computer-use/input/window_stack.hpp"

#include <map>
#include <set>
#include <string>

#include "computer-use/desktop/small_shield_windows.hpp"
#include "computer-use/windows/accessibility_helpers.hpp"

namespace velm::input {
namespace {

using platform::Point;
using platform::Rect;
using platform::WindowList;
using platform::WindowListRow;

[[noreturn]] void occluded() { throw link::Failure("window_occluded"); }

std::optional<uint32_t> number(const WindowListRow& row) {
  return platform::uint32Field(row, platform::kCGWindowNumber);
}
std::optional<int32_t> ownerPid(const WindowListRow& row) {
  return platform::int32Field(row, platform::kCGWindowOwnerPID);
}
std::optional<int32_t> layer(const WindowListRow& row) { return platform::int32Field(row, platform::kCGWindowLayer); }
bool hasPositiveAlpha(const WindowListRow& row) {
  const platform::RowValue* alpha = platform::field(row, platform::kCGWindowAlpha);
  const std::optional<double> value = alpha != nullptr ? alpha->real() : std::nullopt;
  return value && *value > 0;
}
std::optional<Rect> bounds(const WindowListRow& row) { return link::WindowServerRows::bounds(row); }

std::vector<size_t> matchingIndices(uint32_t id, const WindowList& rows) {
  std::vector<size_t> indices;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (number(rows[i]) == id) indices.push_back(i);
  }
  return indices;
}

bool heldOnce(const std::optional<uint32_t>& id, const WindowList& rows) {
  return id && *id != 0 && matchingIndices(*id, rows).size() == 1;
}

Point centre(const Rect& rect) { return {rect.midX(), rect.midY()}; }

struct DockRecord {
  int32_t pid;
  Rect bounds;
  std::vector<std::pair<Point, uint32_t>> hits;
  std::function<bool()> recheck;
};

struct OverlayRecord {
  std::optional<int32_t> pid;
  std::optional<int32_t> layer;
  Rect bounds;
};

class StackCheck {
 public:
  StackCheck(const windows::WindowRow& target, std::optional<Point> point, const StackLookups& lookups,
             const StackEnvironment& environment)
      : target_(target), point_(point), lookups_(lookups), environment_(environment) {
    screenSaver_ = environment.server.windowLevel(platform::WindowLevelKey::kCGScreenSaverWindowLevelKey);
    dock_ = environment.server.windowLevel(platform::WindowLevelKey::kCGDockWindowLevelKey);
    cursor_ = environment.server.windowLevel(platform::WindowLevelKey::kCGCursorWindowLevelKey);
    shielding_ = environment.server.shieldingWindowLevel();
  }

  void run(const WindowList& rows) {
    if (target_.pid < 1 || target_.pid == environment_.ownPid || target_.id == 0 || !target_.visible) {
      throw link::Failure("window_unavailable");
    }
    if (point_ && !target_.bounds.contains(*point_)) throw link::Failure("window_coordinate_out_of_bounds");
    const std::optional<size_t> t = targetIndex(rows);
    if (!t) throw link::Failure("window_unavailable");
    const std::set<int32_t> small = smallShields(rows);

    for (size_t j = 0; j < *t; ++j) firstPass(rows, j, *t, small);
    if (docks_.empty()) return;
    secondPass();
  }

 private:
  bool wholeWindow() const { return !point_; }

  bool covers(const Rect& rect) const {
    if (rect.isEmpty()) return false;
    return point_ ? rect.contains(*point_) : rect.intersects(target_.bounds);
  }

  std::optional<size_t> targetIndex(const WindowList& rows) const {
    const std::vector<size_t> found = matchingIndices(target_.id, rows);
    if (found.size() != 1) return std::nullopt;
    const WindowListRow& row = rows[found[0]];
    if (ownerPid(row) != target_.pid || layer(row) != target_.layer || !hasPositiveAlpha(row) ||
        bounds(row) != target_.bounds) {
      return std::nullopt;
    }
    return found[0];
  }

  std::set<int32_t> smallShields(const WindowList& rows) const {
    if (!wholeWindow()) return {};
    return link::SmallShieldWindows::owners(rows, environment_.server, lookups_.executablePath);
  }

  bool allowsOverlap(const WindowListRow& row, const std::set<int32_t>& small) const {
    const std::optional<int32_t> pid = ownerPid(row);
    const std::optional<int32_t> level = layer(row);
    if (!pid || !level) return false;
    if (*pid >= 1 && *level == 0) return true;
    if (wholeWindow() && *pid == target_.pid && *level < screenSaver_) return true;
    if (*level >= shielding_ && small.contains(*pid)) return true;
    const std::string* owner = platform::stringField(row, platform::kCGWindowOwnerName);
    return *level == cursor_ && owner != nullptr && *owner == "Window Server" && lookups_.isWindowServer &&
           lookups_.isWindowServer(*pid);
  }

  // The covering part of a row: its banners' first covering frame when it shows banners
  // (none: nothing of it covers), else its bounds.
  std::optional<Rect> coveringPart(const WindowListRow& row, const Rect& b) const {
    const std::optional<std::vector<Rect>> frames =
        lookups_.notificationFrames ? lookups_.notificationFrames(row, b) : std::nullopt;
    if (!frames) return b;
    for (const Rect& frame : *frames) {
      if (covers(frame)) return frame;
    }
    return std::nullopt;
  }

  std::optional<uint32_t> hit(Point probe) const {
    return lookups_.windowHit ? lookups_.windowHit(probe) : std::nullopt;
  }

  [[noreturn]] void occludedBy(const WindowListRow& row, const Rect& c) const {
    throw occludingWindow(row, c, environment_.applications);
  }

  // A Dock probe that landed on window `h`, which is not the target.
  [[noreturn]] void occludedByHit(uint32_t h, const WindowList& rows, size_t t) const {
    const std::vector<size_t> found = matchingIndices(h, rows);
    if (found.size() == 1 && found[0] < t) {
      const std::optional<Rect> hitBounds = bounds(rows[found[0]]);
      if (hitBounds && !hitBounds->isEmpty()) occludedBy(rows[found[0]], *hitBounds);
    }
    occluded();
  }

  void firstPass(const WindowList& rows, size_t j, size_t t, const std::set<int32_t>& small) {
    const WindowListRow& r = rows[j];
    const std::optional<Rect> b = bounds(r);
    if (!b) occluded();
    if (!covers(*b)) return;
    const std::optional<Rect> c = coveringPart(r, *b);
    if (!c) return;
    if (allowsOverlap(r, small)) return;

    if (lookups_.trustedOverlay && lookups_.trustedOverlay(r)) {
      const Point probe = point_ ? *point_ : centre(target_.bounds.intersection(*c));
      if (hit(probe) == target_.id) {
        const std::optional<uint32_t> id = number(r);
        if (heldOnce(id, rows)) overlays_[*id] = {ownerPid(r), layer(r), *c};
        return;
      }
    }

    // A Dock window: only the verified system Dock, and only where the hit test proves that
    // the events reach the target (or a window between the Dock and the target) anyway.
    const std::optional<int32_t> pid = ownerPid(r);
    const std::optional<uint32_t> id = number(r);
    if (!pid || *pid < 1 || layer(r) != dock_ || !heldOnce(id, rows)) occludedBy(r, *c);
    std::function<bool()> recheck;
    if (const auto known = dockChecks_.find(*pid); known != dockChecks_.end()) {
      recheck = known->second;
      if (!recheck()) occluded();
    } else {
      std::optional<std::function<bool()>> verified =
          lookups_.trustedDock ? lookups_.trustedDock(r) : std::nullopt;
      if (!verified) occludedBy(r, *c);
      recheck = std::move(*verified);
      dockChecks_[*pid] = recheck;
    }

    std::vector<Point> probes;
    if (point_) {
      probes = {*point_};
    } else {
      const std::optional<std::vector<Rect>> displays =
          lookups_.displayBounds ? lookups_.displayBounds() : std::nullopt;
      if (!displays) occluded();
      const std::optional<std::vector<Point>> points = dockProbePoints(target_.bounds.intersection(*c), *displays);
      if (!points) occluded();
      probes = *points;
    }

    DockRecord record{*pid, *c, {}, recheck};
    for (const Point q : probes) {
      const std::optional<uint32_t> h = hit(q);
      if (!h || *h == 0) occluded();
      if (*h != target_.id && !acceptedHit(*h, q, rows, j, t, *pid)) occludedByHit(*h, rows, t);
      record.hits.emplace_back(q, *h);
    }
    docks_[*id] = std::move(record);
  }

  bool acceptedHit(uint32_t h, Point q, const WindowList& rows, size_t j, size_t t, int32_t dockPid) const {
    const std::vector<size_t> found = matchingIndices(h, rows);
    if (found.size() != 1 || found[0] >= t) return false;
    const size_t i = found[0];
    const WindowListRow& row = rows[i];
    const std::optional<int32_t> hp = ownerPid(row);
    const std::optional<int32_t> hl = layer(row);
    const bool sameApp = wholeWindow() && hp == target_.pid && hl && *hl < screenSaver_;
    const bool behindDock = i > j && hl == 0 && hp.has_value();
    if (!sameApp && !behindDock) return false;
    if (!hp || *hp < 1 || *hp == dockPid) return false;
    if (!hasPositiveAlpha(row)) return false;
    const std::optional<Rect> hitBounds = bounds(row);
    return hitBounds && hitBounds->contains(q);
  }

  void secondPass() {
    const std::optional<WindowList> refreshed = lookups_.refreshRows ? lookups_.refreshRows() : std::nullopt;
    if (!refreshed) occluded();
    const WindowList& fresh = *refreshed;
    const std::optional<size_t> t2 = targetIndex(fresh);
    if (!t2) occluded();

    for (const auto& [w, e] : docks_) {
      const std::vector<size_t> listed = matchingIndices(w, fresh);
      std::optional<size_t> d;
      if (!listed.empty()) {
        if (listed.size() != 1) occluded();
        const WindowListRow& row = fresh[listed[0]];
        if (ownerPid(row) != e.pid || layer(row) != dock_ || bounds(row) != e.bounds || !e.recheck()) occluded();
        d = listed[0];
      }
      for (const auto& [q, h] : e.hits) {
        if (h == target_.id) continue;
        const std::vector<size_t> found = matchingIndices(h, fresh);
        if (found.empty() || (found.size() == 1 && found[0] >= *t2)) {
          if (!d) continue;
          occluded();
        }
        if (found.size() > 1) occluded();
        const size_t i = found[0];
        const WindowListRow& row = fresh[i];
        const std::optional<int32_t> hp = ownerPid(row);
        const std::optional<int32_t> hl = layer(row);
        const bool sameApp = wholeWindow() && hp == target_.pid && hl && *hl < screenSaver_;
        if (d && *d >= i && !sameApp) occluded();
        if (!sameApp && hl != 0) occluded();
        if (!hp || *hp < 1 || *hp == e.pid) occluded();
        if (!hasPositiveAlpha(row)) occluded();
        const std::optional<Rect> hitBounds = bounds(row);
        if (!hitBounds || !hitBounds->contains(q)) occluded();
      }
    }

    const std::set<int32_t> small = smallShields(fresh);
    for (size_t j = 0; j < *t2; ++j) {
      const WindowListRow& r = fresh[j];
      const std::optional<Rect> b = bounds(r);
      if (!b) occluded();
      if (!covers(*b)) continue;
      const std::optional<Rect> c = coveringPart(r, *b);
      if (!c) continue;
      const std::optional<uint32_t> id = number(r);
      if (id && docks_.contains(*id)) continue;
      if (allowsOverlap(r, small)) continue;
      const auto overlay = id ? overlays_.find(*id) : overlays_.end();
      if (overlay != overlays_.end() && overlay->second.pid == ownerPid(r) && overlay->second.layer == layer(r) &&
          overlay->second.bounds == *c && heldOnce(id, fresh) && lookups_.trustedOverlay &&
          lookups_.trustedOverlay(r)) {
        continue;
      }
      occludedBy(r, *c);
    }
  }

  const windows::WindowRow& target_;
  std::optional<Point> point_;
  const StackLookups& lookups_;
  const StackEnvironment& environment_;
  int32_t screenSaver_ = 0;
  int32_t dock_ = 0;
  int32_t cursor_ = 0;
  int32_t shielding_ = 0;
  std::map<uint32_t, DockRecord> docks_;
  std::map<int32_t, std::function<bool()>> dockChecks_;
  std::map<uint32_t, OverlayRecord> overlays_;
};

}  // namespace

link::Failure occludingWindow(const WindowListRow& row, const Rect& rect,
                              const platform::RunningApplications& applications) {
  return link::Failure("window_occluded", link::windowOccluder(row, rect, applications));
}

void verifyStack(const WindowList& rows, const windows::WindowRow& target, std::optional<Point> point,
                 const StackLookups& lookups, const StackEnvironment& environment) {
  StackCheck(target, point, lookups, environment).run(rows);
}

std::optional<std::vector<Point>> dockProbePoints(const Rect& overlap, const std::vector<Rect>& displays) {
  for (const Rect& display : displays) {
    if (!windows::validBounds(display)) return std::nullopt;
  }
  std::vector<Point> points;
  for (const Rect& display : displays) {
    const Rect m = overlap.intersection(display);
    if (m.isNull() || m.isEmpty()) continue;
    const Point middle{m.midX(), m.midY()};
    if (!m.contains(middle)) return std::nullopt;
    points.push_back(middle);
    std::vector<Point> edges;
    if (m.width > 4) {
      const double inset = std::min(0.25 * m.width, 2.0);
      edges.push_back({m.minX() + inset, m.midY()});
      edges.push_back({m.maxX() - inset, m.midY()});
    }
    if (m.height > 4) {
      const double inset = std::min(0.25 * m.height, 2.0);
      edges.push_back({m.midX(), m.minY() + inset});
      edges.push_back({m.midX(), m.maxY() - inset});
    }
    for (const Point edge : edges) {
      if (!m.contains(edge)) return std::nullopt;
      points.push_back(edge);
    }
  }
  if (points.empty()) return std::nullopt;
  return points;
}

std::optional<std::vector<Rect>> activeDisplayBounds(const platform::Displays& displays) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::optional<uint32_t> count = displays.activeDisplayCount();
    if (!count || *count == 0 || *count == UINT32_MAX) return std::nullopt;
    const std::optional<std::vector<platform::DisplayID>> list = displays.activeDisplayList(*count + 1);
    if (!list || list->empty()) return std::nullopt;
    if (list->size() > *count) continue;  // a display came meanwhile: count again
    std::vector<Rect> result;
    for (const platform::DisplayID display : *list) {
      const Rect rect = displays.displayBounds(display);
      if (!windows::validBounds(rect)) return std::nullopt;
      result.push_back(rect);
    }
    return result;
  }
  return std::nullopt;
}

}  // namespace velm::input
