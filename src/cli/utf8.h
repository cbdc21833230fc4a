// UTF-8 checks for command-line text: arguments and environment values are
// raw bytes, and only valid UTF-8 may reach a text option or a JSON line.
#pragma once

#include <string>
#include <string_view>

#include "core/text/text.h"

namespace corvane::cli {

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every maximal ill-formed subsequence replaced by U+FFFD, so the
// result is always valid UTF-8 and valid input comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

// `text` without trailing Unicode white space (the final newline included).
using text::trim_end_unicode_space;

}  // namespace corvane::cli
