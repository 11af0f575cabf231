#include "platform/utf8.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velm::platform {

size_t utf8SequenceLength(std::string_view text, size_t index) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(index);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint32_t minimum = 0;
  uint32_t scalar = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, scalar = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, scalar = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, scalar = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() - index < length) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(index + k) & 0xC0) != 0x80) return 0;
    scalar = (scalar << 6) | (byte(index + k) & 0x3F);
  }
  if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) return 0;
  return length;
}

bool isValidUtf8(std::string_view text) {
  const char* const bytes = text.data();
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    // Runs of ASCII sixteen or eight bytes at a time.
#if defined(__SSE2__)
    if (i + 16 <= size) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
      const auto high = static_cast<uint32_t>(_mm_movemask_epi8(block));
      if (high == 0) {
        i += 16;
        continue;
      }
      i += static_cast<size_t>(std::countr_zero(high));
    }
#endif
    if (i + 8 <= size) {
      uint64_t word = 0;
      std::memcpy(&word, bytes + i, sizeof word);
      if ((word & 0x8080808080808080u) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t length = utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace velm::platform
