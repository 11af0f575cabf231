#include "platform/json.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <vector>

#include "platform/utf8.hpp"

namespace velm::platform {
namespace {

// How the string writer writes each byte: as it is (bytes from 0x80 on, within sequences
// checked whole), or escaped. Eight bytes per entry, so a byte is written with one copy.
struct Escape {
  char text[7];
  uint8_t length;
};
constexpr std::array<Escape, 256> escapes = [] {
  constexpr char hex[] = "0123456789abcdef";
  std::array<Escape, 256> table{};
  for (size_t c = 0; c < 256; ++c) {
    Escape& escape = table[c];
    if (c < 0x20) {
      escape = {{'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF], 0}, 6};
    } else {
      escape = {{static_cast<char>(c), 0, 0, 0, 0, 0, 0}, 1};
    }
  }
  const auto shortForm = [&table](char c, char written) {
    table[static_cast<unsigned char>(c)] = {{'\\', written, 0, 0, 0, 0, 0}, 2};
  };
  shortForm('"', '"');
  shortForm('\\', '\\');
  shortForm('/', '/');
  shortForm('\b', 'b');
  shortForm('\f', 'f');
  shortForm('\n', 'n');
  shortForm('\r', 'r');
  shortForm('\t', 't');
  return table;
}();

// The written length of a string, its quotes and escapes included. Throws JsonWriteError
// for text that is not UTF-8.
size_t writtenLength(std::string_view text) {
  size_t length = 2;
  unsigned char seen = 0;
  for (const char byte : text) {
    const unsigned char c = static_cast<unsigned char>(byte);
    length += escapes[c].length;  // a byte from 0x80 on counts one
    seen |= c;
  }
  if ((seen & 0x80) != 0 && !isValidUtf8(text)) throw JsonWriteError("string is not valid UTF-8");
  return length;
}

// Measures first (which checks the text), then writes into room made once.
void writeString(std::string& out, std::string_view text) {
  const size_t length = writtenLength(text);
  const size_t start = out.size();
  // Each byte is copied as a whole entry; the slack takes the last one's spare bytes.
  out.resize(start + length + sizeof(Escape));
  char* to = out.data() + start;
  *to++ = '"';
  for (const char byte : text) {
    const Escape& escape = escapes[static_cast<unsigned char>(byte)];
    std::memcpy(to, escape.text, sizeof escape.text);
    to += escape.length;
  }
  *to++ = '"';
  out.resize(start + length);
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

size_t writtenStringLength(std::string_view text) { return writtenLength(text); }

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
