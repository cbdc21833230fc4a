#include "core/recording/escape_scan.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/recording/decompress.h"

namespace corvane::recording {

namespace {

// Bit k set when text[from + k] is a backslash, for the 64 bytes at `from`
// (fewer at the end of the text). SSE2 compares 16 bytes at once because
// every load of a plain text searches all of it for lone surrogates this
// way; guarded by loader_bench's plain load.
std::uint64_t backslashes_at(std::string_view text, std::size_t from) {
  const std::size_t left = text.size() - from;
  std::uint64_t bits = 0;
#if defined(__SSE2__)
  if (left >= 64) {
    const __m128i backslash = _mm_set1_epi8('\\');
    for (int part = 0; part < 4; ++part) {
      const __m128i v =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from + 16 * part));
      const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, backslash)));
      bits |= static_cast<std::uint64_t>(mask) << (16 * part);
    }
    return bits;
  }
#endif
  const std::size_t count = left < 64 ? left : 64;
  for (std::size_t k = 0; k < count; ++k) {
    if (text[from + k] == '\\') bits |= std::uint64_t{1} << k;
  }
  return bits;
}

// Calls `on_lone(at)` for the backslash of every "\uXXXX" escape of an
// unpaired surrogate, in order, until it returns false.
template <class F>
void for_each_lone_surrogate(std::string_view view, F&& on_lone) {
  // Every backslash at or after `position` starts an escape; the ones before
  // it were taken by an escape already.
  std::size_t position = 0;
  for (std::size_t block = 0; block < view.size(); block += 64) {
    std::uint64_t bits = backslashes_at(view, block);
    while (bits != 0) {
      const std::size_t at = block + static_cast<std::size_t>(__builtin_ctzll(bits));
      bits &= bits - 1;
      if (at < position) continue;
      // The backslash and the byte after it go together, so the second
      // backslash of an escaped backslash never starts an escape. An escape
      // other than a surrogate's "\ud..." can be passed the same way: its
      // hex digits hold no backslash.
      position = at + 2;
      if (at + 2 >= view.size() || view[at + 1] != 'u' || (view[at + 2] | 0x20) != 'd') continue;
      const std::optional<std::uint16_t> unit = parse_json_escape_unit(view, at);
      if (!unit) continue;
      position = at + 6;
      if (*unit >= 0xD800 && *unit <= 0xDBFF) {
        const std::optional<std::uint16_t> next = parse_json_escape_unit(view, at + 6);
        if (next && *next >= 0xDC00 && *next <= 0xDFFF) {
          position = at + 12;
        } else if (!on_lone(at)) {
          return;
        }
      } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
        if (!on_lone(at)) return;
      }
    }
  }
}

}  // namespace

void repair_lone_surrogates(std::string& text) {
  static constexpr char replacement[] = "\\ufffd";
  for_each_lone_surrogate(std::string_view(text), [&text](std::size_t at) {
    std::memcpy(text.data() + at, replacement, 6);
    return true;
  });
}

bool has_lone_surrogate(std::string_view text) {
  bool found = false;
  for_each_lone_surrogate(text, [&found](std::size_t) {
    found = true;
    return false;
  });
  return found;
}

}  // namespace corvane::recording
