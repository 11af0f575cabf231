// One decoded host request: the envelope of a frame's JSON object, its optional "params"
// and the per-method rules of the window methods. Every decoding or validation failure is
// Failure "invalid_request"; the host is never told which field was wrong.
//
// All of it is pure and may run on any thread. A Request is an immutable value: the hub
// stamps one by rewriting its JSON and decoding that again (Wire::request).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/json.hpp"

namespace velm::input {
// Defined in computer-use/input/action_step.hpp, which includes this header; Parameters
// therefore keeps its special members out of line.
struct ActionStep;
}  // namespace velm::input

namespace velm::link {

struct Request {
  // A key of "params". JSON object keys are always strings, so no integer key can occur.
  using Field = std::string;

  // The "value" of an action step: text, a Boolean or a finite number, tried in that order.
  struct Value {
    enum class Kind { text, checked, number };  // in the order of `payload`'s alternatives

    std::variant<std::string, bool, double> payload;

    static constexpr size_t textLimit = 16384;  // UTF-8 bytes

    [[nodiscard]] Kind kind() const { return static_cast<Kind>(payload.index()); }
    [[nodiscard]] const std::string* text() const { return std::get_if<std::string>(&payload); }
    [[nodiscard]] std::optional<bool> checked() const;
    [[nodiscard]] std::optional<double> number() const;

    // A JSON string of at most textLimit bytes is text; else a Boolean is checked; else any
    // JSON number (integers included) that is finite is a number. Anything else, a longer
    // string among it, throws Failure "invalid_request".
    [[nodiscard]] static Value decode(const platform::Json& json);

    friend bool operator==(const Value&, const Value&) = default;
  };

  // "params"; every field may be absent. Unknown keys are not decoded but are listed in
  // Request::parameterKeys.
  struct Parameters {
    std::optional<int64_t> afterRevision;
    std::optional<std::string> application;
    std::optional<std::string> bundleId;
    std::optional<std::string> instanceId;
    std::optional<std::vector<uint32_t>> windows;
    std::optional<bool> requireAll;
    std::optional<uint32_t> window;
    std::optional<std::string> binding;
    std::optional<bool> screenshot;
    std::optional<int64_t> element;
    std::optional<std::vector<input::ActionStep>> steps;

    Parameters();
    Parameters(std::optional<int64_t> afterRevision, std::optional<std::string> application,
               std::optional<std::string> bundleId, std::optional<std::string> instanceId,
               std::optional<std::vector<uint32_t>> windows, std::optional<bool> requireAll,
               std::optional<uint32_t> window, std::optional<std::string> binding,
               std::optional<bool> screenshot, std::optional<int64_t> element,
               std::optional<std::vector<input::ActionStep>> steps);
    Parameters(const Parameters&);
    Parameters(Parameters&&) noexcept;
    Parameters& operator=(const Parameters&);
    Parameters& operator=(Parameters&&) noexcept;
    ~Parameters();

    // Decodes a "params" object: each known key, when present and not null, must have its
    // type (window numbers: integers 0 to 2^32-1; steps: input::ActionStep::decode). Does
    // not judge null members; Wire::request does. Throws Failure "invalid_request".
    [[nodiscard]] static Parameters decode(const platform::Json& object);
  };

  static constexpr int64_t defaultActBudgetMs = 9500;
  static constexpr int64_t timingLimitMs = 60000;  // queueWaitMs and budgetMs: 1 to this
  static constexpr size_t idLimit = 64;            // UTF-8 bytes
  static constexpr size_t methodLimit = 32;        // UTF-8 bytes

  int64_t v = 0;
  std::string id;
  std::string method;
  std::optional<Parameters> params;
  std::optional<int64_t> queueWaitMs;
  std::optional<int64_t> budgetMs;
  std::optional<std::string> owner;
  bool promptCode = false;
  bool coverCode = false;
  bool includeOccluder = false;  // read only for "act"
  std::set<Field> parameterKeys;

  // The run budget of a window request in milliseconds: "budgetMs" when it lies in 1 to
  // 60000, nothing when it lies outside; without "budgetMs", 9500 for "act", else nothing.
  [[nodiscard]] std::optional<int64_t> windowBudgetMs() const;

  // The per-method rules of "windows", "bind", "readWindows", "unbind", "get" and "act",
  // then the rules common to them (window lists, budget range, allowed "params" keys).
  // Other methods pass unchecked. Throws Failure "invalid_request".
  void validateWindowFields() const;
};

// The integer rule of every integer field of a request or a hello: a JSON integer, or a
// real with no fractional part (5.0 counts as 5), within [min, max]; anything else,
// including a real too large for 64 bits such as 1e20, gives nothing.
[[nodiscard]] std::optional<int64_t> integerValue(const platform::Json& json, int64_t min,
                                                  int64_t max);

// integerValue, failing with "invalid_request" where it gives nothing.
[[nodiscard]] int64_t requireInteger(const platform::Json& json,
                                     int64_t min = std::numeric_limits<int64_t>::min(),
                                     int64_t max = std::numeric_limits<int64_t>::max());

// The member `key` of a JSON object when it is present and not null; null otherwise.
[[nodiscard]] const platform::Json* presentMember(const platform::Json& object, const char* key);

}  // namespace velm::link
