#include "core/tooling/utf8_lossy.h"

#include <cstddef>

namespace corvane::tooling {

namespace {

// The length of the valid sequence at `at`, or 0 with `bad` set to the length
// of the maximal prefix of a sequence that one replacement character stands
// for (at least 1).
std::size_t valid_sequence(std::string_view bytes, std::size_t at, std::size_t& bad) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  unsigned char lead = byte(at);
  bad = 1;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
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
    return 0;
  }
  for (std::size_t k = 0; k < need; ++k) {
    std::size_t i = at + 1 + k;
    unsigned char lower = k == 0 ? lo : 0x80;
    unsigned char upper = k == 0 ? hi : 0xBF;
    if (i >= bytes.size() || byte(i) < lower || byte(i) > upper) {
      bad = k + 1;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t bad = 1;
    std::size_t length = valid_sequence(bytes, at, bad);
    if (length > 0) {
      out.append(bytes.substr(at, length));
      at += length;
    } else {
      out += "\xEF\xBF\xBD";
      at += bad;
    }
  }
  return out;
}

}  // namespace corvane::tooling
