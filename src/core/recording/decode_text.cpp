#include "core/recording/decode_text.h"

#include <cstdint>
#include <variant>

#include "core/recording/utf8_copy.h"

namespace corvane::recording {

namespace {

// The length of the Unicode White_Space character at the start of `text`,
// or 0.
std::size_t unicode_space_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t b0 = byte(0);
  if (b0 == 0x20 || (b0 >= 0x09 && b0 <= 0x0d)) return 1;
  if (b0 == 0xc2 && text.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xa0)) return 2;
  if (text.size() < 3) return 0;
  const std::uint8_t b1 = byte(1);
  const std::uint8_t b2 = byte(2);
  if (b0 == 0xe1 && b1 == 0x9a && b2 == 0x80) return 3;  // U+1680
  if (b0 == 0xe2 && b1 == 0x80) {
    // U+2000..U+200A, U+2028, U+2029, U+202F
    if ((b2 >= 0x80 && b2 <= 0x8a) || b2 == 0xa8 || b2 == 0xa9 || b2 == 0xaf) return 3;
  }
  if (b0 == 0xe2 && b1 == 0x81 && b2 == 0x9f) return 3;  // U+205F
  if (b0 == 0xe3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  return 0;
}

}  // namespace

char first_after_unicode_space(std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = unicode_space_length(text);
    if (n == 0) return text.front();
    text.remove_prefix(n);
  }
  return 0;
}

bool is_utf8(std::string_view bytes) { return check_utf8(bytes); }

bool is_too_large(const Error& error) {
  const auto* input = std::get_if<InputError>(&error.cause());
  return input != nullptr && input->kind == InputError::Kind::too_large;
}

}  // namespace corvane::recording
