#include "core/recording/mobile/key_scan.h"

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  if (at == 0 || text.substr(at, screenshot_word.size()) != screenshot_word ||
      end >= text.size() || text[end] != '"') {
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

}  // namespace

unsigned find_mobile_keys(std::string_view text) {
  unsigned found = 0;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Blocks of 16 starting positions; each block reads up to the screenshot
  // probe beyond its last position.
  const char* data = text.data();
  const __m128i w = _mm_set1_epi8('w');
  const __m128i m = _mm_set1_epi8('m');
  const __m128i s = _mm_set1_epi8('s');
  const __m128i t = _mm_set1_epi8('t');
  for (; i + 16 + screenshot_probe <= text.size(); i += 16) {
    const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i at_m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + wireframe_probe));
    const __m128i at_t =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + screenshot_probe));
    const __m128i wire = _mm_and_si128(_mm_cmpeq_epi8(at, w), _mm_cmpeq_epi8(at_m, m));
    const __m128i shot = _mm_and_si128(_mm_cmpeq_epi8(at, s), _mm_cmpeq_epi8(at_t, t));
    unsigned wire_bits = static_cast<unsigned>(_mm_movemask_epi8(wire));
    unsigned shot_bits = static_cast<unsigned>(_mm_movemask_epi8(shot));
    while (wire_bits != 0) {
      found |= keys_at_wireframe(text, i + static_cast<std::size_t>(__builtin_ctz(wire_bits)));
      wire_bits &= wire_bits - 1;
    }
    while (shot_bits != 0) {
      found |= keys_at_screenshot(text, i + static_cast<std::size_t>(__builtin_ctz(shot_bits)));
      shot_bits &= shot_bits - 1;
    }
  }
#endif
  return found | scan_scalar(text, i, text.size());
}

}  // namespace corvane::recording::mobile
