#include "tests/sim/sim_accessibility.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>
#include <stdexcept>
#include <typeinfo>

namespace velm::sim {

using platform::AXError;
using platform::AXResult;
using platform::AXValue;

namespace {

class SimReference final : public platform::AXElementReference {
 public:
  explicit SimReference(uint64_t node) : node(node) {}
  bool sameElement(const AXElementReference& other) const override {
    // Final: comparing the dynamic type is the whole check, and cheaper than a dynamic_cast.
    return typeid(other) == typeid(SimReference) &&
           static_cast<const SimReference&>(other).node == node;
  }
  size_t elementHash() const override { return std::hash<uint64_t>{}(node); }

  const uint64_t node;
};

constexpr int hitDepthLimit = 64;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELM_SIM_PLAIN_ALLOCATION 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELM_SIM_PLAIN_ALLOCATION 1
#endif
#endif

// A tree read is handed hundreds of references and drops them together: blocks of one size
// are kept per thread for the next ones. Sanitizer builds allocate plainly, so that a
// reference used after its release is still caught.
template <typename T>
class RecyclingAllocator {
 public:
  using value_type = T;

  RecyclingAllocator() = default;
  template <typename U>
  RecyclingAllocator(const RecyclingAllocator<U>&) {}  // rebinding, as allocate_shared does

  T* allocate(size_t count) {
#ifndef VELM_SIM_PLAIN_ALLOCATION
    if (count == 1 && !closed) {
      if (void* block = shelf().take()) return static_cast<T*>(block);
    }
#endif
    return static_cast<T*>(::operator new(count * sizeof(T)));
  }
  void deallocate(T* block, [[maybe_unused]] size_t count) {
#ifndef VELM_SIM_PLAIN_ALLOCATION
    if (count == 1 && !closed && shelf().put(block)) return;
#endif
    ::operator delete(block);
  }

  friend bool operator==(const RecyclingAllocator&, const RecyclingAllocator&) { return true; }

 private:
  struct Shelf {
    static constexpr size_t capacity = 4096;
    std::vector<void*> blocks;
    ~Shelf() {
      closed = true;
      for (void* block : blocks) ::operator delete(block);
    }
    void* take() {
      if (blocks.empty()) return nullptr;
      void* block = blocks.back();
      blocks.pop_back();
      return block;
    }
    bool put(void* block) {
      if (blocks.size() >= capacity) return false;
      blocks.push_back(block);
      return true;
    }
  };
  static Shelf& shelf() {
    thread_local Shelf kept;
    return kept;
  }
  // Trivially destructible, so still readable while the thread's shelf is being destroyed.
  static thread_local bool closed;
};

template <typename T>
thread_local bool RecyclingAllocator<T>::closed = false;

// The attribute names of a request that names one, or none.
using OneName = std::array<std::string_view, 1>;
using NoNames = std::array<std::string_view, 0>;

}  // namespace

// --- attribute tables ---

namespace {

// Attribute names are a few words long: compared inline in words of eight or four bytes
// (the last word overlapping the one before), rather than through a call to memcmp.
bool sameName(std::string_view a, std::string_view b) {
  const size_t size = a.size();
  if (size != b.size()) return false;
  const auto word = [](std::string_view text, size_t at, auto bits) {
    decltype(bits) value = 0;
    std::memcpy(&value, text.data() + at, sizeof value);
    return value;
  };
  if (size >= 8) {
    for (size_t at = 0; at + 8 < size; at += 8) {
      if (word(a, at, uint64_t{}) != word(b, at, uint64_t{})) return false;
    }
    return word(a, size - 8, uint64_t{}) == word(b, size - 8, uint64_t{});
  }
  if (size >= 4) {
    return word(a, 0, uint32_t{}) == word(b, 0, uint32_t{}) &&
           word(a, size - 4, uint32_t{}) == word(b, size - 4, uint32_t{});
  }
  for (size_t at = 0; at < size; ++at) {
    if (a[at] != b[at]) return false;
  }
  return true;
}

}  // namespace

[[gnu::always_inline]] inline uint64_t SimAccessibility::AttributeTable::tag(std::string_view name) {
  const size_t size = name.size();
  uint64_t bytes = 0;
  if (size >= 8) {
    std::memcpy(&bytes, name.data() + size - 8, 8);
  } else if (size >= 4) {
    uint32_t head = 0;
    uint32_t tail = 0;
    std::memcpy(&head, name.data(), 4);
    std::memcpy(&tail, name.data() + size - 4, 4);
    bytes = (uint64_t{tail} << 32) | head;
  } else {
    for (size_t i = 0; i < size; ++i) bytes |= uint64_t{static_cast<unsigned char>(name[i])} << (8 * i + 8);
  }
  return (bytes & ~uint64_t{0xFF}) | (size & 0xFF);
}

[[gnu::always_inline]] inline SimAccessibility::Attribute* SimAccessibility::AttributeTable::find(
    std::string_view name) {
  const uint64_t wanted = tag(name);
  for (size_t i = 0; i < tags_.size(); ++i) {
    if (tags_[i] == wanted && sameName(entries_[i].first, name)) return &entries_[i].second;
  }
  return nullptr;
}

const SimAccessibility::Attribute* SimAccessibility::AttributeTable::find(
    std::string_view name) const {
  return const_cast<AttributeTable*>(this)->find(name);
}

SimAccessibility::Attribute& SimAccessibility::AttributeTable::operator[](std::string_view name) {
  if (Attribute* found = find(name)) return *found;
  tags_.push_back(tag(name));
  return entries_.emplace_back(std::string(name), Attribute{}).second;
}

void SimAccessibility::AttributeTable::erase(std::string_view name) {
  std::erase_if(entries_, [name](const auto& entry) { return entry.first == name; });
  tags_.clear();
  for (const auto& entry : entries_) tags_.push_back(tag(entry.first));
}

std::vector<std::string> SimAccessibility::AttributeTable::names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& entry : entries_) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  return names;
}

SimAccessibility::SimAccessibility(std::function<void(double)> wait) : wait_(std::move(wait)) {}

// --- building ---

uint64_t SimAccessibility::newNode(int32_t pid) const {
  const uint64_t id = nextNode_++;
  nodes_.push_back(std::make_unique<Node>());
  nodes_.back()->pid = pid;
  nodes_.back()->application = &applications_.try_emplace(pid).first->second;
  return id;
}

uint64_t SimAccessibility::applicationNode(int32_t pid, bool named) const {
  const auto [found, created] = applications_.try_emplace(pid);
  if (created) found->second.node = newNode(pid);
  if (named) found->second.named = true;
  return found->second.node;
}

platform::AXElement SimAccessibility::reference(uint64_t node) const {
  return AXElement(std::allocate_shared<SimReference>(RecyclingAllocator<SimReference>(), node));
}

bool SimAccessibility::holdsElements(const AXValue& value) {
  return value.kind() == platform::AXValueKind::element ||
         value.kind() == platform::AXValueKind::array;
}

platform::AXValue SimAccessibility::fresh(const AXValue& value) const {
  if (const AXElement* element = value.element()) return AXValue(reference(nodeOf(*element)));
  if (const auto* list = value.array()) {
    std::vector<AXValue> copies;
    copies.reserve(list->size());
    for (const AXValue& entry : *list) copies.push_back(fresh(entry));
    return AXValue(std::move(copies));
  }
  return value;
}

[[gnu::always_inline]] inline uint64_t SimAccessibility::nodeOf(const AXElement& element) const {
  const platform::AXElementReference* reference = element.reference();
  if (reference == nullptr || typeid(*reference) != typeid(SimReference)) return 0;
  return static_cast<const SimReference*>(reference)->node;
}

[[gnu::always_inline]] inline SimAccessibility::Node* SimAccessibility::findNode(uint64_t id) const {
  if (id == 0 || id > nodes_.size()) return nullptr;
  return nodes_[id - 1].get();
}

SimAccessibility::Node& SimAccessibility::node(const AXElement& element) {
  Node* found = findNode(nodeOf(element));
  if (found == nullptr) throw std::invalid_argument("not an element of this simulation");
  return *found;
}

SimAccessibility::Attribute& SimAccessibility::attribute(const AXElement& element,
                                                         std::string_view name) {
  Node& target = node(element);
  if (Attribute* found = target.attributes.find(name)) return *found;
  Attribute& created = target.attributes[name];
  created.status = platform::kAXErrorAttributeUnsupported;
  return created;
}

platform::AXElement SimAccessibility::application(int32_t pid) {
  Lock lock(mutex_);
  return reference(applicationNode(pid, true));
}

platform::AXElement SimAccessibility::add(int32_t pid, Attributes attributes) {
  Lock lock(mutex_);
  applicationNode(pid, true);
  const uint64_t id = newNode(pid);
  for (auto& [name, value] : attributes) nodes_[id - 1]->attributes[name].value = std::move(value);
  return reference(id);
}

platform::AXElement SimAccessibility::addChild(const AXElement& parent, Attributes attributes) {
  Lock lock(mutex_);
  Node& parentNode = node(parent);
  const uint64_t id = newNode(parentNode.pid);
  AXElement child = reference(id);
  Node& childNode = *nodes_[id - 1];
  for (auto& [name, value] : attributes) childNode.attributes[name].value = std::move(value);
  childNode.attributes["AXParent"].value = AXValue(reference(nodeOf(parent)));
  Attribute& children = node(parent).attributes["AXChildren"];
  std::vector<AXValue> list;
  if (children.value && children.value->array()) list = *children.value->array();
  list.emplace_back(child);
  children.value = AXValue(std::move(list));
  children.status = platform::kAXErrorSuccess;
  return child;
}

platform::AXElement SimAccessibility::addWindow(int32_t pid, platform::Rect frame,
                                                std::optional<std::string> title) {
  Attributes attributes{{"AXRole", "AXWindow"},
                        {"AXMinimized", false},
                        {"AXPosition", platform::Point{frame.x, frame.y}},
                        {"AXSize", platform::Size{frame.width, frame.height}}};
  if (title) attributes["AXTitle"] = *title;
  const AXElement app = application(pid);
  AXElement window = addChild(app, std::move(attributes));
  Lock lock(mutex_);
  Attribute& windows = attribute(app, "AXWindows");
  std::vector<AXValue> list;
  if (windows.value && windows.value->array()) list = *windows.value->array();
  list.emplace_back(window);
  windows.value = AXValue(std::move(list));
  windows.status = platform::kAXErrorSuccess;
  return window;
}

void SimAccessibility::set(const AXElement& element, std::string name, AXValue value) {
  Lock lock(mutex_);
  Attribute& target = attribute(element, name);
  target.value = std::move(value);
  target.status = platform::kAXErrorSuccess;
}

void SimAccessibility::setFrame(const AXElement& element, platform::Rect frame) {
  set(element, "AXPosition", platform::Point{frame.x, frame.y});
  set(element, "AXSize", platform::Size{frame.width, frame.height});
}

void SimAccessibility::fail(const AXElement& element, std::string name, AXError status) {
  Lock lock(mutex_);
  Attribute& target = attribute(element, name);
  target.value.reset();
  target.status = status;
}

void SimAccessibility::unset(const AXElement& element, std::string_view name) {
  Lock lock(mutex_);
  node(element).attributes.erase(name);
}

void SimAccessibility::setChildren(const AXElement& parent,
                                   const std::vector<AXElement>& children) {
  std::vector<AXValue> list;
  for (const AXElement& child : children) {
    list.emplace_back(child);
    set(child, "AXParent", parent);
  }
  set(parent, "AXChildren", std::move(list));
}

void SimAccessibility::delay(const AXElement& element, std::string name, double seconds) {
  Lock lock(mutex_);
  attribute(element, name).delay = seconds;
  node(element).delayedAttribute = true;
}

void SimAccessibility::delay(const AXElement& element, double seconds) {
  Lock lock(mutex_);
  node(element).delay = seconds;
}

void SimAccessibility::setSettable(const AXElement& element, std::string name, bool settable) {
  Lock lock(mutex_);
  Attribute& target = attribute(element, name);
  target.settable = settable;
  target.settableStatus = platform::kAXErrorSuccess;
}

void SimAccessibility::failSettable(const AXElement& element, std::string name,
                                    AXError status) {
  Lock lock(mutex_);
  attribute(element, name).settableStatus = status;
}

void SimAccessibility::setResult(const AXElement& element, std::string name, AXError status) {
  Lock lock(mutex_);
  Attribute& target = attribute(element, name);
  target.setStatus = status;
  if (status == platform::kAXErrorSuccess && !target.settable) target.settable = true;
}

void SimAccessibility::setActions(const AXElement& element, std::vector<std::string> actions) {
  Lock lock(mutex_);
  Node& target = node(element);
  target.actions = std::move(actions);
  target.actionsStatus = platform::kAXErrorSuccess;
}

void SimAccessibility::failActions(const AXElement& element, AXError status) {
  Lock lock(mutex_);
  node(element).actionsStatus = status;
}

void SimAccessibility::setActionResult(const AXElement& element, std::string action,
                                       AXError status) {
  Lock lock(mutex_);
  node(element).actionResults[std::move(action)] = status;
}

void SimAccessibility::setElementAtPosition(int32_t pid, std::optional<AXElement> element) {
  Lock lock(mutex_);
  Application& app = applications_.at(pid);
  app.elementAt = std::move(element);
  app.elementAtStatus = platform::kAXErrorSuccess;
}

void SimAccessibility::failElementAtPosition(int32_t pid, AXError status) {
  Lock lock(mutex_);
  applications_.at(pid).elementAtStatus = status;
}

void SimAccessibility::destroy(const AXElement& element) {
  Lock lock(mutex_);
  node(element).destroyed = true;
}

void SimAccessibility::setUnreachable(int32_t pid, bool unreachable) {
  Lock lock(mutex_);
  applicationNode(pid, true);
  applications_.at(pid).unreachable = unreachable;
}

// --- log ---

std::vector<SimAccessibility::Assignment> SimAccessibility::assignments() const {
  Lock lock(mutex_);
  return assignments_;
}

std::vector<SimAccessibility::Performed> SimAccessibility::performed() const {
  Lock lock(mutex_);
  return performed_;
}

std::vector<SimAccessibility::Request> SimAccessibility::requests() const {
  Lock lock(mutex_);
  return requests_;
}

void SimAccessibility::clearLog() {
  Lock lock(mutex_);
  assignments_.clear();
  performed_.clear();
  requests_.clear();
}

void SimAccessibility::setLogging(bool logging) {
  Lock lock(mutex_);
  logging_ = logging;
}

std::optional<AXValue> SimAccessibility::value(const AXElement& element,
                                               std::string_view name) const {
  Lock lock(mutex_);
  const Node* found = findNode(nodeOf(element));
  if (found == nullptr) return std::nullopt;
  const Attribute* attr = found->attributes.find(name);
  if (attr == nullptr) return std::nullopt;
  return attr->value;
}

// --- answering ---

// Inlined into every request: the common case is a few loads and compares, and a call
// would cost as much again.
template <typename Names>
[[gnu::always_inline]] inline SimAccessibility::Admit SimAccessibility::admit(
    const AXElement& element, std::string_view call, const Names& names) const {
  if (logging_) log(element, call, names);
  Node* found = element.valid() ? findNode(nodeOf(element)) : nullptr;
  if (found == nullptr) return {nullptr, platform::kAXErrorIllegalArgument, 0};
  const Application& app = *found->application;
  if (!app.named || app.unreachable) return {nullptr, platform::kAXErrorCannotComplete, 0};
  if (found->destroyed) return {nullptr, platform::kAXErrorInvalidUIElement, 0};
  if (found->delay == 0 && !found->delayedAttribute) return {found, platform::kAXErrorSuccess, 0};
  return admitLate(*found, element.messagingTimeout(), names);
}

template <typename Names>
void SimAccessibility::log(const AXElement& element, std::string_view call,
                           const Names& names) const {
  requests_.push_back(Request{element, std::string(call),
                              std::vector<std::string>(names.begin(), names.end()),
                              element.messagingTimeout()});
}

template <typename Names>
SimAccessibility::Admit SimAccessibility::admitLate(Node& target, float timeout,
                                                    const Names& names) const {
  double took = target.delay;
  if (target.delayedAttribute) {
    for (const auto& name : names) {
      if (const Attribute* attr = target.attributes.find(name)) took += attr->delay;
    }
  }
  const double limit = timeout > 0 ? timeout : defaultTimeout;
  if (took > limit) return {nullptr, platform::kAXErrorCannotComplete, limit};
  return {&target, platform::kAXErrorSuccess, took};
}

void SimAccessibility::elapse(double seconds) const {
  if (seconds > 0 && wait_) wait_(seconds);
}

platform::AXElement SimAccessibility::createApplication(int32_t pid) const {
  Lock lock(mutex_);
  return reference(applicationNode(pid, false));
}

AXResult<int32_t> SimAccessibility::getPid(const AXElement& element) const {
  Lock lock(mutex_);
  if (logging_) requests_.push_back(Request{element, "getPid", {}, element.messagingTimeout()});
  const Node* found = findNode(nodeOf(element));
  if (found == nullptr) return {platform::kAXErrorIllegalArgument, std::nullopt};
  return {platform::kAXErrorSuccess, found->pid};
}

AXResult<AXValue> SimAccessibility::copyAttributeValue(const AXElement& element,
                                                       std::string_view name) const {
  AXResult<AXValue> result;
  double took = 0;
  {
    Lock lock(mutex_);
    const Admit admitted = admit(element, "copyAttributeValue", OneName{name});
    took = admitted.took;
    if (!admitted.node) {
      result.status = admitted.status;
    } else if (const Attribute* attr = admitted.node->attributes.find(name); attr == nullptr) {
      result.status = platform::kAXErrorAttributeUnsupported;
    } else if (!attr->value) {
      result.status = attr->status;
    } else {
      result.status = platform::kAXErrorSuccess;
      if (holdsElements(*attr->value)) {
        result.value.emplace(fresh(*attr->value));
      } else {
        result.value.emplace(*attr->value);
      }
    }
  }
  elapse(took);
  return result;
}

AXResult<std::vector<AXValue>> SimAccessibility::copyAttributeValues(const AXElement& element,
                                                                     std::string_view name,
                                                                     int64_t index,
                                                                     int64_t maxValues) const {
  AXResult<std::vector<AXValue>> result;
  double took = 0;
  {
    Lock lock(mutex_);
    const Admit admitted = admit(element, "copyAttributeValues", OneName{name});
    took = admitted.took;
    if (!admitted.node) {
      result.status = admitted.status;
    } else if (const Attribute* attr = admitted.node->attributes.find(name); attr == nullptr) {
      result.status = platform::kAXErrorAttributeUnsupported;
    } else if (!attr->value) {
      result.status = attr->status;
    } else if (const auto* list = attr->value->array();
               list == nullptr || index < 0 || maxValues < 0) {
      result.status = platform::kAXErrorIllegalArgument;
    } else {
      const auto size = static_cast<int64_t>(list->size());
      const int64_t begin = std::min(index, size);
      const int64_t end = begin + std::min(maxValues, size - begin);
      std::vector<AXValue> values;
      values.reserve(static_cast<size_t>(end - begin));
      for (int64_t i = begin; i < end; ++i) values.push_back(fresh((*list)[static_cast<size_t>(i)]));
      result = {platform::kAXErrorSuccess, std::move(values)};
    }
  }
  elapse(took);
  return result;
}

AXResult<std::vector<AXValue>> SimAccessibility::copyMultipleAttributeValues(
    const AXElement& element, const std::vector<std::string>& names, uint32_t options) const {
  AXResult<std::vector<AXValue>> result;
  double took = 0;
  {
    Lock lock(mutex_);
    const Admit admitted = admit(element, "copyMultipleAttributeValues", names);
    took = admitted.took;
    if (!admitted.node) {
      result.status = admitted.status;
    } else {
      std::vector<AXValue> values;
      values.reserve(names.size());
      AXError stopped = platform::kAXErrorSuccess;
      for (const std::string& name : names) {
        const Attribute* attr = admitted.node->attributes.find(name);
        AXError status = platform::kAXErrorAttributeUnsupported;
        if (attr != nullptr) {
          if (attr->value) {
            values.push_back(fresh(*attr->value));
            continue;
          }
          status = attr->status;
        }
        if (options & platform::kAXCopyMultipleAttributeOptionStopOnError) {
          stopped = status;
          break;
        }
        values.emplace_back(platform::AXErrorValue{status});
      }
      if (stopped != platform::kAXErrorSuccess) {
        result.status = stopped;
      } else {
        result = {platform::kAXErrorSuccess, std::move(values)};
      }
    }
  }
  elapse(took);
  return result;
}

AXResult<std::vector<std::string>> SimAccessibility::copyAttributeNames(
    const AXElement& element) const {
  AXResult<std::vector<std::string>> result;
  double took = 0;
  {
    Lock lock(mutex_);
    const Admit admitted = admit(element, "copyAttributeNames", NoNames{});
    took = admitted.took;
    if (!admitted.node) {
      result.status = admitted.status;
    } else {
      result = {platform::kAXErrorSuccess, admitted.node->attributes.names()};
    }
  }
  elapse(took);
  return result;
}

AXResult<bool> SimAccessibility::isAttributeSettable(const AXElement& element,
                                                     std::string_view name) const {
  AXResult<bool> result;
  double took = 0;
  {
    Lock lock(mutex_);
    const Admit admitted = admit(element, "isAttributeSettable", OneName{name});
    took = admitted.took;
    if (!admitted.node) {
      result.status = admitted.status;
    } else if (const Attribute* attr = admitted.node->attributes.find(name); attr == nullptr) {
      result.status = platform::kAXErrorAttributeUnsupported;
    } else if (attr->settableStatus != platform::kAXErrorSuccess) {
      result.status = attr->settableStatus;
    } else {
      result = {platform::kAXErrorSuccess, attr->settable.value_or(false)};
    }
  }
  elapse(took);
  return result;
}

AXError SimAccessibility::setAttributeValue(const AXElement& element, std::string_view name,
                                            const AXValue& value) const {
  AXError status = platform::kAXErrorSuccess;
  double took = 0;
  {
    Lock lock(mutex_);
    const Admit admitted = admit(element, "setAttributeValue", OneName{name});
    took = admitted.took;
    if (!admitted.node) {
      status = admitted.status;
    } else {
      Attribute* attr = admitted.node->attributes.find(name);
      if (attr == nullptr || !attr->settable.value_or(false)) {
        status = platform::kAXErrorAttributeUnsupported;
        if (attr != nullptr && attr->setStatus != platform::kAXErrorSuccess) {
          status = attr->setStatus;
        }
      } else if (attr->setStatus != platform::kAXErrorSuccess) {
        status = attr->setStatus;
      } else {
        attr->value = value;
        attr->status = platform::kAXErrorSuccess;
        assignments_.push_back(Assignment{element, std::string(name), value});
      }
    }
  }
  elapse(took);
  return status;
}

AXResult<std::vector<std::string>> SimAccessibility::copyActionNames(
    const AXElement& element) const {
  AXResult<std::vector<std::string>> result;
  double took = 0;
  {
    Lock lock(mutex_);
    const Admit admitted = admit(element, "copyActionNames", NoNames{});
    took = admitted.took;
    if (!admitted.node) {
      result.status = admitted.status;
    } else if (admitted.node->actionsStatus != platform::kAXErrorSuccess) {
      result.status = admitted.node->actionsStatus;
    } else {
      result = {platform::kAXErrorSuccess,
                admitted.node->actions.value_or(std::vector<std::string>{})};
    }
  }
  elapse(took);
  return result;
}

AXError SimAccessibility::performAction(const AXElement& element,
                                        std::string_view action) const {
  AXError status = platform::kAXErrorSuccess;
  double took = 0;
  {
    Lock lock(mutex_);
    const Admit admitted = admit(element, "performAction", OneName{action});
    took = admitted.took;
    if (!admitted.node) {
      status = admitted.status;
    } else {
      const Node& target = *admitted.node;
      if (const auto configured = target.actionResults.find(action);
          configured != target.actionResults.end()) {
        status = configured->second;
      } else if (!target.actions || std::find(target.actions->begin(), target.actions->end(),
                                              action) == target.actions->end()) {
        status = platform::kAXErrorActionUnsupported;
      }
      if (status == platform::kAXErrorSuccess) {
        performed_.push_back(Performed{element, std::string(action)});
      }
    }
  }
  elapse(took);
  return status;
}

std::optional<uint64_t> SimAccessibility::hit(uint64_t id, platform::Point point,
                                              int depth) const {
  if (depth > hitDepthLimit) return std::nullopt;
  const Node* target = findNode(id);
  if (target == nullptr) return std::nullopt;
  const Attribute* children = target->attributes.find("AXChildren");
  if (children != nullptr && children->value && children->value->array()) {
    const auto& list = *children->value->array();
    for (auto child = list.rbegin(); child != list.rend(); ++child) {
      const AXElement* element = child->element();
      if (!element) continue;
      const uint64_t childId = nodeOf(*element);
      const Node* found = findNode(childId);
      if (found == nullptr || found->destroyed) continue;
      const Attribute* position = found->attributes.find("AXPosition");
      const Attribute* size = found->attributes.find("AXSize");
      if (position == nullptr || size == nullptr || !position->value || !size->value) {
        continue;
      }
      const auto origin = position->value->point();
      const auto extent = size->value->size();
      if (!origin || !extent) continue;
      const platform::Rect frame{origin->x, origin->y, extent->width, extent->height};
      if (!frame.contains(point)) continue;
      if (auto deeper = hit(childId, point, depth + 1)) return deeper;
      return childId;
    }
  }
  return std::nullopt;
}

AXResult<platform::AXElement> SimAccessibility::copyElementAtPosition(const AXElement& application,
                                                                      float x, float y) const {
  AXResult<AXElement> result;
  double took = 0;
  {
    Lock lock(mutex_);
    const Admit admitted = admit(application, "copyElementAtPosition", NoNames{});
    took = admitted.took;
    if (!admitted.node) {
      result.status = admitted.status;
    } else {
      const Application& app = applications_.at(admitted.node->pid);
      if (app.elementAtStatus != platform::kAXErrorSuccess) {
        result.status = app.elementAtStatus;
      } else if (app.elementAt) {
        result = {platform::kAXErrorSuccess, reference(nodeOf(*app.elementAt))};
      } else if (auto found = hit(nodeOf(application), platform::Point{x, y}, 0)) {
        result = {platform::kAXErrorSuccess, reference(*found)};
      } else {
        result.status = platform::kAXErrorNoValue;
      }
    }
  }
  elapse(took);
  return result;
}

}  // namespace velm::sim
