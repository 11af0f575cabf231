// The string writer, its measurer and the UTF-8 check work on eight bytes at a time; each is
// held here against a plain byte-at-a-time writer over inputs that put every kind of byte at
// every offset of a word, split sequences across words and end strings inside a word.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/utf8.hpp"

namespace velm::platform {
namespace {

// The length of the well-formed UTF-8 sequence at text[at], or 0: decoded by hand, apart
// from the code under test.
size_t sequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  uint32_t scalar = 0;
  uint32_t least = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, scalar = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, scalar = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, scalar = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    scalar = scalar << 6 | (byte(at + k) & 0x3Fu);
  }
  if (scalar < least || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar < 0xE000)) return 0;
  return length;
}

// The written string, one byte at a time; nothing for text that is not UTF-8.
std::optional<std::string> reference(std::string_view text, bool lineBreaks) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t length = sequenceLength(text, i);
    if (length == 0) return std::nullopt;
    const std::string_view sequence = text.substr(i, length);
    i += length;
    if (lineBreaks && sequence == "\u0085") {
      out += "\\u0085";
    } else if (lineBreaks && sequence == "\u2028") {
      out += "\\u2028";
    } else if (lineBreaks && sequence == "\u2029") {
      out += "\\u2029";
    } else if (c == '"' || c == '\\' || c == '/') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += sequence;
    }
  }
  return out + "\"";
}

// Every way into the writer agrees with the reference for `whole`, after `prefix`. The text
// is read from a heap copy of exactly its size, so that a sanitizer sees a read past it.
void expectWrittenAsReference(const std::string& whole, const std::string& prefix = "p") {
  SCOPED_TRACE(testing::PrintToString(whole));
  const std::unique_ptr<char[]> copy(new char[whole.size()]);
  std::memcpy(copy.get(), whole.data(), whole.size());
  const std::string_view text(copy.get(), whole.size());
  const std::optional<std::string> kept = reference(text, false);
  const std::optional<std::string> escaped = reference(text, true);
  EXPECT_EQ(isValidUtf8(text), kept.has_value());
  std::string out = prefix;
  std::string lines = prefix;
  if (kept) {
    EXPECT_EQ(writtenStringLength(text), kept->size());
    EXPECT_EQ(writeJson(Json(text)), *kept);
    appendJsonString(out, text);
    EXPECT_EQ(out, prefix + *kept);
    appendJsonString(lines, text, JsonLineBreaks::escaped);
    EXPECT_EQ(lines, prefix + *escaped);
  } else {
    EXPECT_THROW((void)writtenStringLength(text), JsonWriteError);
    EXPECT_THROW((void)writeJson(Json(text)), JsonWriteError);
    EXPECT_THROW(appendJsonString(out, text), JsonWriteError);
    EXPECT_EQ(out, prefix);
    EXPECT_THROW(appendJsonString(lines, text, JsonLineBreaks::escaped), JsonWriteError);
    EXPECT_EQ(lines, prefix);
  }
  // Into room of exactly the promised size, on the heap, so that a sanitizer sees a write
  // past it.
  for (const JsonLineBreaks breaks : {JsonLineBreaks::kept, JsonLineBreaks::escaped}) {
    const std::optional<std::string>& expected = breaks == JsonLineBreaks::kept ? kept : escaped;
    std::vector<char> room(jsonStringRoom(text.size()));
    if (expected) {
      char* const end = writeJsonString(room.data(), text, breaks);
      EXPECT_EQ(std::string(room.data(), end), *expected);
    } else {
      EXPECT_THROW((void)writeJsonString(room.data(), text, breaks), JsonWriteError);
    }
  }
}

// Byte strings put at every offset of plain text of every length up to three words.
void expectAtEveryOffset(const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) {
    for (size_t before = 0; before <= 17; ++before) {
      for (size_t after = 0; after <= 9; ++after) {
        expectWrittenAsReference(std::string(before, 'a') + piece + std::string(after, 'z'));
      }
    }
  }
}

TEST(JsonString, EveryByteValueAtEveryOffsetOfAWord) {
  std::vector<std::string> bytes;
  for (int c = 0; c < 256; ++c) bytes.emplace_back(1, static_cast<char>(c));
  expectAtEveryOffset(bytes);
}

TEST(JsonString, SequencesSplitAcrossWordsAndCutAtTheirEdges) {
  expectAtEveryOffset({
      "\xC2\x80", "\xC2\x85", "\xDF\xBF", "\xE0\xA0\x80", "\xE2\x80\xA7", "\xE2\x80\xA8",
      "\xE2\x80\xA9", "\xEF\xBF\xBF", "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF",
      // Not UTF-8: cut sequences, overlong forms, surrogates, past U+10FFFF, stray bytes.
      "\xC2", "\xE2\x80", "\xF0\x9F\x98", "\x80", "\xBF\x80", "\xC0\x80", "\xC1\xBF",
      "\xE0\x80\x80", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x80\x80\x80", "\xF4\x90\x80\x80",
      "\xF5\x80\x80\x80", "\xFF", "\xC2\x41", "\xE2\x28\xA1",
      // Escapes next to sequences and to each other, within one word and across two.
      "\"\\/", "\n\xC2\x85\t", "\xE2\x80\xA8\"\xE2\x80\xA9", "\x1f\x01\b\f\r",
  });
}

TEST(JsonString, ShortAndEmptyStrings) {
  for (const std::string text : {"", "a", "\"", "ab", "a/c", "\xC3\xA9", "abcde\n", "abcdefg",
                                 "\xF0\x9F\x98\x80xyz", "\x7f\x7f\x7f\x7f\x7f\x7f\x7f"}) {
    expectWrittenAsReference(text, "");
    expectWrittenAsReference(text);
  }
}

// Text that is all escapes grows far past the room the writer first makes.
TEST(JsonString, TextOfEscapesOnlyGrowsTheOutput) {
  for (const size_t size : {7, 8, 9, 64, 1000, 4099}) {
    expectWrittenAsReference(std::string(size, '\x01'));
    expectWrittenAsReference(std::string(size, '"'), std::string(300, 'p'));
    std::string breaks;
    for (size_t i = 0; i < size; ++i) breaks += "\u2028";
    expectWrittenAsReference(breaks);
  }
}

// Room is made for the text as it stands and grown as escapes need it: escapes that come
// late, in whole blocks, in the last bytes, or as escaped line breaks.
TEST(JsonString, RoomGrowsWhereverTheEscapesCome) {
  std::string lateBreaks(2000, 'a');
  for (int i = 0; i < 700; ++i) lateBreaks += "\xE2\x80\xA8";
  for (const std::string& text :
       {std::string(3000, 'a') + std::string(1000, '\x01'),
        std::string(1000, '\x1f') + std::string(3000, 'a'),
        std::string(4093, 'a') + std::string(15, '\x02'), lateBreaks}) {
    expectWrittenAsReference(text);
    expectWrittenAsReference(text, std::string(5000, 'p'));
  }
  std::string escapes;
  for (int i = 0; i < 900; ++i) escapes += "\"\xE2\x80\xA9/";
  expectWrittenAsReference(escapes);
}

// Random mixes of the pieces above, from a fixed seed; one round in four adds a piece that
// is not UTF-8 (or, next to another piece, may complete one).
TEST(JsonString, MixedTextMatchesTheReference) {
  const std::vector<std::string> pieces = {
      "a", "Save as", "/", "\"", "\\", "\n", "\x01", "\x7f", "\xC3\xA9", "\xC2\x85",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "{\"title\":"};
  const std::vector<std::string> broken = {"\xC3", "\x80", "\xED\xA0\x80", "\xF0\x9F"};
  std::mt19937 random(14);
  std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<size_t> count(0, 40);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (size_t n = count(random); n > 0; --n) text += pieces[piece(random)];
    if (round % 4 == 0) {
      const std::string& bad = broken[random() % broken.size()];
      text.insert(random() % (text.size() + 1), bad);
    }
    expectWrittenAsReference(text);
  }
}

}  // namespace
}  // namespace velm::platform
