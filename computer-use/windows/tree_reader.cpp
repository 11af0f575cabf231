#include "computer-use/windows/tree_reader.hpp"

#include <cmath>
#include <memory_resource>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "computer-use/common/failure.hpp"
#include "computer-use/windows/accessibility_helpers.hpp"
#include "computer-use/windows/accessibility_surfaces.hpp"
#include "computer-use/windows/element_attributes.hpp"
#include "computer-use/windows/tree_text.hpp"
#include "platform/json.hpp"
#include "platform/utf8.hpp"

namespace velm::windows {

using platform::AXElement;

namespace {

constexpr int depthLimit = 12;
constexpr size_t childLimit = 96;
constexpr float nodeTimeout = 0.04f;

class Walk {
 public:
  Walk(const TreeReadServices& services, const AccessibilitySurfaces& surfaces,
       ElementNumbers& numbers, const NumberedTable<AXElement>& oldRefs, bool wholeWindow,
       int64_t treeLimit, double base)
      : services_(services),
        surfaces_(surfaces),
        numbers_(numbers),
        wholeWindow_(wholeWindow),
        treeLimit_(treeLimit),
        base_(base),
        oldNumbers_(&arena_),
        numbered_(&arena_),
        deferred_(surfaces.popups()),
        deferredSet_(deferred_.begin(), deferred_.end(), 0, std::hash<AXElement>(),
                     std::equal_to<AXElement>(), &arena_),
        sectionDeadline_(base + 0.8) {
    oldNumbers_.reserve(oldRefs.size());
    numbered_.reserve(childLimit);
    walk_.refs.reserve(childLimit);
    walk_.listed.reserve(childLimit);
    for (const auto& [number, element] : oldRefs) oldNumbers_.emplace(element, number);
  }

  TreeWalk run(const AXElement& root) {
    if (wholeWindow_) section("window", 56, 0.4);
    visit(root, 0);
    if (walk_.refs.empty()) {
      throw link::Failure(wholeWindow_ ? "window_unavailable" : "element_unavailable");
    }
    if (wholeWindow_) {
      section("menuBar", 80, 0.6);
      if (surfaces_.menuBar()) visit(*surfaces_.menuBar(), 0);
      section("popups", 96, 0.8);
      popupPhase_ = true;
      const std::vector<AXElement> popups = deferred_;
      for (const AXElement& popup : popups) visit(popup, 0);
    }
    return std::move(walk_);
  }

 private:
  void section(const char* name, size_t cap, double after) {
    if (!walk_.tree.empty()) walk_.tree.push_back('\n');
    walk_.tree += name;
    cap_ = cap;
    sectionDeadline_ = base_ + after;
  }

  double now() const { return platform::seconds(services_.clock.now()); }

  void visit(const AXElement& element, int depth) {
    services_.live();
    if (depth > depthLimit || walk_.refs.size() >= cap_ || now() >= sectionDeadline_) {
      walk_.truncated = true;
      return;
    }
    std::vector<AXElement> children;
    if (services_.whileCurrent) {
      // One pointer of capture fits the function's own storage: no allocation per element.
      struct Step {
        Walk& walk;
        const AXElement& element;
        int depth;
        std::vector<AXElement>& children;
      } step{*this, element, depth, children};
      services_.whileCurrent([&step] { step.children = step.walk.readNode(step.element, step.depth); });
    } else {
      children = readNode(element, depth);
    }
    const size_t count = std::min(children.size(), childLimit);
    for (size_t i = 0; i < count; ++i) visit(children[i], depth + 1);
  }

  std::vector<AXElement> readNode(const AXElement& element, int depth) {
    const platform::Accessibility& ax = services_.ax;
    (void)platform::Accessibility::setMessagingTimeout(element, nodeTimeout);
    if (!surfaces_.contains(element)) return {};
    if (numbered_.count(element) != 0) return {};
    const std::optional<std::string> role = text(ax, element, "AXRole");
    if (!role || !isUsableRole(*role)) return {};
    if (wholeWindow_ && !popupPhase_ && depth >= 1 &&
        (deferredSet_.count(element) != 0 || AccessibilitySurfaces::isPopup(role))) {
      if (deferredSet_.insert(element).second) deferred_.push_back(element);
      return {};
    }

    int64_t number = 0;
    if (const auto old = oldNumbers_.find(element); old != oldNumbers_.end()) {
      number = old->second;
    } else {
      number = numbers_.allocate();
    }

    TreeLineFields fields;
    fields.actions = nativeActions(ax, element);
    fields.settable = canSetValue(ax, element, *role);
    fields.title = text(ax, element, "AXTitle");
    fields.description = text(ax, element, "AXDescription");
    bool valueCut = false;
    if (!hidesValue(element, *role)) {
      const platform::AXResult<platform::AXValue> read = ax.copyAttributeValue(element, "AXValue");
      if (read.succeeded()) valueCut = addValue(fields, *read.value, depth == 0 && !wholeWindow_);
    }

    // Written in place, and taken back when it does not fit.
    std::string& tree = walk_.tree;
    const size_t mark = tree.size();
    if (!tree.empty()) tree.push_back('\n');
    const size_t start = tree.size();
    try {
      appendTreeLine(tree, number, *role, fields, depth);
    } catch (...) {
      tree.resize(mark);
      throw;
    }
    const auto cost = static_cast<int64_t>(treeLineCost(std::string_view(tree).substr(start)));
    if (used_ + cost > treeLimit_) {
      tree.resize(mark);
      walk_.truncated = true;
      return {};
    }
    used_ += cost;
    if (valueCut) walk_.truncated = true;
    walk_.refs.emplace(number, element);
    walk_.listed.emplace(number, std::move(fields.actions));
    numbered_.insert(element);

    std::vector<AXElement> children =
        elements(ax, element, "AXChildren", childLimit + 1).value_or(std::vector<AXElement>{});
    if (children.size() > childLimit) walk_.truncated = true;
    return children;
  }

  // A secure text field never shows its value; nor does a text element whose subrole could
  // not be read, as it may be one.
  bool hidesValue(const AXElement& element, const std::string& role) const {
    const platform::AXResult<platform::AXValue> subrole =
        services_.ax.copyAttributeValue(element, "AXSubrole");
    if (subrole.succeeded()) {
      const std::string* name = subrole.value->string();
      return name != nullptr && *name == "AXSecureTextField";
    }
    if (role != "AXTextField" && role != "AXTextArea") return false;
    return subrole.status != platform::kAXErrorAttributeUnsupported &&
           subrole.status != platform::kAXErrorNoValue;
  }

  // Adds "value" (and "valueTruncated") for a string or a finite number; returns whether a
  // string was cut.
  static bool addValue(TreeLineFields& fields, const platform::AXValue& value, bool expanded) {
    if (const std::string* string = value.string()) {
      if (!platform::isValidUtf8(*string)) return false;
      auto [kept, cut] = observedTextValue(*string, expanded);
      fields.value = std::move(kept);
      fields.valueTruncated = cut;
      return cut;
    }
    if (const std::optional<bool> flag = value.boolean()) {
      fields.value = *flag;
    } else if (const std::optional<int64_t> integer = value.integer()) {
      fields.value = *integer;
    } else if (const std::optional<double> real = value.real(); real && std::isfinite(*real)) {
      fields.value = *real;
    }
    return false;
  }

  const TreeReadServices& services_;
  const AccessibilitySurfaces& surfaces_;
  ElementNumbers& numbers_;
  const bool wholeWindow_;
  const int64_t treeLimit_;
  const double base_;
  // The read's own sets live as long as the read: one arena, released at once.
  std::pmr::monotonic_buffer_resource arena_{16384};
  std::pmr::unordered_map<AXElement, int64_t> oldNumbers_;
  std::pmr::unordered_set<AXElement> numbered_;
  std::vector<AXElement> deferred_;
  std::pmr::unordered_set<AXElement> deferredSet_;
  size_t cap_ = 96;
  double sectionDeadline_;
  bool popupPhase_ = false;
  int64_t used_ = 0;
  TreeWalk walk_;
};

}  // namespace

TreeWalk walkTree(const TreeReadServices& services, int32_t pid, const AXElement& root,
                  ElementNumbers& numbers, const WindowElements& table,
                  std::optional<int64_t> element, int64_t treeLimit) {
  const auto run = [&](const std::function<void()>& body) {
    if (services.whileCurrent) {
      services.whileCurrent(body);
    } else {
      body();
    }
  };
  const double start = platform::seconds(services.clock.now());
  std::optional<AccessibilitySurfaces> surfaces;
  run([&] {
    surfaces.emplace(accessibilitySurfaces(services.ax, services.clock, pid, root, std::nullopt,
                                           services.requestDeadline));
  });
  if (!(platform::seconds(services.clock.now()) < services.requestDeadline)) {
    throw link::Failure(services.timeoutCode);
  }
  const double base = platform::seconds(services.clock.now());
  static const NumberedTable<AXElement> none;
  const NumberedTable<AXElement>& oldRefs = start < table.expires ? table.refs : none;

  AXElement walkRoot = root;
  if (element) {
    run([&] {
      walkRoot = observedElement(*element, oldRefs, table.expires, start,
                                 [&](const AXElement& e) { return surfaces->contains(e); });
    });
  }
  Walk walk(services, *surfaces, numbers, oldRefs, !element.has_value(), treeLimit, base);
  return walk.run(walkRoot);
}

void storeTree(WindowElements& table, TreeWalk&& walk, double now) {
  table.refs = std::move(walk.refs);
  table.listed = std::move(walk.listed);
  table.expires = now + WindowElements::lifetimeSeconds;
}

}  // namespace velm::windows
