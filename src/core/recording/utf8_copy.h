// The UTF-8 check of whole recording texts, fused with their copy.
//
// A recording text is checked once, as a whole, before anything reads it.
// Its bytes are mostly ASCII, so the check skips 64-byte ASCII blocks with
// vector compares and, for uncompressed input, copies them in the same pass:
// reading 100 MB once instead of twice.
#pragma once

#include <string>
#include <string_view>

namespace corvane::recording {

// Appends `input` to `out` and returns whether `input` is well-formed UTF-8
// (no overlong forms, no surrogates, nothing above U+10FFFF). On false the
// content of `out` is unspecified.
bool append_utf8(std::string& out, std::string_view input);

// Whether `text` is well-formed UTF-8, by the same rules.
bool check_utf8(std::string_view text);

}  // namespace corvane::recording
