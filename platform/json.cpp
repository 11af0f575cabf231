#include "platform/json.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <vector>

#include "platform/utf8.hpp"

namespace velm::platform {
namespace {

// What each byte is to the string writer: 0 copies as it is, 1 leads a UTF-8 sequence to
// check, 2 and up is written escaped, as that many bytes.
constexpr std::array<uint8_t, 256> byteClasses = [] {
  std::array<uint8_t, 256> classes{};
  for (size_t c = 0; c < 0x20; ++c) classes[c] = 6;
  for (const char c : {'"', '\\', '/', '\b', '\f', '\n', '\r', '\t'}) {
    classes[static_cast<unsigned char>(c)] = 2;
  }
  for (size_t c = 0x80; c < 0x100; ++c) classes[c] = 1;
  return classes;
}();

void writeString(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    // Copy the run of printable ASCII up to the next byte that needs a look.
    size_t run = i;
    while (run < text.size() && byteClasses[static_cast<unsigned char>(text[run])] == 0) ++run;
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
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '/': out.append("\\/", 2); break;
      case '\b': out.append("\\b", 2); break;
      case '\f': out.append("\\f", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\r': out.append("\\r", 2); break;
      case '\t': out.append("\\t", 2); break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(escape, sizeof escape);
      }
    }
    ++i;
  }
  out.push_back('"');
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
    const uint8_t kind = byteClasses[static_cast<unsigned char>(text[i])];
    if (kind == 1) {
      const size_t sequence = utf8SequenceLength(text, i);
      if (sequence == 0) throw JsonWriteError("string is not valid UTF-8");
      length += sequence;
      i += sequence;
    } else {
      length += kind == 0 ? 1 : kind;
      ++i;
    }
  }
  return length;
}

void appendJsonString(std::string& out, std::string_view text) {
  const size_t mark = out.size();
  try {
    writeString(out, text);
  } catch (...) {
    out.resize(mark);
    throw;
  }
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
