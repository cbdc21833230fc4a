// The byte search every JSON string scanner runs between plain runs of a
// string, shared by the reader and the recording's own scanners.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::json {

#if defined(__SSE2__)
// The special bytes among the 16 at `p`, a bit each (bit i for p[i]): quotes,
// backslashes and control bytes, and with `StopAtNonAscii` every byte of
// 0x80 or above.
template <bool StopAtNonAscii>
inline unsigned string_special_mask(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i low;
  if constexpr (StopAtNonAscii) {
    // Signed: bytes of 0x80 and above are negative and so count too.
    low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  } else {
    // Unsigned: the control bytes only.
    low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
  }
  const __m128i hit = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
      low);
  return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// The first quote, backslash or control byte in [p, end), or `end`. With
// `StopAtNonAscii`, also the first byte of 0x80 or above (for a scanner that
// checks UTF-8 itself); without, such bytes are ordinary (the text is
// known to be UTF-8). Sixteen bytes a step with SSE2, because decoding an
// event searches most of its text this way; guarded by event_bench's
// decode_every_event.
template <bool StopAtNonAscii>
inline const char* find_string_special(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const unsigned bits = string_special_mask<StopAtNonAscii>(p);
    if (bits != 0) return p + std::countr_zero(bits);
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
