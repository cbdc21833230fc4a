// UTF-8 validation shared by the text-input check and the kind-name messages.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane::artifact::detail {

// One step of UTF-8 decoding at `at` (< bytes.size()).
struct Utf8Step {
  // A valid sequence: its length (1 to 4). Otherwise the length of the
  // maximal valid prefix of a sequence (at least 1): the bytes that one
  // replacement character stands for.
  std::size_t length = 1;
  bool valid = true;
  bool truncated = false;  // invalid only because the input ended
};

inline Utf8Step utf8_step(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return Utf8Step{1, true, false};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return Utf8Step{1, false, false};
  }
  for (std::size_t k = 0; k < need; ++k) {
    std::size_t i = at + 1 + k;
    if (i >= bytes.size()) return Utf8Step{k + 1, false, true};
    unsigned char lower = k == 0 ? lo : 0x80;
    unsigned char upper = k == 0 ? hi : 0xBF;
    if (byte(i) < lower || byte(i) > upper) return Utf8Step{k + 1, false, false};
  }
  return Utf8Step{need + 1, true, false};
}

// The offset of the first byte that does not begin a valid UTF-8 sequence,
// or npos.
inline std::size_t first_invalid_utf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const Utf8Step step = utf8_step(bytes, at);
    if (!step.valid) return at;
    at += step.length;
  }
  return std::string_view::npos;
}

}  // namespace corvane::artifact::detail
