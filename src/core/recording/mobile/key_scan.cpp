#include "core/recording/mobile/key_scan.h"

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/system/cpu.h"

namespace corvane::recording::mobile {

namespace {

constexpr std::string_view wireframe_word = "wireframe";
constexpr std::string_view screenshot_word = "screenshot";
constexpr std::string_view marker_prefix = "\"data-posthog-";

// The keys found around an occurrence of the bare word "wireframe" at `at`.
unsigned keys_at_wireframe(std::string_view text, std::size_t at) {
  if (at == 0 || text[at - 1] != '"') return 0;
  const std::size_t end = at + wireframe_word.size();
  if (text.substr(at, wireframe_word.size()) != wireframe_word || end >= text.size()) return 0;
  if (text[end] == '"') return key_wireframe;
  if (text[end] == 's' && end + 1 < text.size() && text[end + 1] == '"') return key_wireframes;
  return 0;
}

// The keys found around an occurrence of the bare word "screenshot" at `at`.
unsigned keys_at_screenshot(std::string_view text, std::size_t at) {
  const std::size_t end = at + screenshot_word.size();
  if (at == 0 || text.substr(at, screenshot_word.size()) != screenshot_word || end >= text.size() ||
      text[end] != '"') {
    return 0;
  }
  if (text[at - 1] == '"') return key_screenshot;
  if (at >= marker_prefix.size() &&
      text.substr(at - marker_prefix.size(), marker_prefix.size()) == marker_prefix) {
    return key_screenshot_marker;
  }
  return 0;
}

// Candidates are found by two bytes at a fixed distance (the first letter of
// the word and a later one), which rarely meet by chance, then checked whole.
constexpr std::size_t wireframe_probe = 7;   // 'm' of "wireframe"
constexpr std::size_t screenshot_probe = 9;  // 't' of "screenshot"

unsigned scan_scalar(std::string_view text, std::size_t from, std::size_t to) {
  unsigned found = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] == 'w') found |= keys_at_wireframe(text, i);
    if (text[i] == 's') found |= keys_at_screenshot(text, i);
  }
  return found;
}

// Checks the candidates of one block: bit k of `wire`/`shot` marks a possible
// word at `at + k`.
unsigned check_candidates(std::string_view text, std::size_t at, std::uint64_t wire,
                          std::uint64_t shot) {
  unsigned found = 0;
  while (wire != 0) {
    found |= keys_at_wireframe(text, at + static_cast<std::size_t>(__builtin_ctzll(wire)));
    wire &= wire - 1;
  }
  while (shot != 0) {
    found |= keys_at_screenshot(text, at + static_cast<std::size_t>(__builtin_ctzll(shot)));
    shot &= shot - 1;
  }
  return found;
}

#if defined(__x86_64__)
// AVX2 doubles the positions per compare over the SSE2 loop below, and the
// search reads every byte of a web recording (which has no mobile keys);
// bench_find_mobile_keys in bench/core/recording/mobile/mobile_bench.cpp
// guards it. Blocks of 32 starting positions; each block reads up to the screenshot
// probe beyond its last position. Returns where the scalar tail starts.
__attribute__((target("avx2"))) std::size_t scan_avx2(std::string_view text, unsigned& found) {
  const char* data = text.data();
  const __m256i w = _mm256_set1_epi8('w');
  const __m256i m = _mm256_set1_epi8('m');
  const __m256i s = _mm256_set1_epi8('s');
  const __m256i t = _mm256_set1_epi8('t');
  std::size_t i = 0;
  for (; i + 32 + screenshot_probe <= text.size(); i += 32) {
    const char* p = data + i;
    const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i at_m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + wireframe_probe));
    const __m256i at_t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + screenshot_probe));
    const __m256i wire = _mm256_and_si256(_mm256_cmpeq_epi8(at, w), _mm256_cmpeq_epi8(at_m, m));
    const __m256i shot = _mm256_and_si256(_mm256_cmpeq_epi8(at, s), _mm256_cmpeq_epi8(at_t, t));
    const auto wire_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(wire));
    const auto shot_bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(shot));
    if ((wire_bits | shot_bits) != 0) found |= check_candidates(text, i, wire_bits, shot_bits);
  }
  return i;
}
#endif

}  // namespace

unsigned find_mobile_keys(std::string_view text) {
  unsigned found = 0;
  std::size_t i = 0;
#if defined(__x86_64__)
  if (system::simd_path() == system::SimdPath::avx2) i = scan_avx2(text, found);
#endif
#if defined(__SSE2__)
  // Blocks of 16 starting positions, as above: the portable path of the
  // same search over every byte; guarded by bench_find_mobile_keys/0 in
  // the same bench.
  const char* data = text.data();
  const __m128i w = _mm_set1_epi8('w');
  const __m128i m = _mm_set1_epi8('m');
  const __m128i s = _mm_set1_epi8('s');
  const __m128i t = _mm_set1_epi8('t');
  for (; i + 16 + screenshot_probe <= text.size(); i += 16) {
    const auto load = [&](std::size_t at) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    };
    const __m128i at = load(i);
    const __m128i wire =
        _mm_and_si128(_mm_cmpeq_epi8(at, w), _mm_cmpeq_epi8(load(i + wireframe_probe), m));
    const __m128i shot =
        _mm_and_si128(_mm_cmpeq_epi8(at, s), _mm_cmpeq_epi8(load(i + screenshot_probe), t));
    const auto wire_bits = static_cast<std::uint32_t>(_mm_movemask_epi8(wire));
    const auto shot_bits = static_cast<std::uint32_t>(_mm_movemask_epi8(shot));
    if ((wire_bits | shot_bits) != 0) found |= check_candidates(text, i, wire_bits, shot_bits);
  }
#endif
  return found | scan_scalar(text, i, text.size());
}

}  // namespace corvane::recording::mobile
