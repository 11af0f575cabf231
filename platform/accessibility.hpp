// The accessibility service: other applications' user-interface elements, their typed
// attributes, actions and messaging time-outs, in the AX vocabulary ("AXRole",
// "AXChildren", status codes such as -25205).
//
// Every call is one request to the target application: it either answers or fails with a
// raw status code, and a request that the application does not answer within the element's
// messaging time-out fails with kAXErrorCannotComplete. The service never retries and never
// waits longer than that; retries and budgets belong to its callers.
//
// Implementations: platform/linux (AT-SPI through libatspi, translated into this vocabulary)
// and tests/sim (trees that tests build). Every method may be called from any thread; the
// object outlives its callers (the program owns it).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/geometry.hpp"

namespace velm::platform {

// Status of an accessibility request. A backend may answer any int32 code; these are the
// ones the system names.
enum AXError : int32_t {
  kAXErrorSuccess = 0,
  kAXErrorFailure = -25200,
  kAXErrorIllegalArgument = -25201,
  kAXErrorInvalidUIElement = -25202,
  kAXErrorInvalidUIElementObserver = -25203,
  kAXErrorCannotComplete = -25204,
  kAXErrorAttributeUnsupported = -25205,
  kAXErrorActionUnsupported = -25206,
  kAXErrorNotificationUnsupported = -25207,
  kAXErrorNotImplemented = -25208,
  kAXErrorNotificationAlreadyRegistered = -25209,
  kAXErrorNotificationNotRegistered = -25210,
  kAXErrorAPIDisabled = -25211,
  kAXErrorNoValue = -25212,
  kAXErrorParameterizedAttributeUnsupported = -25213,
  kAXErrorNotEnoughPrecision = -25214,
};

// The kinds of wrapped value (point, size, rect, range, error), numbered as the system does.
enum AXValueType : int32_t {
  kAXValueIllegalType = 0,
  kAXValueCGPointType = 1,
  kAXValueCGSizeType = 2,
  kAXValueCGRectType = 3,
  kAXValueCFRangeType = 4,
  kAXValueAXErrorType = 5,
};

// Options of copyMultipleAttributeValues.
enum AXCopyMultipleAttributeOptions : uint32_t {
  kAXCopyMultipleAttributeOptionStopOnError = 1,
};

// A backend's reference to one element. Two references may name the same element (the
// backend decides, with sameElement); the messaging time-out belongs to the reference, as
// the system keeps it, so an element read anew starts with the default time-out.
class AXElementReference {
 public:
  virtual ~AXElementReference() = default;
  // Whether both references name the same element. False for another backend's reference.
  [[nodiscard]] virtual bool sameElement(const AXElementReference& other) const = 0;
  // Equal for references that name the same element.
  [[nodiscard]] virtual size_t elementHash() const = 0;

  // Seconds; 0 means the backend's default. Set through Accessibility::setMessagingTimeout.
  std::atomic<float> messagingTimeout{0};
};

// An element handle (AXUIElement): cheap to copy; copies share the reference and so its
// messaging time-out. Equality and hashing follow the element, not the reference. A
// default-constructed handle names no element: requests about it fail with
// kAXErrorIllegalArgument, and it equals only another empty handle.
class AXElement {
 public:
  AXElement() = default;
  explicit AXElement(std::shared_ptr<AXElementReference> reference)
      : reference_(std::move(reference)) {}

  [[nodiscard]] bool valid() const { return reference_ != nullptr; }
  // The backend's reference, null for an empty handle. Backends downcast their own.
  [[nodiscard]] AXElementReference* reference() const { return reference_.get(); }
  // The time-out set on this reference (0: the default).
  [[nodiscard]] float messagingTimeout() const {
    return reference_ ? reference_->messagingTimeout.load() : 0;
  }

  friend bool operator==(const AXElement& a, const AXElement& b) {
    if (!a.reference_ || !b.reference_) return !a.reference_ && !b.reference_;
    return a.reference_ == b.reference_ || a.reference_->sameElement(*b.reference_);
  }
  [[nodiscard]] size_t hash() const { return reference_ ? reference_->elementHash() : 0; }

 private:
  std::shared_ptr<AXElementReference> reference_;
};

struct AXURL {
  std::string absoluteString;
  friend bool operator==(const AXURL&, const AXURL&) = default;
};
struct AXRange {
  int64_t location = 0;
  int64_t length = 0;
  friend bool operator==(const AXRange&, const AXRange&) = default;
};
// The null value (kCFNull): an attribute that is present and holds nothing.
struct AXNull {
  friend bool operator==(const AXNull&, const AXNull&) = default;
};
// A wrapped error code (kAXValueAXErrorType), as a multiple-attribute read returns in place
// of an attribute that failed.
struct AXErrorValue {
  AXError code = kAXErrorFailure;
  friend bool operator==(const AXErrorValue&, const AXErrorValue&) = default;
};
// A value of a type the core does not read (a dictionary, data, an attributed string):
// present, but of no expected type. The name is for test messages only.
struct AXOtherValue {
  std::string typeName;
  friend bool operator==(const AXOtherValue&, const AXOtherValue&) = default;
};

enum class AXValueKind {
  null,
  string,
  url,
  boolean,
  integer,
  real,
  point,
  size,
  rect,
  range,
  element,
  array,
  error,
  other,
};

// One attribute value, keeping its type: integers and reals apart, a Boolean never a number.
// Point, size, rect, range and error are the wrapped values (AXValue proper).
class AXValue {
 public:
  AXValue() : value_(AXNull{}) {}
  AXValue(AXNull) : value_(AXNull{}) {}
  AXValue(std::string text) : value_(std::move(text)) {}
  AXValue(const char* text) : value_(std::string(text)) {}
  AXValue(std::string_view text) : value_(std::string(text)) {}
  AXValue(AXURL url) : value_(std::move(url)) {}
  AXValue(bool flag) : value_(flag) {}
  AXValue(int number) : value_(static_cast<int64_t>(number)) {}
  AXValue(int64_t number) : value_(number) {}
  AXValue(double number) : value_(number) {}
  AXValue(Point point) : value_(point) {}
  AXValue(Size size) : value_(size) {}
  AXValue(Rect rect) : value_(rect) {}
  AXValue(AXRange range) : value_(range) {}
  AXValue(AXElement element) : value_(std::move(element)) {}
  AXValue(std::vector<AXValue> values)
      : value_(std::make_shared<const std::vector<AXValue>>(std::move(values))) {}
  AXValue(AXErrorValue error) : value_(error) {}
  AXValue(AXOtherValue other) : value_(std::move(other)) {}

  [[nodiscard]] AXValueKind kind() const { return static_cast<AXValueKind>(value_.index()); }
  [[nodiscard]] bool isNull() const { return kind() == AXValueKind::null; }

  // Each accessor answers only for its own kind: null pointer or absent otherwise. The
  // mutable ones let a caller move a string or an element out of a value it no longer needs.
  [[nodiscard]] const std::string* string() const { return std::get_if<std::string>(&value_); }
  [[nodiscard]] std::string* string() { return std::get_if<std::string>(&value_); }
  [[nodiscard]] const AXURL* url() const { return std::get_if<AXURL>(&value_); }
  [[nodiscard]] std::optional<bool> boolean() const { return get<bool>(); }
  [[nodiscard]] std::optional<int64_t> integer() const { return get<int64_t>(); }
  [[nodiscard]] std::optional<double> real() const { return get<double>(); }
  // An integer or a real as a double; a Boolean is not a number here.
  [[nodiscard]] std::optional<double> number() const {
    if (auto i = integer()) return static_cast<double>(*i);
    return real();
  }
  [[nodiscard]] std::optional<Point> point() const { return get<Point>(); }
  [[nodiscard]] std::optional<Size> size() const { return get<Size>(); }
  [[nodiscard]] std::optional<Rect> rect() const { return get<Rect>(); }
  [[nodiscard]] std::optional<AXRange> range() const { return get<AXRange>(); }
  [[nodiscard]] const AXElement* element() const { return std::get_if<AXElement>(&value_); }
  [[nodiscard]] AXElement* element() { return std::get_if<AXElement>(&value_); }
  [[nodiscard]] const std::vector<AXValue>* array() const {
    const auto* values = std::get_if<std::shared_ptr<const std::vector<AXValue>>>(&value_);
    return values ? values->get() : nullptr;
  }
  [[nodiscard]] std::optional<AXError> error() const {
    if (const auto* e = std::get_if<AXErrorValue>(&value_)) return e->code;
    return std::nullopt;
  }

  // The wrapped-value type of a point, size, rect, range or error; absent for every other
  // kind (they are not wrapped values).
  [[nodiscard]] std::optional<AXValueType> wrappedType() const {
    switch (kind()) {
      case AXValueKind::point: return kAXValueCGPointType;
      case AXValueKind::size: return kAXValueCGSizeType;
      case AXValueKind::rect: return kAXValueCGRectType;
      case AXValueKind::range: return kAXValueCFRangeType;
      case AXValueKind::error: return kAXValueAXErrorType;
      default: return std::nullopt;
    }
  }

  friend bool operator==(const AXValue& a, const AXValue& b) {
    if (a.kind() == AXValueKind::array && b.kind() == AXValueKind::array) {
      return *a.array() == *b.array();
    }
    return a.value_ == b.value_;
  }

 private:
  template <class T>
  std::optional<T> get() const {
    if (const T* v = std::get_if<T>(&value_)) return *v;
    return std::nullopt;
  }

  // The order is AXValueKind's.
  std::variant<AXNull, std::string, AXURL, bool, int64_t, double, Point, Size, Rect, AXRange,
               AXElement, std::shared_ptr<const std::vector<AXValue>>, AXErrorValue, AXOtherValue>
      value_;
};

// A request's status and, on success, what it gave (which may still be absent).
template <class T>
struct AXResult {
  AXError status = kAXErrorFailure;
  std::optional<T> value;

  [[nodiscard]] bool succeeded() const { return status == kAXErrorSuccess && value.has_value(); }
};

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // The element of the application that runs as `pid`. Always an element, even for a pid
  // that runs nothing: its requests then fail.
  [[nodiscard]] virtual AXElement createApplication(int32_t pid) const = 0;

  // The pid of the process that owns the element.
  [[nodiscard]] virtual AXResult<int32_t> getPid(const AXElement& element) const = 0;

  // One attribute's value.
  [[nodiscard]] virtual AXResult<AXValue> copyAttributeValue(const AXElement& element,
                                                             std::string_view attribute) const = 0;
  // At most `maxValues` entries of an array attribute, from `index`.
  [[nodiscard]] virtual AXResult<std::vector<AXValue>> copyAttributeValues(
      const AXElement& element, std::string_view attribute, int64_t index,
      int64_t maxValues) const = 0;
  // Several attributes in one request, one value per attribute in order. Without
  // kAXCopyMultipleAttributeOptionStopOnError a failing attribute comes back as an
  // AXErrorValue in its place; with it, the request fails with that attribute's status.
  [[nodiscard]] virtual AXResult<std::vector<AXValue>> copyMultipleAttributeValues(
      const AXElement& element, const std::vector<std::string>& attributes,
      uint32_t options) const = 0;
  // The names of the attributes the element has.
  [[nodiscard]] virtual AXResult<std::vector<std::string>> copyAttributeNames(
      const AXElement& element) const = 0;
  // Whether the attribute may be set.
  [[nodiscard]] virtual AXResult<bool> isAttributeSettable(const AXElement& element,
                                                           std::string_view attribute) const = 0;
  // Sets the attribute to `value`.
  [[nodiscard]] virtual AXError setAttributeValue(const AXElement& element,
                                                  std::string_view attribute,
                                                  const AXValue& value) const = 0;

  // The names of the actions the element offers now, and performing one.
  [[nodiscard]] virtual AXResult<std::vector<std::string>> copyActionNames(
      const AXElement& element) const = 0;
  [[nodiscard]] virtual AXError performAction(const AXElement& element,
                                              std::string_view action) const = 0;

  // The deepest element of `application` at a point in global screen points (top-left
  // origin).
  [[nodiscard]] virtual AXResult<AXElement> copyElementAtPosition(const AXElement& application,
                                                                  float x, float y) const = 0;

  // Bounds every later request through this reference (and its copies) to `seconds`; 0
  // restores the default. kAXErrorIllegalArgument for a negative or non-finite time or an
  // empty handle.
  static AXError setMessagingTimeout(const AXElement& element, float seconds) {
    if (!element.valid() || !(seconds >= 0) || seconds > 1e9f) return kAXErrorIllegalArgument;
    element.reference()->messagingTimeout.store(seconds);
    return kAXErrorSuccess;
  }
};

}  // namespace velm::platform

template <>
struct std::hash<velm::platform::AXElement> {
  size_t operator()(const velm::platform::AXElement& element) const noexcept {
    return element.hash();
  }
};
