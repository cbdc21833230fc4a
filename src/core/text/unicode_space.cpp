/*
 * Recognises Unicode White_Space in UTF-8 by matching encoded bytes, with no decoding.
 * unicode_space_prefix checks lead bytes for each encoded character. The suffix, trimming and
 * first-byte helpers are built on it by repeated calls, one character at a time.
 */
#include "core/text/unicode_space.h"

namespace corvane::text {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::size_t unicode_space_prefix(std::string_view text) {
  if (text.empty()) return 0;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // ASCII white space is one byte; any other ASCII byte means no white space.
  if ((b(0) >= 0x09 && b(0) <= 0x0D) || b(0) == 0x20) return 1;
  if (b(0) < 0x80) return 0;
  // U+0085 and U+00A0 are encoded as C2 85 and C2 A0.
  if (text.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (text.size() < 3) return 0;
  if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  // E2 80 80 to E2 80 8A encode U+2000 to U+200A.
  if (b(0) == 0xE2 && b(1) == 0x80 &&
      ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

std::size_t unicode_space_suffix(std::string_view text) {
  // A lead byte is never a continuation byte, so the one sequence that
  // ends the text is found by trying each length.
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    // The tail is tried as 1, 2 and 3 bytes. A text ending in E3 80 80 fails at lengths 1 and 2,
    // whose first byte is a continuation byte, and matches at length 3.
    if (unicode_space_prefix(text.substr(text.size() - length)) == length) return length;
  }
  return 0;
}

std::string_view trim_unicode_space(std::string_view text) {
  while (std::size_t n = unicode_space_prefix(text)) text.remove_prefix(n);
  return trim_end_unicode_space(text);
}

std::string_view trim_end_unicode_space(std::string_view text) {
  while (std::size_t n = unicode_space_suffix(text)) text.remove_suffix(n);
  return text;
}

char first_after_unicode_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = unicode_space_prefix(text);
    if (n == 0) return text.front();
    text.remove_prefix(n);
  }
  // An empty or all-white-space text gives 0.
  return 0;
}

}  // namespace corvane::text
