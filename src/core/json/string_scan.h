// The byte search every JSON string scanner runs between plain runs of a
// string, shared by the reader and the recording's own scanners.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::json {

// The first quote, backslash or control byte in [p, end), or `end`. With
// `StopAtNonAscii`, also the first byte of 0x80 or above (for a scanner that
// checks UTF-8 itself); without, such bytes are ordinary (the text is
// known to be UTF-8).
template <bool StopAtNonAscii>
inline const char* find_string_special(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i low;
    if constexpr (StopAtNonAscii) {
      // Signed: bytes of 0x80 and above are negative and so count too.
      low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    } else {
      // Unsigned: the control bytes only.
      low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    }
    const __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), low);
    const int bits = _mm_movemask_epi8(hit);
    if (bits != 0) return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || (StopAtNonAscii && c >= 0x80)) return p;
  }
  return end;
}

}  // namespace corvane::json
