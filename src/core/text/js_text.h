// JavaScript string semantics for page text: the JavaScript white-space set,
// lengths in UTF-16 code units, cuts at code-unit positions, text to number
// as Number(text) reads it, and times shown as seconds with one decimal.
//
// Texts are UTF-8. A byte that does not start a valid UTF-8 sequence counts
// as one character (and one code unit) and is written back as U+FFFD.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::text {

// U+0009..U+000D, U+0020, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000 and U+FEFF; not U+0085 (which Unicode's White_Space
// includes).
bool is_js_whitespace(char32_t c);

// The text without JavaScript white space at either end; a view into `text`.
std::string_view trim_js_whitespace(std::string_view text);

// The runs of non-white-space characters joined by single spaces.
std::string collapse_whitespace(std::string_view text);

// Every run of white space replaced by one space; nothing trimmed.
std::string squeeze_js_whitespace(std::string_view text);

// The text with every white-space character deleted.
std::string remove_js_whitespace(std::string_view text);

// Number of characters (Unicode scalar values).
std::size_t char_count(std::string_view text);

// Number of UTF-16 code units (a character above U+FFFF counts two).
std::size_t utf16_length(std::string_view text);

// The code units from `start` up to min(end, length) (end absent: the
// length), as JavaScript's substring with start <= end; empty when start is
// at or past that bound. Half a surrogate pair left by a cut becomes U+FFFD.
std::string js_substring(std::string_view text, std::size_t start,
                         std::optional<std::size_t> end = std::nullopt);

// The text unchanged when it has at most `n` characters; otherwise its first
// n - 1 code units followed by "…" (for n = 0 the ellipsis alone).
std::string truncate_with_ellipsis(std::string_view text, std::size_t n);

// JavaScript's Number(text): trimmed; empty gives 0; 0x/0o/0b prefixes read
// an unsigned integer of at most 64 bits; "Infinity" with an optional sign;
// otherwise a plain decimal literal; anything else NaN.
double js_number_from_string(std::string_view text);

// Seconds with exactly one decimal, the tenths rounded from the exact binary
// value with halves going up ("0.1" for 0.15, whose double lies just below,
// "1.3" for 1.25). A negative value keeps its sign even when it rounds to
// zero, negative zero gets none; values that are not finite or of magnitude
// 1e21 or more are written as JavaScript writes numbers.
std::string seconds_text(double seconds);

}  // namespace corvane::text
