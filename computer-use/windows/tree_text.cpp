#include "computer-use/windows/tree_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>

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

void appendFields(std::string& line, int64_t index, std::string_view role,
                  const TreeLineFields& fields, int depth) {
  appendLineStart(line, index, role, depth);
  const size_t from = line.size();
  // The keys in ascending order, as the writer sorts them.
  line += "{\"actions\":[";
  for (size_t i = 0; i < fields.actions.size(); ++i) {
    if (i > 0) line.push_back(',');
    platform::appendJsonString(line, fields.actions[i]);
  }
  line.push_back(']');
  if (fields.description) {
    line += ",\"description\":";
    platform::appendJsonString(line, *fields.description);
  }
  if (fields.settable) line += ",\"settable\":true";
  if (fields.title) {
    line += ",\"title\":";
    platform::appendJsonString(line, *fields.title);
  }
  if (const auto* text = std::get_if<std::string>(&fields.value)) {
    line += ",\"value\":";
    platform::appendJsonString(line, *text);
  } else if (const auto* flag = std::get_if<bool>(&fields.value)) {
    line += *flag ? ",\"value\":true" : ",\"value\":false";
  } else if (const auto* integer = std::get_if<int64_t>(&fields.value)) {
    line += ",\"value\":";
    platform::appendJson(line, platform::Json(*integer));
  } else if (const auto* real = std::get_if<double>(&fields.value)) {
    line += ",\"value\":";
    platform::appendJson(line, platform::Json(*real));
  }
  if (fields.valueTruncated) line += ",\"valueTruncated\":true";
  line.push_back('}');
  escapeLineBreaks(line, from);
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
