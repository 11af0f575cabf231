#include "quick-start/unicode_text.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <vector>

namespace velm::quickstart::text {
namespace {

std::vector<UChar32> scalars(std::string_view text) {
  std::vector<UChar32> out;
  int32_t i = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    out.push_back(c);
  }
  return out;
}

std::string utf8(const std::vector<UChar32>& scalars, size_t from, size_t to) {
  icu::UnicodeString text;
  for (size_t i = from; i < to; ++i) text.append(scalars[i]);
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::UnicodeString unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string nfc(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  std::string out;
  if (U_FAILURE(status)) {
    text.toUTF8String(out);
    return out;
  }
  const icu::UnicodeString composed = normalizer->normalize(text, status);
  (U_FAILURE(status) ? text : composed).toUTF8String(out);
  return out;
}

// The code-unit offsets of the grapheme boundaries of `text`, 0 and its length included.
std::vector<int32_t> boundaries(const icu::UnicodeString& text) {
  std::vector<int32_t> out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) {
    for (int32_t i = 0; i <= text.length(); i = text.moveIndex32(i, 1)) {
      out.push_back(i);
      if (i == text.length()) break;
    }
    return out;
  }
  breaks->setText(text);
  for (int32_t at = breaks->first(); at != icu::BreakIterator::DONE; at = breaks->next()) {
    out.push_back(at);
  }
  return out;
}

template <typename Keep>
std::string trimmedBy(std::string_view text, Keep drop) {
  const std::vector<UChar32> all = scalars(text);
  size_t from = 0;
  size_t to = all.size();
  while (from < to && drop(all[from])) ++from;
  while (to > from && drop(all[to - 1])) --to;
  if (from == 0 && to == all.size()) return std::string(text);
  return utf8(all, from, to);
}

bool whiteSpace(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

bool newline(UChar32 c) {
  return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

// The scalars of the last grapheme cluster.
std::vector<UChar32> lastCharacter(std::string_view text) {
  const icu::UnicodeString whole = unicode(text);
  const std::vector<int32_t> at = boundaries(whole);
  if (at.size() < 2) return {};
  const icu::UnicodeString last(whole, at[at.size() - 2]);
  std::vector<UChar32> out;
  for (int32_t i = 0; i < last.length(); i = last.moveIndex32(i, 1)) out.push_back(last.char32At(i));
  return out;
}

}  // namespace

std::string trimmed(std::string_view text) { return trimmedBy(text, whiteSpace); }

std::string trimmedSpacesAndTabs(std::string_view text) {
  return trimmedBy(text, [](UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; });
}

std::string lowercasedCanonical(std::string_view text) {
  icu::UnicodeString lower = unicode(text);
  lower.toLower(icu::Locale::getRoot());
  return nfc(lower);
}

bool containsCanonical(std::string_view text, std::string_view part) {
  const icu::UnicodeString whole = unicode(nfc(unicode(text)));
  const icu::UnicodeString piece = unicode(nfc(unicode(part)));
  if (piece.isEmpty()) return true;
  const std::vector<int32_t> at = boundaries(whole);
  auto boundary = [&](int32_t offset) {
    for (int32_t b : at) {
      if (b == offset) return true;
      if (b > offset) return false;
    }
    return false;
  };
  for (int32_t from = whole.indexOf(piece); from >= 0; from = whole.indexOf(piece, from + 1)) {
    if (boundary(from) && boundary(from + piece.length())) return true;
  }
  return false;
}

size_t characterCount(std::string_view text) {
  if (text.empty()) return 0;
  return boundaries(unicode(text)).size() - 1;
}

std::string prefixCharacters(std::string_view text, size_t count) {
  const icu::UnicodeString whole = unicode(text);
  const std::vector<int32_t> at = boundaries(whole);
  if (count + 1 >= at.size()) return std::string(text);
  std::string out;
  icu::UnicodeString(whole, 0, at[count]).toUTF8String(out);
  return out;
}

bool hasAlphanumeric(std::string_view text) {
  for (UChar32 c : scalars(text)) {
    const int32_t mask = U_MASK(u_charType(c));
    if ((mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0) return true;
  }
  return false;
}

bool endsWithWhitespace(std::string_view text) {
  const std::vector<UChar32> last = lastCharacter(text);
  if (last.empty()) return false;
  for (UChar32 c : last) {
    if (!whiteSpace(c)) return false;
  }
  return true;
}

bool endsWithNewline(std::string_view text) {
  const std::vector<UChar32> last = lastCharacter(text);
  return !last.empty() && newline(last.front());
}

}  // namespace velm::quickstart::text
