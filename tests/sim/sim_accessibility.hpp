// The simulated accessibility service: element trees that tests build, with typed
// attributes, failing attributes, slow answers, actions and a log of what was set and
// performed. It answers exactly as the interface says (platform/accessibility.hpp).
//
// Rules of the simulation:
//   - Every element belongs to one pid. createApplication(pid) gives that pid's application
//     element (one per pid; created empty on first use). A pid marked unreachable, and a
//     pid no test ever named, fails every request with kAXErrorCannotComplete.
//   - An attribute holds a value or a status that reading it fails with. An attribute no
//     test set fails with kAXErrorAttributeUnsupported.
//   - A slow attribute (or element) answers after its delay; a delay beyond the request's
//     messaging time-out (the reference's, else the 6 s default) fails the request with
//     kAXErrorCannotComplete. The sim does not sleep: it hands the time the request took
//     to the `wait` callback, so a test's manual clock moves.
//   - A destroyed element fails every request with kAXErrorInvalidUIElement (getPid still
//     answers, as a stale reference still knows its process).
//   - Every element read out of the sim is a fresh reference, with the default time-out.
//   - The element at a point is the one a test set for the application, else the deepest
//     element, through "AXWindows" then "AXChildren" (later siblings first, as they lie on
//     top), whose "AXPosition" and "AXSize" frame holds the point.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/accessibility.hpp"
#include "platform/thread_annotations.hpp"

namespace velm::sim {

class SimAccessibility final : public platform::Accessibility {
 public:
  using AXElement = platform::AXElement;
  using AXValue = platform::AXValue;
  using AXError = platform::AXError;
  using Attributes = std::map<std::string, AXValue, std::less<>>;

  static constexpr float defaultTimeout = 6.0f;

  // `wait` receives the seconds each slow request took (absent: time does not move).
  explicit SimAccessibility(std::function<void(double seconds)> wait = {});

  // --- Building trees (any thread) ---
  // The application element of `pid` (the one createApplication gives).
  AXElement application(int32_t pid) EXCLUDES(mutex_);
  // A new element of `pid` with these attributes.
  AXElement add(int32_t pid, Attributes attributes = {}) EXCLUDES(mutex_);
  // A new element appended to `parent`'s "AXChildren", with "AXParent" set to `parent`.
  AXElement addChild(const AXElement& parent, Attributes attributes = {}) EXCLUDES(mutex_);
  // A window of `pid`'s application: "AXRole" "AXWindow", "AXMinimized" false, its frame,
  // "AXTitle" when given; appended to the application's "AXWindows" and "AXChildren".
  AXElement addWindow(int32_t pid, platform::Rect frame,
                      std::optional<std::string> title = std::nullopt) EXCLUDES(mutex_);

  void set(const AXElement& element, std::string attribute, AXValue value) EXCLUDES(mutex_);
  // "AXPosition" and "AXSize" of the frame.
  void setFrame(const AXElement& element, platform::Rect frame) EXCLUDES(mutex_);
  // Reading the attribute fails with `status`.
  void fail(const AXElement& element, std::string attribute, AXError status) EXCLUDES(mutex_);
  // The attribute is no longer there (kAXErrorAttributeUnsupported).
  void unset(const AXElement& element, std::string_view attribute) EXCLUDES(mutex_);
  // "AXChildren" = `children`, each child's "AXParent" = `parent`.
  void setChildren(const AXElement& parent, const std::vector<AXElement>& children)
      EXCLUDES(mutex_);
  // Reading that attribute (every request about the element, for the second form) takes
  // `seconds`.
  void delay(const AXElement& element, std::string attribute, double seconds) EXCLUDES(mutex_);
  void delay(const AXElement& element, double seconds) EXCLUDES(mutex_);
  // Whether the attribute may be set (unset attributes answer false); or the query's status.
  void setSettable(const AXElement& element, std::string attribute, bool settable)
      EXCLUDES(mutex_);
  void failSettable(const AXElement& element, std::string attribute, AXError status)
      EXCLUDES(mutex_);
  // What setting the attribute answers (default success, which stores the value).
  void setResult(const AXElement& element, std::string attribute, AXError status)
      EXCLUDES(mutex_);
  // The element's action names, or the status copying them fails with.
  void setActions(const AXElement& element, std::vector<std::string> actions) EXCLUDES(mutex_);
  void failActions(const AXElement& element, AXError status) EXCLUDES(mutex_);
  // What performing `action` answers (default: success when the element lists it, else
  // kAXErrorActionUnsupported).
  void setActionResult(const AXElement& element, std::string action, AXError status)
      EXCLUDES(mutex_);
  // The element at any point of the application (absent: the hit test), or a status.
  void setElementAtPosition(int32_t pid, std::optional<AXElement> element) EXCLUDES(mutex_);
  void failElementAtPosition(int32_t pid, AXError status) EXCLUDES(mutex_);
  // The element is gone: kAXErrorInvalidUIElement from now on.
  void destroy(const AXElement& element) EXCLUDES(mutex_);
  // Every request to the pid's elements fails with kAXErrorCannotComplete (true), or is
  // answered again (false).
  void setUnreachable(int32_t pid, bool unreachable) EXCLUDES(mutex_);

  // --- What callers did ---
  struct Assignment {
    AXElement element;
    std::string attribute;
    AXValue value;
  };
  struct Performed {
    AXElement element;
    std::string action;
  };
  // One request, as made: the call ("copyAttributeValue", "copyAttributeValues",
  // "copyMultipleAttributeValues", "copyAttributeNames", "isAttributeSettable",
  // "setAttributeValue", "copyActionNames", "performAction", "copyElementAtPosition",
  // "getPid"), the attributes or action it named, and the reference's time-out.
  struct Request {
    AXElement element;
    std::string call;
    std::vector<std::string> names;
    float timeout = 0;
  };
  [[nodiscard]] std::vector<Assignment> assignments() const EXCLUDES(mutex_);
  [[nodiscard]] std::vector<Performed> performed() const EXCLUDES(mutex_);
  [[nodiscard]] std::vector<Request> requests() const EXCLUDES(mutex_);
  void clearLog() EXCLUDES(mutex_);
  // Whether requests are logged at all (they are by default); benchmarks turn it off.
  void setLogging(bool logging) EXCLUDES(mutex_);
  // The current value of an attribute (absent when unset or failing), for checks.
  [[nodiscard]] std::optional<AXValue> value(const AXElement& element,
                                             std::string_view attribute) const EXCLUDES(mutex_);

  // --- Accessibility ---
  AXElement createApplication(int32_t pid) const override;
  platform::AXResult<int32_t> getPid(const AXElement& element) const override;
  platform::AXResult<AXValue> copyAttributeValue(const AXElement& element,
                                                 std::string_view attribute) const override;
  platform::AXResult<std::vector<AXValue>> copyAttributeValues(const AXElement& element,
                                                               std::string_view attribute,
                                                               int64_t index,
                                                               int64_t maxValues) const override;
  platform::AXResult<std::vector<AXValue>> copyMultipleAttributeValues(
      const AXElement& element, const std::vector<std::string>& attributes,
      uint32_t options) const override;
  platform::AXResult<std::vector<std::string>> copyAttributeNames(
      const AXElement& element) const override;
  platform::AXResult<bool> isAttributeSettable(const AXElement& element,
                                               std::string_view attribute) const override;
  AXError setAttributeValue(const AXElement& element, std::string_view attribute,
                            const AXValue& value) const override;
  platform::AXResult<std::vector<std::string>> copyActionNames(
      const AXElement& element) const override;
  AXError performAction(const AXElement& element, std::string_view action) const override;
  platform::AXResult<AXElement> copyElementAtPosition(const AXElement& application, float x,
                                                      float y) const override;

 private:
  struct Attribute {
    std::optional<AXValue> value;  // absent: reading fails with `status`
    AXError status = platform::kAXErrorSuccess;
    double delay = 0;
    std::optional<bool> settable;
    AXError settableStatus = platform::kAXErrorSuccess;
    AXError setStatus = platform::kAXErrorSuccess;
  };
  // An element's attributes by name, in the order they were first set. A handful per
  // element: a scan beats a tree of strings. The scan reads one compact word per name (its
  // length and last bytes), so a look-up touches one cache line and the entry it finds.
  class AttributeTable {
   public:
    // Inline: defined where the requests are, which make most of the calls.
    [[nodiscard]] inline Attribute* find(std::string_view name);
    [[nodiscard]] const Attribute* find(std::string_view name) const;
    // The attribute, created empty (a value-less success) when missing.
    Attribute& operator[](std::string_view name);
    void erase(std::string_view name);
    // The names, in ascending order.
    [[nodiscard]] std::vector<std::string> names() const;

   private:
    static inline uint64_t tag(std::string_view name);

    std::vector<uint64_t> tags_;  // tag(entries_[i].first)
    std::vector<std::pair<std::string, Attribute>> entries_;
  };
  struct Application {
    uint64_t node = 0;
    std::optional<AXElement> elementAt;
    AXError elementAtStatus = platform::kAXErrorSuccess;
    bool unreachable = false;
    bool named = false;  // a test built it; otherwise nothing runs as that pid
  };
  // What every request reads comes first, in one cache line.
  struct Node {
    int32_t pid = 0;
    bool delayedAttribute = false;  // some attribute answers late
    bool destroyed = false;
    double delay = 0;
    const Application* application = nullptr;  // of the pid; the map keeps it in place
    AttributeTable attributes;
    std::optional<std::vector<std::string>> actions;
    AXError actionsStatus = platform::kAXErrorSuccess;
    std::map<std::string, AXError, std::less<>> actionResults;
  };
  // Outcome of admitting one request: the node to answer from, or the status.
  struct Admit {
    Node* node = nullptr;
    AXError status = platform::kAXErrorSuccess;
    double took = 0;
  };

  uint64_t newNode(int32_t pid) const REQUIRES(mutex_);
  uint64_t applicationNode(int32_t pid, bool named) const REQUIRES(mutex_);
  AXElement reference(uint64_t node) const;
  inline uint64_t nodeOf(const AXElement& element) const;
  // The node of that id; null for 0 or an id the sim never gave.
  inline Node* findNode(uint64_t id) const REQUIRES(mutex_);
  // The value with every element in it a new reference.
  AXValue fresh(const AXValue& value) const;
  // Whether fresh() would make new references (an element, or a list that may hold some).
  static bool holdsElements(const AXValue& value);
  // The node a test names; throws std::invalid_argument for a handle of no node.
  Node& node(const AXElement& element) REQUIRES(mutex_);
  Attribute& attribute(const AXElement& element, std::string_view name) REQUIRES(mutex_);
  // Logs the request and decides whether it is answered; `names` are the attributes read.
  template <typename Names>
  Admit admit(const AXElement& element, std::string_view call, const Names& names) const
      REQUIRES(mutex_);
  template <typename Names>
  void log(const AXElement& element, std::string_view call, const Names& names) const
      REQUIRES(mutex_);
  // The rest of admit for an element or attribute that answers late.
  template <typename Names>
  Admit admitLate(Node& target, float timeout, const Names& names) const REQUIRES(mutex_);
  void elapse(double seconds) const;
  std::optional<uint64_t> hit(uint64_t node, platform::Point point, int depth) const
      REQUIRES(mutex_);

  // Requests hold the lock for a few hundred instructions and rarely meet: spinning costs
  // a fraction of a mutex's lock and unlock.
  class CAPABILITY("mutex") SpinLock {
   public:
    void lock() ACQUIRE() {
      while (locked_.exchange(true, std::memory_order_acquire)) {
        while (locked_.load(std::memory_order_relaxed)) std::this_thread::yield();
      }
    }
    void unlock() RELEASE() { locked_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> locked_{false};
  };
  class SCOPED_CAPABILITY Lock {
   public:
    explicit Lock(SpinLock& lock) ACQUIRE(lock) : lock_(lock) { lock_.lock(); }
    ~Lock() RELEASE() { lock_.unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    SpinLock& lock_;
  };

  mutable SpinLock mutex_;
  const std::function<void(double)> wait_;
  // Mutable: the service's const requests create application elements on first use and
  // store what was set.
  mutable uint64_t nextNode_ GUARDED_BY(mutex_) = 1;
  // Node n at index n - 1, each on its own so references to it stay valid.
  mutable std::vector<std::unique_ptr<Node>> nodes_ GUARDED_BY(mutex_);
  mutable std::map<int32_t, Application> applications_ GUARDED_BY(mutex_);
  mutable std::vector<Assignment> assignments_ GUARDED_BY(mutex_);
  mutable std::vector<Performed> performed_ GUARDED_BY(mutex_);
  mutable std::vector<Request> requests_ GUARDED_BY(mutex_);
  bool logging_ GUARDED_BY(mutex_) = true;
};

}  // namespace velm::sim
