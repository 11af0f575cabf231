#include "platform/json.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Text is looked at sixteen bytes at a time where the processor has SSE2 (every x86-64
// does); elsewhere the byte loops below do all the work.
constexpr size_t kBlock = 16;

#if defined(__SSE2__)

__m128i loadBlock(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

void storeBlock(char* at, __m128i block) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(at), block);
}

// The bytes equal to the quotation mark, the backslash or "/", as 0xFF bytes.
__m128i quoted(__m128i block) {
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')),
                                   _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))),
                      _mm_cmpeq_epi8(block, _mm_set1_epi8('/')));
}

// Control characters and bytes from 0x80 on (negative as signed bytes), as 0xFF bytes.
__m128i belowSpace(__m128i block) { return _mm_cmplt_epi8(block, _mm_set1_epi8(0x20)); }

// Bit k set for byte k of the block that is 0xFF.
uint32_t marks(__m128i block) { return static_cast<uint32_t>(_mm_movemask_epi8(block)); }
#endif

// The written length of a string, its quotes and escapes included. Throws JsonWriteError
// for text that is not UTF-8.
size_t writtenLength(std::string_view text) {
  const char* const bytes = text.data();
  const size_t size = text.size();
  size_t length = size + 2;
  bool nonAscii = false;
  size_t i = 0;
#if defined(__SSE2__)
  // Quotation marks, backslashes and "/" are counted per byte position (each 0xFF subtracts
  // one), for at most 255 blocks, then summed.
  const auto sum = [](__m128i counts) {
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    return static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
           static_cast<size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  };
  uint32_t high = 0;
  // Counts the escapes of the block at `at` among the bytes that `keep` marks (as bits,
  // and as 0xFF bytes in `keepBytes`).
  const auto count = [&](size_t at, uint32_t keep, __m128i keepBytes, __m128i& counts) {
    const __m128i block = loadBlock(bytes + at);
    counts = _mm_sub_epi8(counts, _mm_and_si128(quoted(block), keepBytes));
    const uint32_t below = marks(belowSpace(block)) & keep;
    if (below == 0) return;
    const uint32_t blockHigh = marks(block) & keep;
    high |= blockHigh;
    for (uint32_t controls = below & ~blockHigh; controls != 0; controls &= controls - 1) {
      const auto c = static_cast<unsigned char>(bytes[at + std::countr_zero(controls)]);
      length += escapes[c].length - 1u;
    }
  };
  const __m128i all = _mm_set1_epi8(-1);
  while (i + kBlock <= size) {
    const size_t stop = i + std::min((size - i) / kBlock, size_t{255}) * kBlock;
    __m128i counts = _mm_setzero_si128();
    for (; i < stop; i += kBlock) count(i, 0xFFFF, all, counts);
    length += sum(counts);
  }
  // The bytes after the last whole block, as the end of a block that overlaps it.
  if (i < size && size >= kBlock) {
    // A block of zero bytes then one of 0xFF: from offset n on, a block whose last n bytes
    // are 0xFF.
    static constexpr std::array<char, 2 * kBlock> lastBytes = [] {
      std::array<char, 2 * kBlock> bytes{};
      for (size_t k = kBlock; k < 2 * kBlock; ++k) bytes[k] = static_cast<char>(0xFF);
      return bytes;
    }();
    const size_t rest = size - i;
    __m128i counts = _mm_setzero_si128();
    count(size - kBlock, (0xFFFFu << (kBlock - rest)) & 0xFFFFu,
          loadBlock(lastBytes.data() + rest), counts);
    length += sum(counts);
    i = size;
  }
  nonAscii = high != 0;
#endif
  unsigned char seen = 0;
  for (; i < size; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    length += escapes[c].length - 1u;  // a byte from 0x80 on counts one
    seen |= c;
  }
  if ((nonAscii || (seen & 0x80) != 0) && !isValidUtf8(text)) {
    throw JsonWriteError("string is not valid UTF-8");
  }
  return length;
}

// Room the writer keeps ahead of it: a block stored whole, the escapes of one block (each
// \u00XX adds five bytes), an escape stored as eight bytes, the closing quote, and slack.
constexpr size_t kAhead = 128;
// A string is filled this many bytes at a time (past the room kept ahead).
constexpr size_t kStep = 1024;

// Room the caller made for the worst case: nothing to do.
struct FixedRoom {
  void make(char*& /*to*/, size_t /*at*/) {}
};

// Room in a string: allocated once for the text with a quarter more for escapes, filled a
// step at a time, grown when escapes need more.
class GrowingRoom {
 public:
  GrowingRoom(std::string& out, size_t size) : out_(out), size_(size) {
    out_.reserve(out_.size() + size + size / 4 + kAhead);
    end_ = out_.data() + out_.size();
  }

  // Keeps kAhead bytes of room from `to` on, where text from `at` on is written next.
  void make(char*& to, size_t at) {
    if (end_ - to >= static_cast<ptrdiff_t>(kAhead)) return;
    const auto used = static_cast<size_t>(to - out_.data());
    out_.resize(used + kAhead + std::min(size_ - at, kStep));
    to = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  // Cuts the string after `end`.
  void finish(const char* end) { out_.resize(static_cast<size_t>(end - out_.data())); }

 private:
  std::string& out_;
  const size_t size_;
  char* end_ = nullptr;
};

// Whether any of eight bytes does not stand as it is: below 0x20, from 0x80 on, or one of
// the quotation mark, the backslash and "/". (Each test is exact for the word as a whole,
// though not byte by byte.)
constexpr bool anySpecial(uint64_t word) {
  constexpr uint64_t ones = 0x0101010101010101;
  constexpr uint64_t high = 0x8080808080808080;
  const auto anyZero = [](uint64_t bytes) { return (bytes - ones) & ~bytes & high; };
  return (((word - ones * 0x20) & ~word & high) | anyZero(word ^ (ones * '"')) |
          anyZero(word ^ (ones * '\\')) | anyZero(word ^ (ones * '/')) | (word & high)) != 0;
}

// Writes the UTF-8 sequence at text[at] to `to`, checked, and moves `at` past it; returns
// the end of what it wrote.
char* writeSequence(char* to, std::string_view text, size_t& at, bool lineBreaks) {
  const size_t length = utf8SequenceLength(text, at);
  if (length == 0) throw JsonWriteError("string is not valid UTF-8");
  const char* const from = text.data() + at;
  at += length;
  if (lineBreaks) {
    const char* escaped = nullptr;
    if (length == 2 && from[0] == '\xC2' && from[1] == '\x85') {
      escaped = "\\u0085";
    } else if (length == 3 && from[0] == '\xE2' && from[1] == '\x80' &&
               (from[2] == '\xA8' || from[2] == '\xA9')) {
      escaped = from[2] == '\xA8' ? "\\u2028" : "\\u2029";
    }
    if (escaped != nullptr) {
      std::memcpy(to, escaped, 6);
      return to + 6;
    }
  }
  for (size_t k = 0; k < length; ++k) to[k] = from[k];
  return to + length;
}

// Writes `text` quoted at `to` and returns the end of what it wrote, with room from `room`
// (kAhead bytes, made before each block and before the last bytes). Throws JsonWriteError
// for text that is not UTF-8.
template <typename Room>
char* writeQuoted(char* to, std::string_view text, bool lineBreaks, Room& room) {
  const char* const bytes = text.data();
  const size_t size = text.size();
  size_t i = 0;
  room.make(to, i);
  *to++ = '"';
#if defined(__SSE2__)
  // A block is copied whole; from its first byte that does not stand as it is, the text is
  // written again, each escape followed by a copy of the sixteen bytes after it.
  while (i + kBlock <= size) {
    room.make(to, i);
    const __m128i block = loadBlock(bytes + i);
    storeBlock(to, block);
    uint32_t special = marks(_mm_or_si128(quoted(block), belowSpace(block)));
    if (special == 0) {
      i += kBlock;
      to += kBlock;
      continue;
    }
    const size_t blockStart = i;
    size_t done = 0;  // bytes of the block written; those up to the next mark are stored
    while (true) {
      const auto k = static_cast<size_t>(std::countr_zero(special));
      to += k - done;
      const auto c = static_cast<unsigned char>(bytes[blockStart + k]);
      if (c >= 0x80) {
        i = blockStart + k;
        to = writeSequence(to, text, i, lineBreaks);
        break;
      }
      const Escape& escape = escapes[c];
      std::memcpy(to, &escape, sizeof escape);
      to += escape.length;
      done = k + 1;
      special &= special - 1;
      if (blockStart + done + kBlock > size) {
        i = blockStart + done;
        break;
      }
      storeBlock(to, loadBlock(bytes + blockStart + done));
      if (special == 0) {
        to += kBlock - done;
        i = blockStart + kBlock;
        break;
      }
    }
  }
#endif
  // The last bytes, fewer than a block (or, without blocks, a block's worth at a time):
  // eight at a time while they stand as they are, then one at a time.
  while (i < size) {
    room.make(to, i);
    const size_t stop = std::min(size, i + kBlock - 1);
    while (i + 8 <= stop) {
      uint64_t word = 0;
      std::memcpy(&word, bytes + i, sizeof word);
      if (anySpecial(word)) break;
      std::memcpy(to, &word, sizeof word);
      to += 8;
      i += 8;
    }
    while (i < stop) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c >= 0x80) {
        to = writeSequence(to, text, i, lineBreaks);
        continue;
      }
      const Escape& escape = escapes[c];
      std::memcpy(to, &escape, sizeof escape);
      to += escape.length;
      ++i;
    }
  }
  *to++ = '"';
  return to;
}

// The caller restores `out` on a throw.
void writeString(std::string& out, std::string_view text, bool lineBreaks = false) {
  const size_t start = out.size();
  GrowingRoom room(out, text.size());
  char* const from = out.data() + start;
  room.finish(writeQuoted(from, text, lineBreaks, room));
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

char* writeJsonString(char* to, std::string_view text, JsonLineBreaks lineBreaks) {
  FixedRoom room;
  return writeQuoted(to, text, lineBreaks == JsonLineBreaks::escaped, room);
}

void appendJsonString(std::string& out, std::string_view text, JsonLineBreaks lineBreaks) {
  const size_t mark = out.size();
  try {
    writeString(out, text, lineBreaks == JsonLineBreaks::escaped);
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
