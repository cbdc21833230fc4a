// Character rules of the source collector: Unicode whitespace, the keep rule
// of a visible literal, and the decoding of JavaScript string escapes and of
// the HTML character references in JSX text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::tooling {

// ASCII letters and digits, Alphabetic, and the categories Nd, Nl and No.
bool is_alphanumeric(char32_t c);
// ASCII A to Z and the Uppercase property.
bool is_uppercase(char32_t c);

// The text without leading and trailing whitespace.
std::string_view trim_unicode_whitespace(std::string_view text);
// Whitespace runs made one space, leading and trailing whitespace dropped.
std::string collapse_unicode_whitespace(std::string_view text);
// Code points of UTF-8 text, counted from its lead bytes.
std::size_t count_code_points(std::string_view text);
// The keep rule: at least two code points and one alphanumeric character.
bool keeps_literal(std::string_view collapsed);

// The value of a JavaScript string literal's body (between the quotes) with
// its escapes resolved. UTF-16 escapes of a surrogate pair join into one
// character; a lone surrogate becomes U+FFFD.
std::string cook_string_body(std::string_view body);
// The cooked value of one piece of template text, or nothing when it holds
// an escape that templates do not allow (the caller then uses the raw text).
// Carriage returns and CRLF read as line feeds, in both forms.
std::optional<std::string> cook_template_piece(std::string_view piece);
std::string raw_template_piece(std::string_view piece);

// JSX text and JSX attribute strings: HTML character references decoded as
// JSX compilers decode them (decimal and hexadecimal numeric references, and
// the named references of HTML 4 with apos); anything else, backslashes
// included, stays as written.
std::string decode_jsx_text(std::string_view raw);

}  // namespace corvane::tooling
