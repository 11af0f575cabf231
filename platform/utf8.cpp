#include "platform/utf8.hpp"

#include <cstdint>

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
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

}  // namespace velm::platform
