#include "platform/json.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "platform/utf8.hpp"

namespace velm::platform {
namespace {

bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\' || c == '/'; }

void writeString(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    // Copy the run of printable ASCII up to the next byte that needs a look.
    size_t run = i;
    while (run < text.size()) {
      const unsigned char c = static_cast<unsigned char>(text[run]);
      if (c >= 0x80 || needsEscape(c)) break;
      ++run;
    }
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;

    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t length = utf8SequenceLength(text, i);
      if (length == 0) throw JsonWriteError("string is not valid UTF-8");
      out.append(text.data() + i, length);
      i += length;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += "\\/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
    ++i;
  }
  out.push_back('"');
}

size_t escapedLength(unsigned char c) {
  switch (c) {
    case '"': case '\\': case '/': case '\b': case '\f': case '\n': case '\r': case '\t': return 2;
    default: return 6;
  }
}

template <typename Number>
void writeNumber(std::string& out, Number number) {
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
  if (error != std::errc()) throw JsonWriteError("number cannot be written");
  out.append(buffer, end);
}

// Everything but arrays and objects.
void writeScalar(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: writeNumber(out, value.get<int64_t>()); break;
    case Json::value_t::number_unsigned: writeNumber(out, value.get<uint64_t>()); break;
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      if (!std::isfinite(number)) throw JsonWriteError("number is not finite");
      writeNumber(out, number);
      break;
    }
    case Json::value_t::string: writeString(out, value.get_ref<const std::string&>()); break;
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
    case Json::value_t::discarded: throw JsonWriteError("value has no JSON form");
  }
}

// Iterative, with the open containers on the heap: a value parsed from a host frame may
// nest as deep as the frame's size allows, far deeper than a thread's stack would take.
void write(std::string& out, const Json& root) {
  struct Open {
    const Json* container;
    Json::const_iterator next;
  };
  std::vector<Open> open;
  const Json* value = &root;
  while (true) {
    if (value->is_array() || value->is_object()) {
      out.push_back(value->is_array() ? '[' : '{');
      open.push_back({value, value->cbegin()});
    } else {
      writeScalar(out, *value);
    }
    // The next value to write: the next element of the innermost open container, closing
    // every container that has none left.
    value = nullptr;
    while (!open.empty()) {
      Open& top = open.back();
      if (top.next == top.container->cend()) {
        out.push_back(top.container->is_array() ? ']' : '}');
        open.pop_back();
        continue;
      }
      if (top.next != top.container->cbegin()) out.push_back(',');
      if (top.container->is_object()) {
        writeString(out, top.next.key());
        out.push_back(':');
      }
      value = &*top.next;
      ++top.next;
      break;
    }
    if (value == nullptr) return;
  }
}

}  // namespace

size_t writtenStringLength(std::string_view text) {
  size_t length = 2;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t sequence = utf8SequenceLength(text, i);
      if (sequence == 0) throw JsonWriteError("string is not valid UTF-8");
      length += sequence;
      i += sequence;
    } else {
      length += needsEscape(c) ? escapedLength(c) : 1;
      ++i;
    }
  }
  return length;
}

std::string writeJson(const Json& value) {
  std::string out;
  write(out, value);
  return out;
}

void appendJson(std::string& out, const Json& value) {
  const size_t mark = out.size();
  try {
    write(out, value);
  } catch (...) {
    out.resize(mark);
    throw;
  }
}

Json parseJson(std::string_view text) {
  // nlohmann refuses invalid UTF-8 in strings and any trailing non-space bytes, but takes a
  // NUL byte for the end of the input and ignores what follows it. No JSON text holds a
  // raw NUL (inside a string it must be escaped), so one anywhere is refused here.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    throw Json::parse_error::create(101, nul + 1, "a NUL byte is not JSON", nullptr);
  }
  return Json::parse(text.begin(), text.end());
}

}  // namespace velm::platform
