#include "platform/linux/linux_accessibility.hpp"

#include <algorithm>
#include <cstdint>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <X11/Xlib.h>

#include "platform/linux/atspi_bus.hpp"
#include "platform/linux/atspi_vocabulary.hpp"
#include "platform/linux/x11_display.hpp"
#include "platform/linux/x11_windows.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::platform {
namespace {

using atspi::ObjectRef;
using atspi::Reply;
using atspi::States;
using Clock = std::chrono::steady_clock;

constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
constexpr const char* componentInterface = "org.a11y.atspi.Component";
constexpr const char* actionInterface = "org.a11y.atspi.Action";
constexpr const char* textInterface = "org.a11y.atspi.Text";
constexpr const char* editableTextInterface = "org.a11y.atspi.EditableText";
constexpr const char* valueInterface = "org.a11y.atspi.Value";
constexpr const char* collectionInterface = "org.a11y.atspi.Collection";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";

// libatspi's own method-call time-out, for elements without one of their own.
constexpr int defaultTimeoutMs = 800;
// How long an application's last answer vouches for the events it sent before it.
constexpr auto currentFor = std::chrono::milliseconds(50);
// Text beyond this many characters is never shown (an element read keeps 16384 bytes).
constexpr int32_t textLimit = 16385;
// Objects read in bulk at once: with up to four requests each in flight, well inside the
// short time-outs the readers set.
constexpr size_t bulkChunk = 16;
// Children whose states are read at once to find the showing ones: one request each.
constexpr size_t stateChunk = 64;
// Showing children asked of a collection at least: readers ask for 64 to 97, and one
// answer serves them all.
constexpr size_t collectedAtLeast = 128;
// A cache this large is dropped whole rather than grown further.
constexpr size_t nodeLimit = 200000;

std::string keyOf(const ObjectRef& object) { return object.bus + '\n' + object.path; }

// Whether the X keyboard focus lies in a window of the process: keys go to the focus window
// (to the window under the pointer while the focus follows it or rests on the root),
// whatever the toolkit says of its own windows. GTK counts a window active while it has the
// focus of any keyboard, the one paired with the service's own pointer too, so two
// applications can both say so. Absent when no display answers.
std::optional<bool> keyboardFocusIn(int32_t pid) {
  return x11::sharedDisplay().with([pid](const x11::Connection& connection) {
    Display* display = connection.display();
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None) return false;
    if (focus == PointerRoot || focus == connection.root()) {
      Window root = None;
      Window child = None;
      int rootX = 0, rootY = 0, windowX = 0, windowY = 0;
      unsigned mask = 0;
      if (XQueryPointer(display, connection.root(), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask) != True ||
          child == None) {
        return false;
      }
      focus = child;
    }
    return x11::ownerPid(connection, focus) == std::optional<int32_t>(pid);
  });
}

int timeoutOf(const AXElement& element) {
  const float seconds = element.messagingTimeout();
  if (!(seconds > 0)) return defaultTimeoutMs;
  const double ms = std::ceil(static_cast<double>(seconds) * 1000.0);
  return ms >= 2147483647.0 ? std::numeric_limits<int>::max() : std::max(1, static_cast<int>(ms));
}

class AtspiReference final : public AXElementReference {
 public:
  AtspiReference(int32_t pid, std::optional<ObjectRef> object, bool application)
      : pid_(pid), object_(std::move(object)), application_(application) {}

  bool sameElement(const AXElementReference& other) const override {
    const auto* that = dynamic_cast<const AtspiReference*>(&other);
    if (that == nullptr) return false;
    if (isRoot() && that->isRoot()) return pid_ == that->pid_;
    const auto a = object();
    const auto b = that->object();
    return a && b && *a == *b;
  }
  size_t elementHash() const override {
    // An application's root hashes by its pid, so a root reached through the tree and one
    // made from the pid (perhaps before the application reached the bus) hash alike.
    if (isRoot()) return std::hash<int32_t>{}(pid_) ^ 0x5bd1e995u;
    const auto o = object();
    return o ? std::hash<std::string>{}(keyOf(*o)) : 0;
  }

  int32_t pid() const { return pid_; }
  bool application() const { return application_; }
  std::optional<ObjectRef> object() const {
    MutexLock lock(mutex_);
    return object_;
  }
  void resolve(const ObjectRef& object) {
    MutexLock lock(mutex_);
    object_ = object;
  }

 private:
  bool isRoot() const {
    if (application_) return true;
    const auto o = object();
    return o && o->path == atspi::rootPath;
  }

  const int32_t pid_;
  mutable Mutex mutex_;
  std::optional<ObjectRef> object_ GUARDED_BY(mutex_);
  const bool application_;
};

struct ValueRange {
  double current = 0;
  double minimum = 0;
  double maximum = 0;
  double step = 0;
};

// What is kept of one object; every field is read when first asked and dropped by the
// events that change it.
struct Node {
  std::optional<AtspiRole> role;
  std::optional<States> states;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> accessibleId;
  std::optional<std::optional<ObjectRef>> parent;
  std::optional<int32_t> childCount;
  std::optional<std::vector<ObjectRef>> children;
  // The first showing children, as the toolkit's collection found them: all of them when
  // fewer than `shownLimit`.
  std::optional<std::vector<ObjectRef>> shown;
  size_t shownLimit = 0;
  // Where the object and its window were when `shown` was read, and when that was last
  // found unchanged.
  std::vector<int32_t> shownAt;
  Clock::time_point shownCheckedAt{};
  // The object whose children list holds this one: its siblings are read with it.
  std::optional<ObjectRef> listedBy;
  std::optional<std::vector<std::string>> interfaces;
  std::optional<std::vector<std::string>> actions;
  std::optional<std::string> text;
  std::optional<ValueRange> value;
  bool vanished = false;

  bool has(std::string_view interface) const {
    return interfaces && std::find(interfaces->begin(), interfaces->end(), interface) != interfaces->end();
  }
};

struct AppState {
  int32_t pid = 0;
  Clock::time_point lastAnswer{};
  // The element that last reported gaining the focus, as its events tell.
  std::optional<ObjectRef> focused;
  // Whether `focused` is known: a search found it (or found none) and the focus events
  // have kept it since.
  bool focusKnown = false;
};

template <class T>
AXResult<T> failed(AXError status) {
  return {status, std::nullopt};
}

std::optional<std::string> nonEmpty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::string_view stringIn(GVariant* dict, const char* key) {
  const gchar* text = nullptr;
  if (dict != nullptr && g_variant_lookup(dict, key, "&s", &text) && text != nullptr) return text;
  return {};
}

std::optional<double> doubleIn(GVariant* dict, const char* key) {
  double number = 0;
  if (dict != nullptr && g_variant_lookup(dict, key, "d", &number) && std::isfinite(number)) {
    return number;
  }
  return std::nullopt;
}

}  // namespace

class LinuxAccessibility::Session {
 public:
  Session() : bus_(atspi::Bus::connect()) {
    if (!bus_) return;
    bus_->onEvent([this](const atspi::ObjectEvent& event) NO_THREAD_SAFETY_ANALYSIS {
      applyEvent(event);
    });
    bus_->onVanished([this](const std::string& name) NO_THREAD_SAFETY_ANALYSIS {
      dropApplication(name);
    });
  }

  Mutex mutex;

  bool available() const { return bus_ != nullptr; }

  // The element's object, resolving an application element on the bus when needed.
  AXResult<ObjectRef> objectOf(const AXElement& element) REQUIRES(mutex) {
    auto* reference = dynamic_cast<AtspiReference*>(element.reference());
    if (reference == nullptr) return failed<ObjectRef>(kAXErrorIllegalArgument);
    if (!bus_) return failed<ObjectRef>(kAXErrorAPIDisabled);
    bus_->pump();
    // Nodes are dropped only here, before any request holds one.
    for (const std::string& gone : goneBuses_) {
      const std::string prefix = gone + '\n';
      for (auto it = nodes_.begin(); it != nodes_.end();) {
        it = it->first.starts_with(prefix) ? nodes_.erase(it) : std::next(it);
      }
    }
    goneBuses_.clear();
    if (nodes_.size() >= nodeLimit) nodes_.clear();
    if (auto object = reference->object()) {
      if (!apps_.contains(object->bus)) {
        // Its application left the bus: an application element may find it again under a
        // new name, any other element is gone with it.
        if (!reference->application()) return failed<ObjectRef>(kAXErrorInvalidUIElement);
      } else {
        return {kAXErrorSuccess, *object};
      }
    }
    if (!reference->application()) return failed<ObjectRef>(kAXErrorInvalidUIElement);
    const auto found = findApplication(reference->pid(), timeoutOf(element));
    if (!found.succeeded()) return found;
    reference->resolve(*found.value);
    return found;
  }

  AXElement elementOf(const ObjectRef& object) REQUIRES(mutex) {
    auto app = apps_.find(object.bus);
    if (app == apps_.end()) {
      // An object of another application embedded in this one (a plug in a socket).
      if (const auto pid = bus_->pidOf(object.bus, defaultTimeoutMs)) {
        app = apps_.emplace(object.bus, AppState{*pid, {}, std::nullopt}).first;
      }
    }
    const int32_t pid = app != apps_.end() ? app->second.pid : 0;
    return AXElement(std::make_shared<AtspiReference>(pid, object, false));
  }

  AXElement applicationElement(int32_t pid) {
    return AXElement(std::make_shared<AtspiReference>(pid, std::nullopt, true));
  }

  std::optional<int32_t> pidOf(const ObjectRef& object) REQUIRES(mutex) {
    const auto app = apps_.find(object.bus);
    if (app == apps_.end()) return std::nullopt;
    return app->second.pid;
  }

  // Makes sure that what is kept of the application is current: it answered within
  // `currentFor`, or answers a ping now.
  AXError current(const ObjectRef& object, int timeoutMs) REQUIRES(mutex) {
    auto app = apps_.find(object.bus);
    if (app == apps_.end()) return kAXErrorInvalidUIElement;
    if (Clock::now() - app->second.lastAnswer < currentFor) return kAXErrorSuccess;
    const Reply reply = bus_->call({object.bus, "/"}, "org.freedesktop.DBus.Peer", "Ping", nullptr,
                                   timeoutMs);
    if (reply.status != kAXErrorSuccess) return reply.status;
    answered(object.bus);
    bus_->pump();
    return nodeOf(object).vanished ? kAXErrorInvalidUIElement : kAXErrorSuccess;
  }

  // One request about the object; a success counts as the application's answer.
  Reply request(const ObjectRef& object, const char* interface, const char* method,
                GVariant* parameters, int timeoutMs) REQUIRES(mutex) {
    Reply reply = bus_->call(object, interface, method, parameters, timeoutMs);
    if (reply.status == kAXErrorSuccess) {
      answered(object.bus);
      bus_->pump();
    } else if (reply.status == kAXErrorInvalidUIElement) {
      nodeOf(object).vanished = true;
    }
    return reply;
  }

  Node& nodeOf(const ObjectRef& object) REQUIRES(mutex) { return nodes_[keyOf(object)]; }

  // The kept node, current and with the fields that `fill` needs read.
  AXError ensure(const ObjectRef& object, int timeoutMs, bool role, bool states,
                 bool properties, bool interfaces) REQUIRES(mutex) {
    if (const AXError status = current(object, timeoutMs); status != kAXErrorSuccess) return status;
    if (nodeOf(object).vanished) return kAXErrorInvalidUIElement;
    if (lacks(nodeOf(object), role, states, properties, interfaces)) {
      // Readers go through siblings in order: the ones after this come with it.
      const BulkOutcome outcome = readInBulk(readAheadFrom(object), timeoutMs, true);
      if (outcome.first == kAXErrorCannotComplete) return kAXErrorCannotComplete;
    }
    Node& node = nodeOf(object);
    if (node.vanished) return kAXErrorInvalidUIElement;
    std::vector<atspi::Call> calls;
    std::vector<int> kinds;
    if (role && !node.role) {
      calls.push_back({object, accessibleInterface, "GetRole", nullptr, timeoutMs});
      kinds.push_back(0);
    }
    if (states && !node.states) {
      calls.push_back({object, accessibleInterface, "GetState", nullptr, timeoutMs});
      kinds.push_back(1);
    }
    if (properties && (!node.name || !node.parent)) {
      calls.push_back({object, propertiesInterface, "GetAll",
                       g_variant_new("(s)", accessibleInterface), timeoutMs});
      kinds.push_back(2);
    }
    if (interfaces && !node.interfaces) {
      calls.push_back({object, accessibleInterface, "GetInterfaces", nullptr, timeoutMs});
      kinds.push_back(3);
    }
    if (calls.empty()) return kAXErrorSuccess;
    std::vector<Reply> replies = calls.size() == 1
                                     ? std::vector<Reply>{}
                                     : bus_->batch(std::move(calls));
    if (replies.empty()) {
      atspi::Call& only = calls.front();
      replies.push_back(bus_->call(only.object, only.interface, only.method, only.parameters,
                                   only.timeoutMs));
    }
    // Events sent before the replies change what was kept, not what was just read.
    bus_->pump();
    AXError status = kAXErrorSuccess;
    for (size_t i = 0; i < replies.size(); ++i) {
      if (replies[i].status != kAXErrorSuccess) {
        if (status == kAXErrorSuccess) status = replies[i].status;
        continue;
      }
      store(object, kinds[i], replies[i].value.get());
    }
    if (status == kAXErrorSuccess) {
      answered(object.bus);
    } else if (status == kAXErrorInvalidUIElement) {
      nodeOf(object).vanished = true;
    }
    return status;
  }

  static bool lacks(const Node& node, bool role, bool states, bool properties, bool interfaces) {
    return (role && !node.role) || (states && !node.states) ||
           (properties && (!node.name || !node.parent)) || (interfaces && !node.interfaces);
  }

  // The object, then the next of its siblings that may be shown and are not read yet.
  std::vector<ObjectRef> readAheadFrom(const ObjectRef& object) REQUIRES(mutex) {
    std::vector<ObjectRef> list = {object};
    const std::optional<ObjectRef> parent = nodeOf(object).listedBy;
    if (!parent) return list;
    const auto found = nodes_.find(keyOf(*parent));
    if (found == nodes_.end()) return list;
    const Node& holder = found->second;
    if (!holder.shown && !holder.children) return list;
    const std::vector<ObjectRef> siblings = holder.shown ? *holder.shown : *holder.children;
    auto at = std::find(siblings.begin(), siblings.end(), object);
    if (at == siblings.end()) return list;
    for (++at; at != siblings.end() && list.size() < bulkChunk; ++at) {
      const Node& sibling = nodeOf(*at);
      if (sibling.vanished || (sibling.states && !sibling.states->has(ATSPI_STATE_SHOWING))) continue;
      if (!lacks(sibling, true, true, true, true)) continue;
      list.push_back(*at);
    }
    return list;
  }

  // Stores one reply of the kind ensure() asks (0 role, 1 states, 2 properties,
  // 3 interfaces, 4 children, 5 actions).
  void store(const ObjectRef& object, int kind, GVariant* value) REQUIRES(mutex) {
    Node& node = nodeOf(object);
    switch (kind) {
      case 0:
        if (g_variant_is_of_type(value, G_VARIANT_TYPE("(u)"))) {
          guint32 role = 0;
          g_variant_get(value, "(u)", &role);
          node.role = static_cast<AtspiRole>(role);
        }
        break;
      case 1:
        if (g_variant_is_of_type(value, G_VARIANT_TYPE("(au)"))) {
          GVariant* words = g_variant_get_child_value(value, 0);
          gsize count = 0;
          const auto* data = static_cast<const guint32*>(
              g_variant_get_fixed_array(words, &count, sizeof(guint32)));
          States states;
          for (gsize i = 0; i < count && i < 2; ++i) states.bits |= uint64_t{data[i]} << (32 * i);
          node.states = states;
          g_variant_unref(words);
        }
        break;
      case 2:
        if (g_variant_is_of_type(value, G_VARIANT_TYPE("(a{sv})"))) {
          GVariant* dict = g_variant_get_child_value(value, 0);
          node.name = std::string(stringIn(dict, "Name"));
          node.description = std::string(stringIn(dict, "Description"));
          node.accessibleId = std::string(stringIn(dict, "AccessibleId"));
          if (GVariant* parent = g_variant_lookup_value(dict, "Parent", G_VARIANT_TYPE("(so)"))) {
            node.parent = atspi::referenceOf(parent);
            g_variant_unref(parent);
          } else {
            node.parent = std::optional<ObjectRef>{};
          }
          gint32 count = -1;
          if (g_variant_lookup(dict, "ChildCount", "i", &count) && count >= 0) {
            node.childCount = count;
            // No children to ask for.
            if (count == 0 && !node.children) node.children = std::vector<ObjectRef>{};
          }
          g_variant_unref(dict);
        }
        break;
      case 3:
        if (g_variant_is_of_type(value, G_VARIANT_TYPE("(as)"))) {
          std::vector<std::string> list;
          GVariantIter* iter = nullptr;
          g_variant_get(value, "(as)", &iter);
          const gchar* name = nullptr;
          while (g_variant_iter_next(iter, "&s", &name)) list.emplace_back(name);
          g_variant_iter_free(iter);
          node.interfaces = std::move(list);
        }
        break;
      case 4:
        if (g_variant_is_of_type(value, G_VARIANT_TYPE("(a(so))"))) {
          std::vector<ObjectRef> list;
          GVariantIter* iter = nullptr;
          g_variant_get(value, "(a(so))", &iter);
          const gchar* bus = nullptr;
          const gchar* path = nullptr;
          while (g_variant_iter_next(iter, "(&s&o)", &bus, &path)) {
            if (atspi::nullPath != path) list.push_back({bus, path});
          }
          g_variant_iter_free(iter);
          node.childCount = static_cast<int32_t>(std::min<size_t>(list.size(), INT32_MAX));
          for (const ObjectRef& child : list) nodeOf(child).listedBy = object;
          nodeOf(object).children = std::move(list);
        }
        break;
      case 5:
        if (g_variant_is_of_type(value, G_VARIANT_TYPE("(a(sss))"))) {
          std::vector<std::string> names;
          GVariantIter* iter = nullptr;
          g_variant_get(value, "(a(sss))", &iter);
          const gchar* name = nullptr;
          while (g_variant_iter_next(iter, "(&s&s&s)", &name, nullptr, nullptr)) names.emplace_back(name);
          g_variant_iter_free(iter);
          node.actions = std::move(names);
        }
        break;
      default: break;
    }
  }

  // The object's children as the application lists them.
  AXResult<std::vector<ObjectRef>> rawChildren(const ObjectRef& object, int timeoutMs)
      REQUIRES(mutex) {
    if (const AXError status = current(object, timeoutMs); status != kAXErrorSuccess) {
      return failed<std::vector<ObjectRef>>(status);
    }
    Node& node = nodeOf(object);
    if (node.vanished) return failed<std::vector<ObjectRef>>(kAXErrorInvalidUIElement);
    if (!node.children) {
      Reply reply = request(object, accessibleInterface, "GetChildren", nullptr, timeoutMs);
      if (!reply.ok()) return failed<std::vector<ObjectRef>>(reply.status);
      store(object, 4, reply.value.get());
      if (!nodeOf(object).children) return failed<std::vector<ObjectRef>>(kAXErrorFailure);
    }
    return {kAXErrorSuccess, *nodeOf(object).children};
  }

  // What a bulk read found: whether the application left a request unanswered in time, and
  // the status of the first object's own requests.
  struct BulkOutcome {
    bool timedOut = false;
    AXError first = kAXErrorSuccess;
  };

  // Reads what is kept of several objects at once, all requests in flight together: their
  // states and, when `full`, role, properties and interfaces, then the actions of the ones
  // with actions and the children of the ones with children. A failed request leaves its
  // field unread, for a request of its own later.
  BulkOutcome readInBulk(const std::vector<ObjectRef>& objects, int timeoutMs, bool full)
      REQUIRES(mutex) {
    BulkOutcome outcome;
    for (int wave = 0; wave < (full ? 2 : 1) && !outcome.timedOut; ++wave) {
      std::vector<atspi::Call> calls;
      std::vector<std::pair<size_t, int>> kinds;
      for (size_t i = 0; i < objects.size(); ++i) {
        const ObjectRef& object = objects[i];
        const Node& node = nodeOf(object);
        if (node.vanished) continue;
        auto add = [&](const char* interface, const char* method, GVariant* parameters, int kind) {
          calls.push_back({object, interface, method, parameters, timeoutMs});
          kinds.emplace_back(i, kind);
        };
        if (wave == 0) {
          if (!node.states) add(accessibleInterface, "GetState", nullptr, 1);
          if (!full) continue;
          if (!node.role) add(accessibleInterface, "GetRole", nullptr, 0);
          if (!node.name || !node.parent) {
            add(propertiesInterface, "GetAll", g_variant_new("(s)", accessibleInterface), 2);
          }
          if (!node.interfaces) add(accessibleInterface, "GetInterfaces", nullptr, 3);
        } else {
          if (!node.actions && node.has(actionInterface)) {
            add(actionInterface, "GetActions", nullptr, 5);
          }
          if (!node.children && node.childCount.value_or(0) > 0) {
            add(accessibleInterface, "GetChildren", nullptr, 4);
          }
        }
      }
      if (calls.empty()) continue;
      std::vector<Reply> replies = bus_->batch(std::move(calls));
      // Events sent before the replies change what was kept, not what was just read.
      bus_->pump();
      bool anyAnswer = false;
      for (size_t i = 0; i < replies.size(); ++i) {
        const auto [index, kind] = kinds[i];
        const AXError status = replies[i].status;
        if (replies[i].ok()) {
          store(objects[index], kind, replies[i].value.get());
          anyAnswer = true;
          continue;
        }
        if (status == kAXErrorCannotComplete) outcome.timedOut = true;
        if (index == 0 && outcome.first == kAXErrorSuccess) outcome.first = status;
        // Only an object that is gone fails to say its role or states.
        if (status == kAXErrorInvalidUIElement && kind <= 1) nodeOf(objects[index]).vanished = true;
      }
      if (anyAnswer) answered(objects.front().bus);
    }
    return outcome;
  }

  AXResult<Rect> extents(const ObjectRef& object, int timeoutMs) REQUIRES(mutex) {
    if (const AXError status = ensure(object, timeoutMs, false, false, false, true);
        status != kAXErrorSuccess) {
      return failed<Rect>(status);
    }
    if (!nodeOf(object).has(componentInterface)) return failed<Rect>(kAXErrorAttributeUnsupported);
    Reply reply = request(object, componentInterface, "GetExtents",
                          g_variant_new("(u)", static_cast<guint32>(0)), timeoutMs);
    if (!reply.ok()) return failed<Rect>(reply.status);
    if (!g_variant_is_of_type(reply.value.get(), G_VARIANT_TYPE("((iiii))"))) {
      return failed<Rect>(kAXErrorFailure);
    }
    gint32 x = 0, y = 0, width = 0, height = 0;
    g_variant_get(reply.value.get(), "((iiii))", &x, &y, &width, &height);
    // Toolkits answer INT_MIN for an object that is not on screen.
    if (x == std::numeric_limits<gint32>::min() || y == std::numeric_limits<gint32>::min() ||
        width < 0 || height < 0) {
      return failed<Rect>(kAXErrorNoValue);
    }
    return {kAXErrorSuccess, Rect{static_cast<double>(x), static_cast<double>(y),
                                  static_cast<double>(width), static_cast<double>(height)}};
  }

  AXError ensureActions(const ObjectRef& object, int timeoutMs) REQUIRES(mutex) {
    if (const AXError status = ensure(object, timeoutMs, true, true, false, true);
        status != kAXErrorSuccess) {
      return status;
    }
    Node& node = nodeOf(object);
    if (node.actions) return kAXErrorSuccess;
    if (!node.has(actionInterface)) {
      node.actions = std::vector<std::string>{};
      return kAXErrorSuccess;
    }
    Reply reply = request(object, actionInterface, "GetActions", nullptr, timeoutMs);
    if (!reply.ok()) return reply.status;
    store(object, 5, reply.value.get());
    return nodeOf(object).actions ? kAXErrorSuccess : kAXErrorFailure;
  }

  AXError ensureText(const ObjectRef& object, int timeoutMs) REQUIRES(mutex) {
    Node& node = nodeOf(object);
    if (node.text) return kAXErrorSuccess;
    Reply count = request(object, propertiesInterface, "Get",
                          g_variant_new("(ss)", textInterface, "CharacterCount"), timeoutMs);
    if (!count.ok()) return count.status;
    gint32 characters = 0;
    if (g_variant_is_of_type(count.value.get(), G_VARIANT_TYPE("(v)"))) {
      GVariant* inner = nullptr;
      g_variant_get(count.value.get(), "(v)", &inner);
      if (g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32)) characters = g_variant_get_int32(inner);
      g_variant_unref(inner);
    }
    characters = std::clamp(characters, 0, textLimit);
    Reply text = request(object, textInterface, "GetText", g_variant_new("(ii)", 0, characters),
                         timeoutMs);
    if (!text.ok()) return text.status;
    if (!g_variant_is_of_type(text.value.get(), G_VARIANT_TYPE("(s)"))) return kAXErrorFailure;
    const gchar* content = nullptr;
    g_variant_get(text.value.get(), "(&s)", &content);
    nodeOf(object).text = std::string(content != nullptr ? content : "");
    return kAXErrorSuccess;
  }

  AXError ensureValue(const ObjectRef& object, int timeoutMs) REQUIRES(mutex) {
    Node& node = nodeOf(object);
    if (node.value) return kAXErrorSuccess;
    Reply reply = request(object, propertiesInterface, "GetAll", g_variant_new("(s)", valueInterface),
                          timeoutMs);
    if (!reply.ok()) return reply.status;
    if (!g_variant_is_of_type(reply.value.get(), G_VARIANT_TYPE("(a{sv})"))) return kAXErrorFailure;
    GVariant* dict = g_variant_get_child_value(reply.value.get(), 0);
    const auto current = doubleIn(dict, "CurrentValue");
    const auto minimum = doubleIn(dict, "MinimumValue");
    const auto maximum = doubleIn(dict, "MaximumValue");
    const auto step = doubleIn(dict, "MinimumIncrement");
    g_variant_unref(dict);
    if (!current || !minimum || !maximum) return kAXErrorNoValue;
    nodeOf(object).value = ValueRange{*current, *minimum, *maximum, step.value_or(0)};
    return kAXErrorSuccess;
  }

  // The role in the AX vocabulary, with what it depends on read.
  AXResult<std::string_view> axRole(const ObjectRef& object, int timeoutMs) REQUIRES(mutex) {
    if (const AXError status = ensure(object, timeoutMs, true, true, true, false);
        status != kAXErrorSuccess) {
      return failed<std::string_view>(status);
    }
    const Node& node = nodeOf(object);
    if (!node.role || !node.states) return failed<std::string_view>(kAXErrorFailure);
    atspi::RoleContext context{*node.states, ATSPI_ROLE_INVALID};
    if (*node.role == ATSPI_ROLE_MENU && node.parent && *node.parent) {
      const ObjectRef parent = **node.parent;
      if (ensure(parent, timeoutMs, true, false, false, false) == kAXErrorSuccess) {
        if (const auto role = nodeOf(parent).role) context.parentRole = *role;
      }
    }
    return {kAXErrorSuccess, atspi::axRole(*nodeOf(object).role, context)};
  }

  void answered(const std::string& bus) REQUIRES(mutex) {
    if (auto app = apps_.find(bus); app != apps_.end()) app->second.lastAnswer = Clock::now();
  }

  // Forgets that the application answered, so the next kept value waits for its events.
  void unsettle(const ObjectRef& object) REQUIRES(mutex) {
    if (auto app = apps_.find(object.bus); app != apps_.end()) app->second.lastAnswer = {};
    Node& node = nodeOf(object);
    const bool vanished = node.vanished;
    node = Node{};
    node.vanished = vanished;
  }

  void applyEvent(const atspi::ObjectEvent& event) REQUIRES(mutex) {
    if (event.member == "StateChanged" && event.kind == "focused") {
      if (auto app = apps_.find(event.object.bus); app != apps_.end()) {
        if (event.detail1 != 0) {
          app->second.focused = event.object;
          app->second.focusKnown = true;
        } else if (app->second.focused == event.object) {
          app->second.focused.reset();
        }
      }
    }
    const auto found = nodes_.find(keyOf(event.object));
    const bool showing = event.member == "StateChanged" &&
                         (event.kind == "showing" || event.kind == "visible");
    const bool moved = event.member == "PropertyChange" && event.kind == "accessible-value";
    if (found == nodes_.end()) {
      // A child that was never read (one the collection left out) may now be shown, and a
      // scroll bar that was never read may have moved.
      if (showing || moved) forgetShown(event.object.bus, moved);
      return;
    }
    Node& node = found->second;
    if (event.member == "StateChanged") {
      node.states.reset();
      if (event.kind == "defunct" && event.detail1 != 0) node.vanished = true;
      // Showing and hiding changes which of the parent's children count.
      if (showing) {
        const std::optional<ObjectRef> parent = node.parent.value_or(std::nullopt);
        if (!node.listedBy && !parent) forgetShown(event.object.bus, false);
        for (const std::optional<ObjectRef>& holder : {node.listedBy, parent}) {
          if (!holder) continue;
          if (auto kept = nodes_.find(keyOf(*holder)); kept != nodes_.end()) {
            kept->second.children.reset();
            kept->second.shown.reset();
          }
        }
      }
    } else if (event.member == "PropertyChange") {
      if (event.kind == "accessible-name") {
        node.name.reset();
      } else if (event.kind == "accessible-description") {
        node.description.reset();
      } else if (event.kind == "accessible-role") {
        node.role.reset();
      } else if (event.kind == "accessible-parent") {
        node.parent.reset();
      } else if (event.kind == "accessible-value") {
        node.value.reset();
        node.text.reset();
        // A scroll bar that moved scrolled its content: which elements are showing changed
        // without a showing event (GTK sends none for a scroll), so no kept state of the
        // application is current any more.
        if (!node.role || *node.role == ATSPI_ROLE_SCROLL_BAR) forgetShown(event.object.bus, true);
      } else {
        // A property this cache does not know: forget the object's properties.
        node.name.reset();
        node.description.reset();
        node.value.reset();
      }
    } else if (event.member == "ChildrenChanged") {
      node.children.reset();
      node.childCount.reset();
      node.shown.reset();
    } else if (event.member == "TextChanged") {
      node.text.reset();
    } else {
      node.states.reset();
      node.value.reset();
      node.text.reset();
    }
  }

  // Forgets which children of the application's objects are shown (and, with `states`,
  // every object's states and children lists).
  void forgetShown(const std::string& bus, bool states) REQUIRES(mutex) {
    const std::string prefix = bus + '\n';
    for (auto& [key, node] : nodes_) {
      if (!key.starts_with(prefix)) continue;
      node.shown.reset();
      if (!states) continue;
      node.states.reset();
      node.children.reset();
    }
  }

  void dropApplication(const std::string& bus) REQUIRES(mutex) {
    apps_.erase(bus);
    const std::string prefix = bus + '\n';
    for (auto& [key, node] : nodes_) {
      if (key.starts_with(prefix)) node.vanished = true;
    }
    goneBuses_.push_back(bus);
  }

  AXResult<ObjectRef> findApplication(int32_t pid, int timeoutMs) REQUIRES(mutex) {
    for (const auto& [bus, app] : apps_) {
      if (app.pid == pid) return {kAXErrorSuccess, ObjectRef{bus, std::string(atspi::rootPath)}};
    }
    const auto roots = bus_->applications(timeoutMs);
    if (!roots) return failed<ObjectRef>(kAXErrorCannotComplete);
    std::optional<ObjectRef> match;
    for (const ObjectRef& root : *roots) {
      if (apps_.contains(root.bus)) continue;
      const auto owner = bus_->pidOf(root.bus, timeoutMs);
      if (!owner) continue;
      apps_[root.bus] = AppState{*owner, {}, std::nullopt};
      if (*owner == pid && !match) match = ObjectRef{root.bus, std::string(atspi::rootPath)};
    }
    bus_->pump();
    // A process that is not on the accessibility bus cannot be asked anything.
    if (!match) return failed<ObjectRef>(kAXErrorCannotComplete);
    return {kAXErrorSuccess, *match};
  }

  // The children that are showing, the first `limit` of them: only as many children are
  // read as it takes to find them.
  AXResult<std::vector<ObjectRef>> shownChildren(const ObjectRef& object, int timeoutMs,
                                                 size_t limit = SIZE_MAX) REQUIRES(mutex) {
    // An application's windows are its children whether shown or not; "AXWindows" decides
    // which count.
    if (object.path == atspi::rootPath) {
      auto raw = rawChildren(object, timeoutMs);
      if (raw.succeeded() && raw.value->size() > limit) raw.value->resize(limit);
      return raw;
    }
    if (const AXError status = ensure(object, timeoutMs, true, false, false, true);
        status != kAXErrorSuccess) {
      return failed<std::vector<ObjectRef>>(status);
    }
    if (const Node& node = nodeOf(object);
        node.childCount == 0 || (node.children && node.children->empty())) {
      return {kAXErrorSuccess, std::vector<ObjectRef>{}};
    }
    const auto usable = [limit](const Node& node) {
      return node.shown && (node.shown->size() < node.shownLimit || limit <= node.shownLimit);
    };
    const auto kept = [limit](const Node& node) {
      std::vector<ObjectRef> shown = *node.shown;
      if (shown.size() > limit) shown.resize(limit);
      return AXResult<std::vector<ObjectRef>>{kAXErrorSuccess, std::move(shown)};
    };
    // Toolkits tell of no child's showing state when its container scrolls or its window
    // is resized: the kept list holds while the container and its window stay where they
    // were, as found within the time an answer vouches for.
    if (const Node& node = nodeOf(object);
        usable(node) && Clock::now() - node.shownCheckedAt < currentFor) {
      return kept(node);
    }
    const auto where = placement(object, timeoutMs);
    if (where.status == kAXErrorCannotComplete || where.status == kAXErrorInvalidUIElement) {
      return failed<std::vector<ObjectRef>>(where.status);
    }
    Node& node = nodeOf(object);
    if (usable(node) && where.succeeded() && node.shownAt == *where.value) {
      node.shownCheckedAt = Clock::now();
      return kept(node);
    }
    node.shown.reset();
    // The toolkit's collection finds the showing ones in one request: toolkits list
    // children that are scrolled out of view too, in any order (a grid lists its last
    // child first).
    // A scroll pane's few children are judged by their roles too: its viewport may say it
    // is not showing while what it holds is (atspi::isShown).
    const bool scrollPane = node.role == ATSPI_ROLE_SCROLL_PANE;
    std::optional<AXResult<std::vector<ObjectRef>>> found;
    if (node.has(collectionInterface) && !scrollPane) {
      found = collectShown(object, timeoutMs, limit);
      // A collection that fails otherwise than by not answering is not relied on.
      if (!found->succeeded() && found->status != kAXErrorCannotComplete) found.reset();
    }
    if (!found) found = statesShown(object, timeoutMs, limit, scrollPane);
    if (!found->succeeded() || !where.succeeded()) {
      nodeOf(object).shown.reset();
    } else {
      nodeOf(object).shownAt = *where.value;
      nodeOf(object).shownCheckedAt = Clock::now();
    }
    return *found;
  }

  // The screen frames of the object and of its window, as one key; absent (with its
  // status) when either cannot be read.
  AXResult<std::vector<int32_t>> placement(const ObjectRef& object, int timeoutMs) REQUIRES(mutex) {
    std::vector<ObjectRef> objects = {object};
    if (const auto window = windowOf(object, timeoutMs); window.succeeded() && *window.value != object) {
      objects.push_back(*window.value);
    }
    std::vector<atspi::Call> calls;
    for (const ObjectRef& each : objects) {
      if (ensure(each, timeoutMs, false, false, false, true) != kAXErrorSuccess ||
          !nodeOf(each).has(componentInterface)) {
        return failed<std::vector<int32_t>>(kAXErrorAttributeUnsupported);
      }
      calls.push_back({each, componentInterface, "GetExtents",
                       g_variant_new("(u)", static_cast<guint32>(0)), timeoutMs});
    }
    std::vector<Reply> replies = bus_->batch(std::move(calls));
    bus_->pump();
    std::vector<int32_t> key;
    for (const Reply& reply : replies) {
      if (!reply.ok()) return failed<std::vector<int32_t>>(reply.status);
      if (!g_variant_is_of_type(reply.value.get(), G_VARIANT_TYPE("((iiii))"))) {
        return failed<std::vector<int32_t>>(kAXErrorFailure);
      }
      gint32 x = 0, y = 0, width = 0, height = 0;
      g_variant_get(reply.value.get(), "((iiii))", &x, &y, &width, &height);
      key.insert(key.end(), {x, y, width, height});
    }
    answered(object.bus);
    return {kAXErrorSuccess, std::move(key)};
  }

  // The first `limit` showing children by their states (and, with `roles`, their roles),
  // read afresh and kept.
  AXResult<std::vector<ObjectRef>> statesShown(const ObjectRef& object, int timeoutMs, size_t limit,
                                               bool roles) REQUIRES(mutex) {
    auto raw = rawChildren(object, timeoutMs);
    if (!raw.succeeded()) return raw;
    const std::vector<ObjectRef> all = *raw.value;
    std::vector<ObjectRef> shown;
    size_t start = 0;
    while (start < all.size() && shown.size() < limit) {
      // Only the states tell which are shown: as many as may still be needed, in one go.
      const size_t wanted = std::clamp<size_t>(limit - shown.size(), 8, stateChunk);
      const size_t end = std::min(all.size(), start + wanted);
      const std::vector<ObjectRef> chunk(all.begin() + static_cast<std::ptrdiff_t>(start),
                                         all.begin() + static_cast<std::ptrdiff_t>(end));
      for (const ObjectRef& child : chunk) nodeOf(child).states.reset();
      // An application that does not answer in time does not list its children.
      if (readInBulk(chunk, timeoutMs, roles).timedOut) {
        return failed<std::vector<ObjectRef>>(kAXErrorCannotComplete);
      }
      for (size_t i = start; i < end && shown.size() < limit; ++i) {
        const Node& node = nodeOf(all[i]);
        // A child that is gone, or whose states could not be read, is left out.
        if (node.vanished || !node.states) continue;
        const bool showing = roles ? atspi::isShown(node.role.value_or(ATSPI_ROLE_INVALID), *node.states)
                                   : node.states->has(ATSPI_STATE_SHOWING);
        if (showing) shown.push_back(all[i]);
      }
      start = end;
    }
    Node& node = nodeOf(object);
    node.shown = shown;
    node.shownLimit = start >= all.size() ? SIZE_MAX : limit;
    return {kAXErrorSuccess, std::move(shown)};
  }

  // The first `limit` showing children, asked of the toolkit's collection and kept.
  AXResult<std::vector<ObjectRef>> collectShown(const ObjectRef& object, int timeoutMs,
                                                size_t limit) REQUIRES(mutex) {
    const size_t asked = std::max(limit, collectedAtLeast);
    const int32_t count = asked >= static_cast<size_t>(INT32_MAX) ? 0 : static_cast<int32_t>(asked);
    auto found = matches(object, States::of({ATSPI_STATE_SHOWING}), count, false, timeoutMs);
    if (!found.succeeded()) return found;
    for (const ObjectRef& child : *found.value) nodeOf(child).listedBy = object;
    Node& node = nodeOf(object);
    node.shown = *found.value;
    node.shownLimit = count == 0 ? SIZE_MAX : asked;
    if (found.value->size() > limit) found.value->resize(limit);
    return found;
  }

  // The objects below `object` that have all of `states`, in the tree's order: at most
  // `count` of them (0: all), among its children or, with `traverse`, all its descendants.
  AXResult<std::vector<ObjectRef>> matches(const ObjectRef& object, States states, int32_t count,
                                           bool traverse, int timeoutMs) REQUIRES(mutex) {
    GVariantBuilder stateWords;
    g_variant_builder_init(&stateWords, G_VARIANT_TYPE("ai"));
    g_variant_builder_add(&stateWords, "i", static_cast<gint32>(states.bits & 0xffffffffu));
    g_variant_builder_add(&stateWords, "i", static_cast<gint32>(states.bits >> 32));
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    GVariantBuilder roles;
    g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
    GVariantBuilder interfaces;
    g_variant_builder_init(&interfaces, G_VARIANT_TYPE("as"));
    // Match an element that has all the states asked and all of the (no) attributes,
    // roles and interfaces (match type 1, "all"), in the tree's order (sort order 1,
    // "canonical").
    GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &stateWords, 1, &attributes, 1, &roles, 1,
                                   &interfaces, 1, FALSE);
    // Not request(): a collection that fails says nothing of whether the object is gone.
    Reply reply = bus_->call(object, collectionInterface, "GetMatches",
                             g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, 1u, count,
                                           traverse ? TRUE : FALSE),
                             timeoutMs);
    if (!reply.ok()) return failed<std::vector<ObjectRef>>(reply.status);
    answered(object.bus);
    bus_->pump();
    if (!g_variant_is_of_type(reply.value.get(), G_VARIANT_TYPE("(a(so))"))) {
      return failed<std::vector<ObjectRef>>(kAXErrorFailure);
    }
    std::vector<ObjectRef> list;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.value.get(), "(a(so))", &iter);
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(iter, "(&s&o)", &bus, &path)) {
      if (atspi::nullPath != path) list.push_back({bus, path});
    }
    g_variant_iter_free(iter);
    return {kAXErrorSuccess, std::move(list)};
  }

  // The application's windows: its children with a window role, showing.
  AXResult<std::vector<ObjectRef>> windows(const ObjectRef& application, int timeoutMs)
      REQUIRES(mutex) {
    auto children = rawChildren(ObjectRef{application.bus, std::string(atspi::rootPath)}, timeoutMs);
    if (!children.succeeded()) return children;
    for (size_t start = 0; start < children.value->size(); start += bulkChunk) {
      const auto from = children.value->begin() + static_cast<std::ptrdiff_t>(start);
      const auto to = children.value->begin() +
                      static_cast<std::ptrdiff_t>(std::min(children.value->size(), start + bulkChunk));
      if (readInBulk(std::vector<ObjectRef>(from, to), timeoutMs, true).timedOut) {
        return failed<std::vector<ObjectRef>>(kAXErrorCannotComplete);
      }
    }
    std::vector<ObjectRef> result;
    for (const ObjectRef& child : *children.value) {
      if (ensure(child, timeoutMs, true, true, false, false) != kAXErrorSuccess) continue;
      const Node& node = nodeOf(child);
      if (node.role && atspi::isWindowRole(*node.role) && node.states &&
          node.states->has(ATSPI_STATE_SHOWING)) {
        result.push_back(child);
      }
    }
    return {kAXErrorSuccess, std::move(result)};
  }

  // The first window of the application with the state, absent when none has it.
  AXResult<ObjectRef> windowWith(const ObjectRef& application, AtspiStateType state, int timeoutMs)
      REQUIRES(mutex) {
    auto list = windows(application, timeoutMs);
    if (!list.succeeded()) return failed<ObjectRef>(list.status);
    for (const ObjectRef& window : *list.value) {
      if (nodeOf(window).states.value_or(States{}).has(state)) return {kAXErrorSuccess, window};
    }
    return failed<ObjectRef>(kAXErrorNoValue);
  }

  // Whether the keyboard reaches the application: false only when a display says its focus
  // is elsewhere.
  bool holdsKeyboardFocus(const ObjectRef& application) REQUIRES(mutex) {
    const auto app = apps_.find(application.bus);
    if (app == apps_.end()) return true;
    return keyboardFocusIn(app->second.pid).value_or(true);
  }

  // The application's active window. GTK gives the focus to a popup window of its own
  // while a control's menu is open (a combo box's list), and the menu in it says it belongs
  // to that control: the active window is then the one that holds the control, `popup` the
  // popup window and `opener` the control.
  struct ActiveWindow {
    ObjectRef window;
    std::optional<ObjectRef> popup;
    std::optional<ObjectRef> opener;
  };
  AXResult<ActiveWindow> activeWindow(const ObjectRef& application, int timeoutMs) REQUIRES(mutex) {
    auto window = windowWith(application, ATSPI_STATE_ACTIVE, timeoutMs);
    if (!window.succeeded()) return failed<ActiveWindow>(window.status);
    const ObjectRef active = *window.value;
    const ActiveWindow plain{active, std::nullopt, std::nullopt};
    if (nodeOf(active).role != ATSPI_ROLE_WINDOW) return {kAXErrorSuccess, plain};
    auto content = shownChildren(active, timeoutMs, 8);
    if (!content.succeeded()) return {kAXErrorSuccess, plain};
    for (const ObjectRef& child : *content.value) {
      if (ensure(child, timeoutMs, false, false, true, false) != kAXErrorSuccess) continue;
      const std::optional<std::optional<ObjectRef>> parent = nodeOf(child).parent;
      if (!parent || !*parent || **parent == active) continue;
      const auto holder = windowOf(**parent, timeoutMs);
      if (!holder.succeeded() || *holder.value == active) continue;
      return {kAXErrorSuccess, ActiveWindow{*holder.value, active, **parent}};
    }
    return {kAXErrorSuccess, plain};
  }

  // A breadth-first search below `root` for the first showing element that `accept`
  // takes, among the first `limit` elements below it.
  AXResult<ObjectRef> findBelow(const ObjectRef& root, int timeoutMs, size_t limit,
                                const std::function<bool(const Node&)>& accept) REQUIRES(mutex) {
    std::vector<ObjectRef> level = {root};
    size_t seen = 0;
    while (!level.empty() && seen < limit) {
      std::vector<ObjectRef> next;
      for (const ObjectRef& object : level) {
        if (seen >= limit) break;
        auto children = shownChildren(object, timeoutMs, limit - seen);
        if (!children.succeeded()) {
          if (children.status == kAXErrorCannotComplete) return failed<ObjectRef>(children.status);
          continue;
        }
        for (const ObjectRef& child : *children.value) {
          ++seen;
          const AXError status = ensure(child, timeoutMs, true, true, false, false);
          if (status == kAXErrorCannotComplete) return failed<ObjectRef>(status);
          if (status != kAXErrorSuccess) continue;
          if (accept(nodeOf(child))) return {kAXErrorSuccess, child};
          next.push_back(child);
        }
      }
      level = std::move(next);
    }
    return failed<ObjectRef>(kAXErrorNoValue);
  }

  // The focused element below `root`: one query of the toolkit's collection where it has
  // one, else a search of the first 512 elements.
  AXResult<ObjectRef> focusedBelow(const ObjectRef& root, int timeoutMs) REQUIRES(mutex) {
    if (const AXError status = ensure(root, timeoutMs, false, false, false, true);
        status != kAXErrorSuccess) {
      return failed<ObjectRef>(status);
    }
    // The element the focus events name, while it still says it has the focus and lies in
    // this window: asking the toolkit's collection walks its whole tree.
    if (auto app = apps_.find(root.bus); app != apps_.end() && app->second.focusKnown) {
      // Nothing has had the focus since the last search.
      if (!app->second.focused) return failed<ObjectRef>(kAXErrorNoValue);
      const ObjectRef candidate = *app->second.focused;
      if (ensure(candidate, timeoutMs, true, true, true, false) == kAXErrorSuccess &&
          nodeOf(candidate).states.value_or(States{}).has(ATSPI_STATE_FOCUSED)) {
        const auto window = windowOf(candidate, timeoutMs);
        if (window.succeeded() && *window.value == root) return {kAXErrorSuccess, candidate};
      }
    }
    if (nodeOf(root).has(collectionInterface)) {
      // The first focused element, looking inside.
      const auto found = matches(root, States::of({ATSPI_STATE_FOCUSED}), 1, true, timeoutMs);
      if (found.succeeded()) {
        std::optional<ObjectRef> first;
        if (!found.value->empty()) first = found.value->front();
        if (auto app = apps_.find(root.bus); app != apps_.end()) {
          app->second.focused = first;
          app->second.focusKnown = true;
        }
        if (!first) return failed<ObjectRef>(kAXErrorNoValue);
        return {kAXErrorSuccess, *first};
      }
      if (found.status == kAXErrorCannotComplete || found.status == kAXErrorInvalidUIElement) {
        return failed<ObjectRef>(found.status);
      }
    }
    return findBelow(root, timeoutMs, 512, [](const Node& node) {
      return node.states && node.states->has(ATSPI_STATE_FOCUSED);
    });
  }

  // The window that holds the object: the nearest ancestor (or the object) with a window
  // role.
  AXResult<ObjectRef> windowOf(const ObjectRef& object, int timeoutMs) REQUIRES(mutex) {
    ObjectRef at = object;
    for (int depth = 0; depth < 64; ++depth) {
      if (const AXError status = ensure(at, timeoutMs, true, false, true, false);
          status != kAXErrorSuccess) {
        return failed<ObjectRef>(status);
      }
      const Node& node = nodeOf(at);
      if (node.role && atspi::isWindowRole(*node.role)) return {kAXErrorSuccess, at};
      if (!node.parent || !*node.parent || at.path == atspi::rootPath) break;
      at = **node.parent;
    }
    return failed<ObjectRef>(kAXErrorNoValue);
  }

  // `childLimit` bounds how many children "AXChildren" needs to hold.
  AXResult<AXValue> attribute(const AXElement& element, std::string_view name,
                              size_t childLimit = SIZE_MAX) REQUIRES(mutex);
  AXResult<bool> settable(const AXElement& element, std::string_view name) REQUIRES(mutex);
  AXError set(const AXElement& element, std::string_view name, const AXValue& value) REQUIRES(mutex);
  AXResult<std::vector<std::string>> actionNames(const AXElement& element) REQUIRES(mutex);
  AXError perform(const AXElement& element, std::string_view action) REQUIRES(mutex);
  AXResult<AXElement> elementAt(const AXElement& application, float x, float y) REQUIRES(mutex);

 private:
  std::unique_ptr<atspi::Bus> bus_;
  std::unordered_map<std::string, Node> nodes_ GUARDED_BY(mutex);
  std::unordered_map<std::string, AppState> apps_ GUARDED_BY(mutex);
  std::vector<std::string> goneBuses_ GUARDED_BY(mutex);

 public:
  atspi::Bus& bus() { return *bus_; }
};

namespace {

AXValue elementList(LinuxAccessibility::Session& session, const std::vector<ObjectRef>& objects)
    REQUIRES(session.mutex) {
  std::vector<AXValue> values;
  values.reserve(objects.size());
  for (const ObjectRef& object : objects) values.emplace_back(session.elementOf(object));
  return AXValue(std::move(values));
}

}  // namespace

AXResult<AXValue> LinuxAccessibility::Session::attribute(const AXElement& element,
                                                         std::string_view name,
                                                         size_t childLimit) {
  const auto resolved = objectOf(element);
  if (!resolved.succeeded()) return failed<AXValue>(resolved.status);
  const ObjectRef& object = *resolved.value;
  const int timeoutMs = timeoutOf(element);
  const bool application = object.path == atspi::rootPath;

  if (const AXError status = ensure(object, timeoutMs, true, true, true, true);
      status != kAXErrorSuccess) {
    return failed<AXValue>(status);
  }
  const AtspiRole role = nodeOf(object).role.value_or(ATSPI_ROLE_INVALID);

  if (name == "AXRole") {
    auto ax = axRole(object, timeoutMs);
    if (!ax.succeeded()) return failed<AXValue>(ax.status);
    return {kAXErrorSuccess, AXValue(std::string(*ax.value))};
  }
  if (name == "AXSubrole") {
    const auto subrole = atspi::axSubrole(role);
    if (!subrole) return failed<AXValue>(kAXErrorNoValue);
    return {kAXErrorSuccess, AXValue(std::string(*subrole))};
  }
  if (name == "AXRoleDescription") {
    Reply reply = request(object, accessibleInterface, "GetLocalizedRoleName", nullptr, timeoutMs);
    if (!reply.ok()) return failed<AXValue>(reply.status);
    if (!g_variant_is_of_type(reply.value.get(), G_VARIANT_TYPE("(s)"))) {
      return failed<AXValue>(kAXErrorFailure);
    }
    const gchar* text = nullptr;
    g_variant_get(reply.value.get(), "(&s)", &text);
    if (text == nullptr || *text == '\0') return failed<AXValue>(kAXErrorNoValue);
    return {kAXErrorSuccess, AXValue(std::string(text))};
  }

  auto ax = axRole(object, timeoutMs);
  if (!ax.succeeded()) return failed<AXValue>(ax.status);
  const std::string_view axRoleName = *ax.value;
  const Node& node = nodeOf(object);
  const States states = node.states.value_or(States{});
  // Controls that show a value say what they are in their description, as a person
  // reads the label beside them; static text says it in its value.
  const bool valueControl = axRoleName == "AXTextField" || axRoleName == "AXTextArea" ||
                            axRoleName == "AXComboBox" || axRoleName == "AXSlider" ||
                            axRoleName == "AXIncrementor" || axRoleName == "AXScrollBar";
  const bool staticText = axRoleName == "AXStaticText";

  if (name == "AXTitle") {
    if (valueControl || staticText) return failed<AXValue>(kAXErrorAttributeUnsupported);
    auto text = nonEmpty(node.name.value_or(""));
    if (!text) return failed<AXValue>(kAXErrorNoValue);
    return {kAXErrorSuccess, AXValue(*text)};
  }
  if (name == "AXDescription") {
    // A value control's own description is often its value as text ("40"): its name is
    // what it is.
    auto text = valueControl ? nonEmpty(node.name.value_or("")) : std::nullopt;
    if (!text) text = nonEmpty(node.description.value_or(""));
    if (!text) return failed<AXValue>(kAXErrorNoValue);
    return {kAXErrorSuccess, AXValue(*text)};
  }
  if (name == "AXIdentifier") {
    auto text = nonEmpty(node.accessibleId.value_or(""));
    if (!text) return failed<AXValue>(kAXErrorNoValue);
    return {kAXErrorSuccess, AXValue(*text)};
  }
  if (auto flag = atspi::stateAttribute(name, role, states)) {
    return {kAXErrorSuccess, AXValue(*flag)};
  }
  if (name == "AXMinimized" || name == "AXMain" || name == "AXExpanded") {
    return failed<AXValue>(kAXErrorAttributeUnsupported);
  }
  if (name == "AXValue" || name == "AXMinValue" || name == "AXMaxValue") {
    // A password's characters never leave the application.
    if (role == ATSPI_ROLE_PASSWORD_TEXT) return failed<AXValue>(kAXErrorNoValue);
    if (nodeOf(object).has(valueInterface) && axRoleName != "AXCheckBox") {
      if (const AXError status = ensureValue(object, timeoutMs); status != kAXErrorSuccess) {
        return failed<AXValue>(status);
      }
      const ValueRange& range = *nodeOf(object).value;
      const double number = name == "AXValue"      ? range.current
                            : name == "AXMinValue" ? range.minimum
                                                   : range.maximum;
      return {kAXErrorSuccess, AXValue(number)};
    }
    if (name != "AXValue") return failed<AXValue>(kAXErrorAttributeUnsupported);
    if (axRoleName == "AXCheckBox" || axRoleName == "AXRadioButton") {
      return {kAXErrorSuccess, AXValue(atspi::checkValue(states))};
    }
    if (nodeOf(object).has(textInterface) && (valueControl || staticText)) {
      if (const AXError status = ensureText(object, timeoutMs); status != kAXErrorSuccess) {
        return failed<AXValue>(status);
      }
      return {kAXErrorSuccess, AXValue(*nodeOf(object).text)};
    }
    if (staticText) {
      auto text = nonEmpty(nodeOf(object).name.value_or(""));
      if (!text) return failed<AXValue>(kAXErrorNoValue);
      return {kAXErrorSuccess, AXValue(*text)};
    }
    return failed<AXValue>(kAXErrorAttributeUnsupported);
  }
  if (name == "AXPosition" || name == "AXSize" || name == "AXFrame") {
    if (application) return failed<AXValue>(kAXErrorAttributeUnsupported);
    auto frame = extents(object, timeoutMs);
    if (!frame.succeeded()) return failed<AXValue>(frame.status);
    if (name == "AXPosition") return {kAXErrorSuccess, AXValue(Point{frame.value->x, frame.value->y})};
    if (name == "AXSize") {
      return {kAXErrorSuccess, AXValue(Size{frame.value->width, frame.value->height})};
    }
    return {kAXErrorSuccess, AXValue(*frame.value)};
  }
  if (name == "AXChildren") {
    auto children = shownChildren(object, timeoutMs, childLimit);
    if (!children.succeeded()) return failed<AXValue>(children.status);
    return {kAXErrorSuccess, elementList(*this, *children.value)};
  }
  if (name == "AXParent") {
    const auto& parent = nodeOf(object).parent;
    if (application || !parent || !*parent) return failed<AXValue>(kAXErrorNoValue);
    // A window's parent is its application element.
    return {kAXErrorSuccess, AXValue(elementOf(**parent))};
  }
  if (name == "AXWindow" || name == "AXTopLevelUIElement") {
    if (application) return failed<AXValue>(kAXErrorAttributeUnsupported);
    auto window = windowOf(object, timeoutMs);
    if (!window.succeeded()) return failed<AXValue>(window.status);
    return {kAXErrorSuccess, AXValue(elementOf(*window.value))};
  }
  if (name == "AXHorizontalScrollBar" || name == "AXVerticalScrollBar") {
    if (role != ATSPI_ROLE_SCROLL_PANE) return failed<AXValue>(kAXErrorAttributeUnsupported);
    auto children = shownChildren(object, timeoutMs);
    if (!children.succeeded()) return failed<AXValue>(children.status);
    const AtspiStateType orientation =
        name == "AXHorizontalScrollBar" ? ATSPI_STATE_HORIZONTAL : ATSPI_STATE_VERTICAL;
    for (const ObjectRef& child : *children.value) {
      if (ensure(child, timeoutMs, true, true, false, false) != kAXErrorSuccess) continue;
      const Node& bar = nodeOf(child);
      if (bar.role == ATSPI_ROLE_SCROLL_BAR && bar.states && bar.states->has(orientation)) {
        return {kAXErrorSuccess, AXValue(elementOf(child))};
      }
    }
    return failed<AXValue>(kAXErrorNoValue);
  }
  if (name == "AXSheets") {
    if (!atspi::isWindowRole(role)) return failed<AXValue>(kAXErrorAttributeUnsupported);
    return {kAXErrorSuccess, AXValue(std::vector<AXValue>{})};
  }
  if (application) {
    if (name == "AXWindows") {
      auto list = windows(object, timeoutMs);
      if (!list.succeeded()) return failed<AXValue>(list.status);
      return {kAXErrorSuccess, elementList(*this, *list.value)};
    }
    if (name == "AXFocusedWindow" || name == "AXMainWindow") {
      auto active = activeWindow(object, timeoutMs);
      if (!active.succeeded()) return failed<AXValue>(active.status);
      if (name == "AXFocusedWindow" && !holdsKeyboardFocus(object)) return failed<AXValue>(kAXErrorNoValue);
      return {kAXErrorSuccess, AXValue(elementOf(active.value->window))};
    }
    if (name == "AXFocusedUIElement") {
      auto active = activeWindow(object, timeoutMs);
      if (!active.succeeded()) return failed<AXValue>(active.status);
      if (!holdsKeyboardFocus(object)) return failed<AXValue>(kAXErrorNoValue);
      if (active.value->popup) {
        // Inside an open popup nothing may say it has the focus: the control that opened
        // it keeps it then.
        auto inside = focusedBelow(*active.value->popup, timeoutMs);
        if (inside.succeeded()) return {kAXErrorSuccess, AXValue(elementOf(*inside.value))};
        if (inside.status == kAXErrorCannotComplete) return failed<AXValue>(inside.status);
        return {kAXErrorSuccess, AXValue(elementOf(*active.value->opener))};
      }
      auto focused = focusedBelow(active.value->window, timeoutMs);
      if (!focused.succeeded()) return failed<AXValue>(focused.status);
      return {kAXErrorSuccess, AXValue(elementOf(*focused.value))};
    }
    if (name == "AXMenuBar") {
      // An application's menu bar is the one of its active window, else of its first.
      auto active = activeWindow(object, timeoutMs);
      AXResult<ObjectRef> window = active.succeeded() ? AXResult<ObjectRef>{kAXErrorSuccess, active.value->window}
                                                      : failed<ObjectRef>(active.status);
      if (!window.succeeded()) {
        auto list = windows(object, timeoutMs);
        if (!list.succeeded()) return failed<AXValue>(list.status);
        if (list.value->empty()) return failed<AXValue>(kAXErrorNoValue);
        window = {kAXErrorSuccess, list.value->front()};
      }
      auto bar = findBelow(*window.value, timeoutMs, 64,
                           [](const Node& node) { return node.role == ATSPI_ROLE_MENU_BAR; });
      if (!bar.succeeded()) return failed<AXValue>(bar.status);
      return {kAXErrorSuccess, AXValue(elementOf(*bar.value))};
    }
  }
  return failed<AXValue>(kAXErrorAttributeUnsupported);
}

AXResult<bool> LinuxAccessibility::Session::settable(const AXElement& element, std::string_view name) {
  const auto resolved = objectOf(element);
  if (!resolved.succeeded()) return failed<bool>(resolved.status);
  const ObjectRef& object = *resolved.value;
  const int timeoutMs = timeoutOf(element);
  if (const AXError status = ensure(object, timeoutMs, true, true, true, true);
      status != kAXErrorSuccess) {
    return failed<bool>(status);
  }
  const Node& node = nodeOf(object);
  const States states = node.states.value_or(States{});
  if (name == "AXFocused") return {kAXErrorSuccess, states.has(ATSPI_STATE_FOCUSABLE)};
  if (name != "AXValue") {
    // Every other attribute the element has is read-only; one it lacks fails.
    const auto value = attribute(element, name);
    if (value.status == kAXErrorAttributeUnsupported) return failed<bool>(value.status);
    return {kAXErrorSuccess, false};
  }
  if (node.has(editableTextInterface)) {
    return {kAXErrorSuccess, states.has(ATSPI_STATE_EDITABLE) && !states.has(ATSPI_STATE_READ_ONLY)};
  }
  auto ax = axRole(object, timeoutMs);
  if (!ax.succeeded()) return failed<bool>(ax.status);
  if (*ax.value == "AXCheckBox") return {kAXErrorSuccess, nodeOf(object).has(actionInterface)};
  if (nodeOf(object).has(valueInterface)) return {kAXErrorSuccess, !states.has(ATSPI_STATE_READ_ONLY)};
  return {kAXErrorSuccess, false};
}

AXResult<std::vector<std::string>> LinuxAccessibility::Session::actionNames(const AXElement& element) {
  const auto resolved = objectOf(element);
  if (!resolved.succeeded()) return failed<std::vector<std::string>>(resolved.status);
  const ObjectRef& object = *resolved.value;
  const int timeoutMs = timeoutOf(element);
  if (const AXError status = ensureActions(object, timeoutMs); status != kAXErrorSuccess) {
    return failed<std::vector<std::string>>(status);
  }
  std::vector<std::string> names;
  for (const std::string& atspiName : *nodeOf(object).actions) {
    const auto ax = atspi::axAction(atspiName, nodeOf(object).role.value_or(ATSPI_ROLE_INVALID));
    if (ax && std::find(names.begin(), names.end(), *ax) == names.end()) names.emplace_back(*ax);
  }
  const Node& node = nodeOf(object);
  const bool valueControl = node.has(valueInterface) && node.role != ATSPI_ROLE_CHECK_BOX &&
                            node.role != ATSPI_ROLE_TOGGLE_BUTTON &&
                            node.role != ATSPI_ROLE_PROGRESS_BAR &&
                            node.role != ATSPI_ROLE_LEVEL_BAR;
  if (valueControl) {
    for (const char* step : {"AXIncrement", "AXDecrement"}) {
      if (std::find(names.begin(), names.end(), step) == names.end()) names.emplace_back(step);
    }
  }
  return {kAXErrorSuccess, std::move(names)};
}

AXError LinuxAccessibility::Session::perform(const AXElement& element, std::string_view action) {
  const auto resolved = objectOf(element);
  if (!resolved.succeeded()) return resolved.status;
  const ObjectRef object = *resolved.value;
  const int timeoutMs = timeoutOf(element);
  if (const AXError status = ensureActions(object, timeoutMs); status != kAXErrorSuccess) return status;
  const std::vector<std::string> atspiNames = *nodeOf(object).actions;
  for (size_t i = 0; i < atspiNames.size(); ++i) {
    if (atspi::axAction(atspiNames[i], nodeOf(object).role.value_or(ATSPI_ROLE_INVALID)) != action) continue;
    Reply reply = request(object, actionInterface, "DoAction",
                          g_variant_new("(i)", static_cast<gint32>(i)), timeoutMs);
    unsettle(object);
    if (!reply.ok()) return reply.status;
    gboolean done = FALSE;
    if (g_variant_is_of_type(reply.value.get(), G_VARIANT_TYPE("(b)"))) {
      g_variant_get(reply.value.get(), "(b)", &done);
    }
    return done ? kAXErrorSuccess : kAXErrorCannotComplete;
  }
  if (action == "AXIncrement" || action == "AXDecrement") {
    const auto names = actionNames(element);
    if (!names.succeeded() ||
        std::find(names.value->begin(), names.value->end(), action) == names.value->end()) {
      return kAXErrorActionUnsupported;
    }
    if (const AXError status = ensureValue(object, timeoutMs); status != kAXErrorSuccess) {
      return status;
    }
    const ValueRange range = *nodeOf(object).value;
    // One step: the control's own increment, else a tenth of its range.
    double step = range.step > 0 ? range.step : (range.maximum - range.minimum) / 10.0;
    if (!(step > 0) || !std::isfinite(step)) step = 1;
    const double target = std::clamp(range.current + (action == "AXIncrement" ? step : -step),
                                     range.minimum, range.maximum);
    return set(element, "AXValue", AXValue(target));
  }
  return kAXErrorActionUnsupported;
}

AXError LinuxAccessibility::Session::set(const AXElement& element, std::string_view name,
                                        const AXValue& value) {
  const auto allowed = settable(element, name);
  if (!allowed.succeeded()) return allowed.status;
  if (!*allowed.value) return kAXErrorAttributeUnsupported;
  const ObjectRef object = *objectOf(element).value;
  const int timeoutMs = timeoutOf(element);
  const Node node = nodeOf(object);
  auto finish = [&](const Reply& reply) REQUIRES(mutex) {
    unsettle(object);
    if (!reply.ok()) return reply.status;
    gboolean done = TRUE;
    if (g_variant_is_of_type(reply.value.get(), G_VARIANT_TYPE("(b)"))) {
      g_variant_get(reply.value.get(), "(b)", &done);
    }
    return done ? kAXErrorSuccess : kAXErrorCannotComplete;
  };
  if (name == "AXFocused") {
    if (value.boolean() != true) return kAXErrorIllegalArgument;
    return finish(request(object, componentInterface, "GrabFocus", nullptr, timeoutMs));
  }
  if (node.has(editableTextInterface)) {
    const std::string* text = value.string();
    if (text == nullptr) return kAXErrorIllegalArgument;
    return finish(request(object, editableTextInterface, "SetTextContents",
                          g_variant_new("(s)", text->c_str()), timeoutMs));
  }
  auto ax = axRole(object, timeoutMs);
  if (!ax.succeeded()) return ax.status;
  if (*ax.value == "AXCheckBox") {
    std::optional<int64_t> wanted;
    if (auto flag = value.boolean()) wanted = *flag ? 1 : 0;
    if (auto number = value.number(); number && (*number == 0 || *number == 1)) {
      wanted = static_cast<int64_t>(*number);
    }
    if (!wanted) return kAXErrorIllegalArgument;
    if (atspi::checkValue(node.states.value_or(States{})) == *wanted) return kAXErrorSuccess;
    return perform(element, "AXPress");
  }
  const auto number = value.number();
  if (!number || !std::isfinite(*number)) return kAXErrorIllegalArgument;
  return finish(request(object, propertiesInterface, "Set",
                        g_variant_new("(ssv)", valueInterface, "CurrentValue",
                                      g_variant_new_double(*number)),
                        timeoutMs));
}

AXResult<AXElement> LinuxAccessibility::Session::elementAt(const AXElement& application, float x,
                                                           float y) {
  const auto resolved = objectOf(application);
  if (!resolved.succeeded()) return failed<AXElement>(resolved.status);
  const int timeoutMs = timeoutOf(application);
  if (!std::isfinite(x) || !std::isfinite(y)) return failed<AXElement>(kAXErrorIllegalArgument);
  const auto px = static_cast<gint32>(std::floor(x));
  const auto py = static_cast<gint32>(std::floor(y));
  auto list = windows(*resolved.value, timeoutMs);
  if (!list.succeeded()) return failed<AXElement>(list.status);
  // The active window lies in front of the others; among the rest, the first listed.
  std::vector<ObjectRef> order = *list.value;
  std::stable_partition(order.begin(), order.end(), [&](const ObjectRef& window) REQUIRES(mutex) {
    return nodeOf(window).states.value_or(States{}).has(ATSPI_STATE_ACTIVE);
  });
  for (const ObjectRef& window : order) {
    auto frame = extents(window, timeoutMs);
    if (!frame.succeeded() || !frame.value->contains(Point{static_cast<double>(px), static_cast<double>(py)})) {
      continue;
    }
    ObjectRef at = window;
    for (int depth = 0; depth < 64; ++depth) {
      if (ensure(at, timeoutMs, false, false, false, true) != kAXErrorSuccess ||
          !nodeOf(at).has(componentInterface)) {
        break;
      }
      Reply reply = request(at, componentInterface, "GetAccessibleAtPoint",
                            g_variant_new("(iiu)", px, py, static_cast<guint32>(0)), timeoutMs);
      if (!reply.ok()) break;
      GVariant* inner = g_variant_get_child_value(reply.value.get(), 0);
      const auto child = atspi::referenceOf(inner);
      g_variant_unref(inner);
      if (!child || *child == at) break;
      at = *child;
    }
    return {kAXErrorSuccess, elementOf(at)};
  }
  return failed<AXElement>(kAXErrorNoValue);
}

LinuxAccessibility::LinuxAccessibility() : session_(std::make_unique<Session>()) {}

const Accessibility& linuxAccessibility() {
  static const LinuxAccessibility* const service = new LinuxAccessibility;
  return *service;
}
LinuxAccessibility::~LinuxAccessibility() = default;

AXElement LinuxAccessibility::createApplication(int32_t pid) const {
  return session_->applicationElement(pid);
}

AXResult<int32_t> LinuxAccessibility::getPid(const AXElement& element) const {
  auto* reference = dynamic_cast<AtspiReference*>(element.reference());
  if (reference == nullptr) return failed<int32_t>(kAXErrorIllegalArgument);
  MutexLock lock(session_->mutex);
  const auto object = session_->objectOf(element);
  if (!object.succeeded()) return failed<int32_t>(object.status);
  const auto pid = session_->pidOf(*object.value);
  if (!pid) return failed<int32_t>(kAXErrorInvalidUIElement);
  return {kAXErrorSuccess, *pid};
}

AXResult<AXValue> LinuxAccessibility::copyAttributeValue(const AXElement& element,
                                                         std::string_view attribute) const {
  MutexLock lock(session_->mutex);
  return session_->attribute(element, attribute);
}

AXResult<std::vector<AXValue>> LinuxAccessibility::copyAttributeValues(const AXElement& element,
                                                                       std::string_view attribute,
                                                                       int64_t index,
                                                                       int64_t maxValues) const {
  MutexLock lock(session_->mutex);
  const size_t needed = index >= 0 && maxValues >= 0 && index <= INT64_MAX - maxValues
                            ? static_cast<size_t>(index + maxValues)
                            : SIZE_MAX;
  auto value = session_->attribute(element, attribute, needed);
  if (!value.succeeded()) return failed<std::vector<AXValue>>(value.status);
  const auto* list = value.value->array();
  if (list == nullptr || index < 0 || maxValues < 0) {
    return failed<std::vector<AXValue>>(kAXErrorIllegalArgument);
  }
  const auto size = static_cast<int64_t>(list->size());
  const int64_t begin = std::min(index, size);
  const int64_t end = begin + std::min(maxValues, size - begin);
  return {kAXErrorSuccess, std::vector<AXValue>(list->begin() + begin, list->begin() + end)};
}

AXResult<std::vector<AXValue>> LinuxAccessibility::copyMultipleAttributeValues(
    const AXElement& element, const std::vector<std::string>& attributes, uint32_t options) const {
  MutexLock lock(session_->mutex);
  std::vector<AXValue> values;
  // One request reads one frame: a position and a size asked together come from it.
  std::optional<AXResult<AXValue>> frame;
  for (const std::string& name : attributes) {
    AXResult<AXValue> value;
    if (name == "AXPosition" || name == "AXSize") {
      if (!frame) frame = session_->attribute(element, "AXFrame");
      if (frame->succeeded()) {
        const Rect rect = *frame->value->rect();
        value = {kAXErrorSuccess, name == "AXPosition" ? AXValue(Point{rect.x, rect.y})
                                                       : AXValue(Size{rect.width, rect.height})};
      } else {
        value.status = frame->status;
      }
    } else {
      value = session_->attribute(element, name);
    }
    if (value.succeeded()) {
      values.push_back(std::move(*value.value));
      continue;
    }
    // An element that is gone, or an application that does not answer, fails the request.
    if (value.status == kAXErrorInvalidUIElement || value.status == kAXErrorCannotComplete ||
        value.status == kAXErrorIllegalArgument || value.status == kAXErrorAPIDisabled) {
      return failed<std::vector<AXValue>>(value.status);
    }
    if (options & kAXCopyMultipleAttributeOptionStopOnError) {
      return failed<std::vector<AXValue>>(value.status);
    }
    values.emplace_back(AXErrorValue{value.status});
  }
  return {kAXErrorSuccess, std::move(values)};
}

AXResult<std::vector<std::string>> LinuxAccessibility::copyAttributeNames(
    const AXElement& element) const {
  static const char* const candidates[] = {
      "AXRole", "AXSubrole", "AXRoleDescription", "AXTitle", "AXDescription", "AXIdentifier",
      "AXValue", "AXMinValue", "AXMaxValue", "AXEnabled", "AXFocused", "AXSelected",
      "AXExpanded", "AXMinimized", "AXModal", "AXMain", "AXPosition", "AXSize", "AXFrame",
      "AXChildren", "AXParent", "AXWindow", "AXTopLevelUIElement", "AXHorizontalScrollBar",
      "AXVerticalScrollBar", "AXSheets", "AXWindows", "AXFocusedWindow", "AXMainWindow",
      "AXFocusedUIElement", "AXMenuBar"};
  MutexLock lock(session_->mutex);
  std::vector<std::string> names;
  for (const char* name : candidates) {
    const auto value = session_->attribute(element, name);
    if (value.status == kAXErrorInvalidUIElement || value.status == kAXErrorCannotComplete ||
        value.status == kAXErrorIllegalArgument || value.status == kAXErrorAPIDisabled) {
      return failed<std::vector<std::string>>(value.status);
    }
    if (value.status != kAXErrorAttributeUnsupported) names.emplace_back(name);
  }
  return {kAXErrorSuccess, std::move(names)};
}

AXResult<bool> LinuxAccessibility::isAttributeSettable(const AXElement& element,
                                                       std::string_view attribute) const {
  MutexLock lock(session_->mutex);
  return session_->settable(element, attribute);
}

AXError LinuxAccessibility::setAttributeValue(const AXElement& element, std::string_view attribute,
                                              const AXValue& value) const {
  MutexLock lock(session_->mutex);
  return session_->set(element, attribute, value);
}

AXResult<std::vector<std::string>> LinuxAccessibility::copyActionNames(const AXElement& element) const {
  MutexLock lock(session_->mutex);
  return session_->actionNames(element);
}

AXError LinuxAccessibility::performAction(const AXElement& element, std::string_view action) const {
  MutexLock lock(session_->mutex);
  return session_->perform(element, action);
}

AXResult<AXElement> LinuxAccessibility::copyElementAtPosition(const AXElement& application, float x,
                                                              float y) const {
  MutexLock lock(session_->mutex);
  return session_->elementAt(application, x, y);
}

}  // namespace velm::platform
