#include "computer-use/windows/tree_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cstring>

#include "platform/utf8.hpp"

namespace velm::windows {

std::string_view prefixScalars(std::string_view text, size_t limit) {
  // Every scalar takes at least one byte.
  if (text.size() <= limit) return text;
  size_t end = 0;
  for (size_t scalars = 0; end < text.size() && scalars < limit; ++scalars) {
    const size_t length = platform::utf8SequenceLength(text, end);
    end += length == 0 ? 1 : length;
  }
  return text.substr(0, end);
}

std::pair<std::string, bool> observedTextValue(std::string_view text, bool expanded) {
  if (!expanded) {
    const std::string_view kept = prefixScalars(text, kTextScalarLimit);
    return {std::string(kept), kept.size() < text.size()};
  }
  if (text.size() <= kExpandedValueByteLimit) return {std::string(text), false};
  size_t end = kExpandedValueByteLimit;
  // Step back over continuation bytes to the start of the scalar that would be split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return {std::string(text.substr(0, end)), true};
}

bool isUsableRole(std::string_view role) {
  if (role.empty()) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(role.data());
  const auto length = static_cast<int32_t>(role.size());
  for (int32_t i = 0; i < length;) {
    if (bytes[i] < 0x80) {
      // Of ASCII only the space is in Zs, Zl or Zp.
      if (bytes[i] == ' ' || (bytes[i] >= 0x09 && bytes[i] <= 0x0D)) return false;
      ++i;
      continue;
    }
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;  // not UTF-8: no role this reader can write
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return false;
    const int8_t category = u_charType(c);
    if (category == U_SPACE_SEPARATOR || category == U_LINE_SEPARATOR ||
        category == U_PARAGRAPH_SEPARATOR) {
      return false;
    }
  }
  return true;
}

namespace {

// The writer keeps these three as UTF-8; other readers take each for a line break. Only
// the part of `line` from `from` on is looked at.
void escapeLineBreaks(std::string& line, size_t from) {
  const std::string_view written = std::string_view(line).substr(from);
  if (written.find('\xC2') == std::string_view::npos &&
      written.find('\xE2') == std::string_view::npos) {
    return;
  }
  std::string out;
  out.reserve(line.size() - from + 16);
  for (size_t i = from; i < line.size(); ++i) {
    const std::string_view rest = std::string_view(line).substr(i);
    if (rest.starts_with("\xC2\x85")) {
      out += "\\u0085";
      i += 1;
    } else if (rest.starts_with("\xE2\x80\xA8")) {
      out += "\\u2028";
      i += 2;
    } else if (rest.starts_with("\xE2\x80\xA9")) {
      out += "\\u2029";
      i += 2;
    } else {
      out.push_back(line[i]);
    }
  }
  line.resize(from);
  line += out;
}

// Indentation, number, role and the space before the field object.
void appendLineStart(std::string& line, int64_t index, std::string_view role, int depth) {
  line.append(static_cast<size_t>(depth) * 2, ' ');
  char number[24];
  const auto [end, error] = std::to_chars(number, number + sizeof number, index);
  (void)error;  // 24 characters hold every int64
  line.append(number, end);
  line.push_back(' ');
  line += role;
  line.push_back(' ');
}

}  // namespace

std::string treeLine(int64_t index, std::string_view role, const platform::Json& fields,
                     int depth) {
  const std::string json = platform::writeJson(fields);
  std::string line;
  line.reserve(static_cast<size_t>(depth) * 2 + 24 + role.size() + json.size());
  appendLineStart(line, index, role, depth);
  const size_t from = line.size();
  line += json;
  escapeLineBreaks(line, from);
  return line;
}

namespace {

// Writes a line into room made beforehand for the longest line its parts can make.
class LineWriter {
 public:
  explicit LineWriter(char* to) : to_(to) {}

  [[nodiscard]] char* end() const { return to_; }

  template <size_t size>
  void literal(const char (&text)[size]) {
    std::memcpy(to_, text, size - 1);
    to_ += size - 1;
  }
  void bytes(std::string_view text) {
    std::memcpy(to_, text.data(), text.size());
    to_ += text.size();
  }
  void spaces(size_t count) {
    std::memset(to_, ' ', count);
    to_ += count;
  }
  // As the writer writes an integer; takes at most kIntegerRoom bytes.
  void integer(int64_t value) { to_ = std::to_chars(to_, to_ + kIntegerRoom, value).ptr; }
  // Text as the line writes it: the three line breaks escaped as they are met.
  void text(std::string_view text) {
    to_ = platform::writeJsonString(to_, text, platform::JsonLineBreaks::escaped);
  }

  static constexpr size_t kIntegerRoom = 20;  // "-9223372036854775808"
  // Every key, separator and literal value the field object can hold.
  static constexpr size_t kFieldsRoom = 96;

 private:
  char* to_;
};

void appendFields(std::string& line, int64_t index, std::string_view role,
                  const TreeLineFields& fields, int depth) {
  const auto* text = std::get_if<std::string>(&fields.value);
  size_t room = static_cast<size_t>(depth) * 2 + LineWriter::kIntegerRoom + role.size() + 2 +
                LineWriter::kFieldsRoom + LineWriter::kIntegerRoom;
  for (const std::string& action : fields.actions) {
    room += platform::jsonStringRoom(action.size()) + 1;
  }
  if (fields.description) room += platform::jsonStringRoom(fields.description->size());
  if (fields.title) room += platform::jsonStringRoom(fields.title->size());
  if (text != nullptr) room += platform::jsonStringRoom(text->size());
  const size_t mark = line.size();
  line.resize(mark + room);
  LineWriter out(line.data() + mark);

  // Indentation, number, role, then the keys in ascending order, as the writer sorts them.
  out.spaces(static_cast<size_t>(depth) * 2);
  out.integer(index);
  out.literal(" ");
  out.bytes(role);
  out.literal(" {\"actions\":[");
  for (size_t i = 0; i < fields.actions.size(); ++i) {
    if (i > 0) out.literal(",");
    out.text(fields.actions[i]);
  }
  out.literal("]");
  if (fields.description) {
    out.literal(",\"description\":");
    out.text(*fields.description);
  }
  if (fields.settable) out.literal(",\"settable\":true");
  if (fields.title) {
    out.literal(",\"title\":");
    out.text(*fields.title);
  }
  if (text != nullptr) {
    out.literal(",\"value\":");
    out.text(*text);
  } else if (const auto* flag = std::get_if<bool>(&fields.value)) {
    if (*flag) {
      out.literal(",\"value\":true");
    } else {
      out.literal(",\"value\":false");
    }
  } else if (const auto* integer = std::get_if<int64_t>(&fields.value)) {
    out.literal(",\"value\":");
    out.integer(*integer);
  }
  line.resize(static_cast<size_t>(out.end() - line.data()));

  if (const auto* real = std::get_if<double>(&fields.value)) {
    line += ",\"value\":";
    platform::appendJson(line, platform::Json(*real));
  }
  if (fields.valueTruncated) line += ",\"valueTruncated\":true";
  line.push_back('}');
}

}  // namespace

std::string treeLine(int64_t index, std::string_view role, const TreeLineFields& fields,
                     int depth) {
  std::string line;
  appendTreeLine(line, index, role, fields, depth);
  return line;
}

void appendTreeLine(std::string& out, int64_t index, std::string_view role,
                    const TreeLineFields& fields, int depth) {
  const size_t mark = out.size();
  try {
    appendFields(out, index, role, fields, depth);
  } catch (...) {
    out.resize(mark);
    throw;
  }
}

size_t treeLineCost(std::string_view line) {
  return platform::writtenStringLength(line) + 2;
}

}  // namespace velm::windows
