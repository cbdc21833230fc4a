#include "cli/utf8.h"

#include <cstddef>
#include <cstdint>

namespace corvane::cli {
namespace {

// Length of the well-formed sequence starting at `i`, or of its longest
// well-formed prefix negated (at least -1) when it is cut short or invalid.
int sequence_length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  int need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;  // no overlong forms
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  int have = 1;
  for (; have < need; ++have) {
    if (i + have >= s.size()) return -have;
    const std::uint8_t b = byte(i + have);
    const std::uint8_t min = have == 1 ? lo : 0x80;
    const std::uint8_t max = have == 1 ? hi : 0xBF;
    if (b < min || b > max) return -have;
  }
  return need;
}

// Decodes the valid sequence of `length` bytes at `i`.
std::uint32_t code_point(std::string_view s, std::size_t i, int length) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[k])); };
  switch (length) {
    case 1:
      return byte(i);
    case 2:
      return ((byte(i) & 0x1F) << 6) | (byte(i + 1) & 0x3F);
    case 3:
      return ((byte(i) & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    default:
      return ((byte(i) & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
             (byte(i + 3) & 0x3F);
  }
}

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const int length = sequence_length(bytes, i);
    if (length < 0) return false;
    i += static_cast<std::size_t>(length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const int length = sequence_length(bytes, i);
    if (length > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(length)));
      i += static_cast<std::size_t>(length);
    } else {
      out += "\xEF\xBF\xBD";
      i += static_cast<std::size_t>(-length);
    }
  }
  return out;
}

std::string_view trim_end_unicode_space(std::string_view text) {
  // Walk forward so multi-byte characters are decoded from their lead byte;
  // remember where the last non-space character ended.
  std::size_t keep = 0;
  for (std::size_t i = 0; i < text.size();) {
    const int length = sequence_length(text, i);
    const std::size_t step = static_cast<std::size_t>(length > 0 ? length : -length);
    if (length < 0 || !is_white_space(code_point(text, i, length))) keep = i + step;
    i += step;
  }
  return text.substr(0, keep);
}

}  // namespace corvane::cli
