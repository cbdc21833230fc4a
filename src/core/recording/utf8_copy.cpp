#include "core/recording/utf8_copy.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::recording {

namespace {

// Texts are checked and copied in stretches of this size, each copied while
// it is still in the cache.
constexpr std::size_t stretch = std::size_t{1} << 16;

// ---------------------------------------------------------------------------
// Byte by byte: the reference rules, and the path of machines without AVX2.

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

// Checks the bytes; with `out` non-null also appends them to it.
bool scan_bytewise(const unsigned char* p, const unsigned char* end, std::string* out) {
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
    if (out && (static_cast<std::size_t>(p - copied) >= stretch || p >= end)) {
      out->append(reinterpret_cast<const char*>(copied), static_cast<std::size_t>(p - copied));
      copied = p;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// 32 bytes at a time with AVX2.
//
// Every byte is classified together with the byte before it by three table
// lookups (high nibble of the previous byte, its low nibble, high nibble of
// this byte); each table marks the error classes a pair can belong to, so
// the AND of the three is non-zero exactly for a bad pair: a lead without
// its continuation, a stray continuation, an overlong form, a surrogate or a
// code point above U+10FFFF. Third and fourth bytes of a sequence are
// continuations that the pair tables cannot see; they are checked against
// the lead two or three bytes before. A text that is mostly two-byte
// sequences (compressed fields carry one character per byte) is checked at
// close to the speed of plain ASCII.

#if defined(__x86_64__)

constexpr std::uint8_t too_short = 1 << 0;       // lead then ASCII or lead
constexpr std::uint8_t too_long = 1 << 1;        // ASCII then continuation
constexpr std::uint8_t overlong_3 = 1 << 2;      // E0 80..9F
constexpr std::uint8_t too_large = 1 << 3;       // F4 90..BF, F5..FF then continuation
constexpr std::uint8_t surrogate = 1 << 4;       // ED A0..BF
constexpr std::uint8_t overlong_2 = 1 << 5;      // C0..C1 then continuation
constexpr std::uint8_t too_large_1000 = 1 << 6;  // F5..FF 80..8F
constexpr std::uint8_t overlong_4 = 1 << 6;      // F0 80..8F
constexpr std::uint8_t two_conts = 1 << 7;       // continuation then continuation
constexpr std::uint8_t carry = too_short | too_long | two_conts;

#define CORVANE_TABLE16(...) _mm256_setr_epi8(__VA_ARGS__, __VA_ARGS__)

struct Avx2Checker {
  __m256i error;
  __m256i previous;    // the last 32 bytes checked
  __m256i incomplete;  // non-zero where the last bytes open a sequence

  __attribute__((target("avx2"))) static __m256i high_nibbles(__m256i v) {
    return _mm256_and_si256(_mm256_srli_epi16(v, 4), _mm256_set1_epi8(0x0F));
  }

  // The 32 bytes of `input` shifted back by N: the bytes N positions earlier.
  template <int N>
  __attribute__((target("avx2"))) static __m256i earlier(__m256i input, __m256i previous) {
    return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
  }

  __attribute__((target("avx2"))) void check(__m256i input) {
    const __m256i prev1 = earlier<1>(input, previous);
    const __m256i byte_1_high = _mm256_shuffle_epi8(
        CORVANE_TABLE16(
            static_cast<char>(too_long), static_cast<char>(too_long), static_cast<char>(too_long),
            static_cast<char>(too_long), static_cast<char>(too_long), static_cast<char>(too_long),
            static_cast<char>(too_long), static_cast<char>(too_long), static_cast<char>(two_conts),
            static_cast<char>(two_conts), static_cast<char>(two_conts),
            static_cast<char>(two_conts), static_cast<char>(too_short | overlong_2),
            static_cast<char>(too_short), static_cast<char>(too_short | overlong_3 | surrogate),
            static_cast<char>(too_short | too_large | too_large_1000 | overlong_4)),
        high_nibbles(prev1));
    const __m256i byte_1_low = _mm256_shuffle_epi8(
        CORVANE_TABLE16(static_cast<char>(carry | overlong_3 | overlong_2 | overlong_4),
                        static_cast<char>(carry | overlong_2), static_cast<char>(carry),
                        static_cast<char>(carry), static_cast<char>(carry | too_large),
                        static_cast<char>(carry | too_large | too_large_1000),
                        static_cast<char>(carry | too_large | too_large_1000),
                        static_cast<char>(carry | too_large | too_large_1000),
                        static_cast<char>(carry | too_large | too_large_1000),
                        static_cast<char>(carry | too_large | too_large_1000),
                        static_cast<char>(carry | too_large | too_large_1000),
                        static_cast<char>(carry | too_large | too_large_1000),
                        static_cast<char>(carry | too_large | too_large_1000),
                        static_cast<char>(carry | too_large | too_large_1000 | surrogate),
                        static_cast<char>(carry | too_large | too_large_1000),
                        static_cast<char>(carry | too_large | too_large_1000)),
        _mm256_and_si256(prev1, _mm256_set1_epi8(0x0F)));
    const __m256i byte_2_high = _mm256_shuffle_epi8(
        CORVANE_TABLE16(
            static_cast<char>(too_short), static_cast<char>(too_short),
            static_cast<char>(too_short), static_cast<char>(too_short),
            static_cast<char>(too_short), static_cast<char>(too_short),
            static_cast<char>(too_short), static_cast<char>(too_short),
            static_cast<char>(too_long | overlong_2 | two_conts | overlong_3 | too_large_1000 |
                              overlong_4),
            static_cast<char>(too_long | overlong_2 | two_conts | overlong_3 | too_large),
            static_cast<char>(too_long | overlong_2 | two_conts | surrogate | too_large),
            static_cast<char>(too_long | overlong_2 | two_conts | surrogate | too_large),
            static_cast<char>(too_short), static_cast<char>(too_short),
            static_cast<char>(too_short), static_cast<char>(too_short)),
        high_nibbles(input));
    const __m256i special =
        _mm256_and_si256(_mm256_and_si256(byte_1_high, byte_1_low), byte_2_high);
    // A third byte follows a lead of E0 or more two bytes before; a fourth
    // follows F0 or more three bytes before. Those must be continuations,
    // which the pair check marks with two_conts.
    const __m256i third = _mm256_subs_epu8(earlier<2>(input, previous), _mm256_set1_epi8(0x60));
    const __m256i fourth = _mm256_subs_epu8(earlier<3>(input, previous), _mm256_set1_epi8(0x70));
    const __m256i must_continue =
        _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
    error = _mm256_or_si256(error, _mm256_xor_si256(must_continue, special));
    // The last three bytes may open a sequence the next block must finish.
    incomplete = _mm256_subs_epu8(
        input,
        _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xF0 - 1),
                         static_cast<char>(0xE0 - 1), static_cast<char>(0xC0 - 1)));
    previous = input;
  }

  // Checks 64 bytes; a block of ASCII only needs nothing left open before it.
  __attribute__((target("avx2"))) void check_block(const unsigned char* p) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0) {
      error = _mm256_or_si256(error, incomplete);
      return;
    }
    check(a);
    check(b);
  }
};

#undef CORVANE_TABLE16

__attribute__((target("avx2"))) bool scan_avx2(const unsigned char* p, const unsigned char* end,
                                               std::string* out) {
  Avx2Checker checker{_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
  while (p < end) {
    const std::size_t length = std::min(stretch, static_cast<std::size_t>(end - p));
    const unsigned char* stop = p + length;
    const unsigned char* q = p;
    for (; stop - q >= 64; q += 64) checker.check_block(q);
    if (q < stop) {
      // The tail, padded with ASCII zeros: a sequence cut short by the end
      // of the text meets a zero and fails like any other short one.
      alignas(32) unsigned char tail[64] = {};
      std::memcpy(tail, q, static_cast<std::size_t>(stop - q));
      checker.check_block(tail);
    }
    if (!_mm256_testz_si256(checker.error, checker.error)) return false;
    if (out) out->append(reinterpret_cast<const char*>(p), length);
    p = stop;
  }
  checker.error = _mm256_or_si256(checker.error, checker.incomplete);
  return _mm256_testz_si256(checker.error, checker.error);
}

const bool has_avx2 = __builtin_cpu_supports("avx2");

#endif

bool scan(const unsigned char* p, const unsigned char* end, std::string* out) {
#if defined(__x86_64__)
  if (has_avx2) return scan_avx2(p, end, out);
#endif
  return scan_bytewise(p, end, out);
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
