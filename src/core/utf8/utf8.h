// UTF-8: the one set of rules every area reads and writes text by.
//
// Well-formed means what Unicode says: no overlong forms, no encoded
// surrogates, nothing above U+10FFFF. Where bytes are made text, each
// maximal ill-formed subsequence (the longest start of a sequence that could
// still have become valid) stands for one U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::utf8 {

inline constexpr char32_t replacement = 0xFFFD;
inline constexpr std::string_view replacement_bytes = "\xEF\xBF\xBD";

// One step of decoding.
struct Step {
  char32_t code_point = replacement;  // U+FFFD when not valid
  // A valid sequence: its length (1 to 4). Otherwise the length of its
  // maximal ill-formed subsequence (at least 1).
  std::size_t length = 1;
  bool valid = true;
  bool truncated = false;  // invalid only because the bytes ended
};

// Decodes the sequence that starts at `at` (< bytes.size()).
inline Step step(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return Step{lead, 1, true, false};
  std::size_t need = 0;  // continuation bytes
  char32_t value = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // overlong
    if (lead == 0xED) hi = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    value = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;  // overlong
    if (lead == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return Step{replacement, 1, false, false};
  }
  for (std::size_t k = 0; k < need; ++k) {
    const std::size_t i = at + 1 + k;
    if (i >= bytes.size()) return Step{replacement, k + 1, false, true};
    const unsigned char lower = k == 0 ? lo : 0x80;
    const unsigned char upper = k == 0 ? hi : 0xBF;
    if (byte(i) < lower || byte(i) > upper) return Step{replacement, k + 1, false, false};
    value = (value << 6) | (byte(i) & 0x3F);
  }
  return Step{value, need + 1, true, false};
}

// Writes the UTF-8 form of `c` (a scalar value: not a surrogate, at most
// U+10FFFF) at `out`, which has room for four bytes; returns its length.
inline std::size_t encode(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Appends the UTF-8 form of `c` (a scalar value) to `out`.
inline void append(std::string& out, char32_t c) {
  char bytes[4];
  out.append(bytes, encode(c, bytes));
}

// Whether `bytes` is well-formed UTF-8. Vectorised on the path that
// system::simd_path() picks.
bool is_valid(std::string_view bytes);

// The offset of the first byte that does not begin a well-formed sequence,
// or npos when `bytes` is well-formed.
std::size_t first_fault(std::string_view bytes);

// `bytes` with each maximal ill-formed subsequence replaced by U+FFFD:
// always valid, and well-formed input comes back unchanged.
std::string lossy(std::string_view bytes);

// Appends `input` to `out` and returns whether `input` is well-formed,
// checking each stretch while it is still in the cache from the copy, so a
// large text is read once. On false the content of `out` is unspecified.
bool append_valid(std::string& out, std::string_view input);

}  // namespace corvane::utf8
