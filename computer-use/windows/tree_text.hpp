// The text form of an accessibility tree: element lines, their byte cost against a read's
// budget, the cuts applied to text taken from other applications, and the lookup of a
// numbered element. Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "computer-use/common/failure.hpp"
#include "platform/json.hpp"

namespace velm::windows {

// Attribute strings (titles, descriptions, values) are cut to this many Unicode scalars.
inline constexpr size_t kTextScalarLimit = 160;
// The root value of an element read may keep up to this many UTF-8 bytes.
inline constexpr size_t kExpandedValueByteLimit = 16384;

// The first `limit` Unicode scalars of valid UTF-8 text (all of it when shorter).
[[nodiscard]] std::string_view prefixScalars(std::string_view text, size_t limit);

// A text value as a tree line shows it, and whether it was cut: 160 scalars, or, when
// `expanded`, up to 16384 UTF-8 bytes ending on a scalar boundary. `text` is valid UTF-8.
[[nodiscard]] std::pair<std::string, bool> observedTextValue(std::string_view text, bool expanded);

// A role can name a line when it is not empty and holds no white space or line break
// (general categories Zs, Zl, Zp, U+0009 to U+000D, U+0085). `role` is valid UTF-8.
[[nodiscard]] bool isUsableRole(std::string_view role);

// One element line: two spaces per depth, the number, the role and the field object as
// compact JSON with sorted keys, with U+0085, U+2028 and U+2029 written as \uXXXX so no
// reader sees a line break inside. Throws platform::JsonWriteError when `fields` cannot be
// written.
[[nodiscard]] std::string treeLine(int64_t index, std::string_view role,
                                   const platform::Json& fields, int depth);

// The field object a tree read writes on an element line, typed.
struct TreeLineFields {
  std::vector<std::string> actions;
  std::optional<std::string> description;
  bool settable = false;  // written only when true
  std::optional<std::string> title;
  // A text, a Boolean, an integer or a real; none: no "value".
  std::variant<std::monostate, std::string, bool, int64_t, double> value;
  bool valueTruncated = false;  // written only when true
};

// The line treeLine writes for the field object these fields stand for, byte for byte,
// written straight from them. Throws platform::JsonWriteError for text that is not UTF-8
// and a real that is not finite.
[[nodiscard]] std::string treeLine(int64_t index, std::string_view role,
                                   const TreeLineFields& fields, int depth);
// The same line appended to `out`; on a throw, `out` is left as it was.
void appendTreeLine(std::string& out, int64_t index, std::string_view role,
                    const TreeLineFields& fields, int depth);

// What a line costs against a read's byte budget: its length written as a JSON string
// (quotes and escapes included) plus 2.
[[nodiscard]] size_t treeLineCost(std::string_view line);

// The element numbered `number` in `refs`, while `at` is below `expires` and `belongs`
// accepts it; else fails with "element_unavailable".
template <typename Refs, typename Belongs>
[[nodiscard]] auto observedElement(int64_t number, const Refs& refs, double expires, double at,
                                   const Belongs& belongs) -> typename Refs::mapped_type {
  if (at < expires) {
    if (const auto found = refs.find(number); found != refs.end() && belongs(found->second)) {
      return found->second;
    }
  }
  throw link::Failure("element_unavailable");
}

}  // namespace velm::windows
