// Unicode White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000 (not U+FEFF).
// Recording text, page-address hints and answers are trimmed by this set;
// JavaScript's own set is in js_text.h.
//
// The functions match the UTF-8 bytes of these characters, so they need no
// decoding and keep any byte that is not part of one of them.
#pragma once

#include <cstddef>
#include <string_view>

namespace corvane::text {

bool is_unicode_white_space(char32_t c);

// Bytes of the Unicode White_Space character at the start of `text`, or 0.
std::size_t unicode_space_prefix(std::string_view text);

// Bytes of the Unicode White_Space character at the end of `text`, or 0.
std::size_t unicode_space_suffix(std::string_view text);

// The text without Unicode White_Space at either end; a view into `text`.
std::string_view trim_unicode_space(std::string_view text);

// The text without Unicode White_Space at its end; a view into `text`.
std::string_view trim_end_unicode_space(std::string_view text);

// The first byte of `text` after leading Unicode White_Space, or 0 when
// nothing else is there.
char first_after_unicode_space(std::string_view text);

}  // namespace corvane::text
