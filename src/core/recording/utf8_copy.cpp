#include "core/recording/utf8_copy.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::recording {

namespace {

// Length of the well-formed sequence at p (lead byte >= 0x80), or 0.
std::size_t sequence_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char lead = p[0];
  const std::ptrdiff_t left = end - p;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (left < static_cast<std::ptrdiff_t>(length)) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
  }
  return length;
}

// True when the 64 bytes at p are all ASCII.
bool ascii_block(const unsigned char* p) {
#if defined(__SSE2__)
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  return _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0;
#else
  std::uint64_t words[8];
  std::memcpy(words, p, 64);
  std::uint64_t all = 0;
  for (std::uint64_t w : words) all |= w;
  return (all & 0x8080808080808080ull) == 0;
#endif
}

// Checks the bytes; with `out` non-null also appends them to it, in 64 KiB
// stretches, each while it is still in the cache.
bool scan(const unsigned char* p, const unsigned char* end, std::string* out) {
  constexpr std::ptrdiff_t block = 64;
  const unsigned char* copied = p;  // everything before has been copied
  while (p < end) {
    while (end - p >= block && ascii_block(p)) p += block;
    // Then byte by byte up to the end of the next block: ASCII, or whole
    // multi-byte sequences (which may run past the block).
    const unsigned char* stop = end - p >= block ? p + block : end;
    while (p < stop) {
      if (*p < 0x80) {
        ++p;
        continue;
      }
      const std::size_t length = sequence_length(p, end);
      if (length == 0) return false;
      p += length;
    }
    if (out && (p - copied >= (1 << 16) || p >= end)) {
      out->append(reinterpret_cast<const char*>(copied), static_cast<std::size_t>(p - copied));
      copied = p;
    }
  }
  return true;
}

}  // namespace

bool append_utf8(std::string& out, std::string_view input) {
  out.reserve(out.size() + input.size());
  const auto* p = reinterpret_cast<const unsigned char*>(input.data());
  return scan(p, p + input.size(), &out);
}

bool check_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  return scan(p, p + text.size(), nullptr);
}

}  // namespace corvane::recording
