// JSON text tests and raw-span readers shared by the recording decoders.
// Values are scanned, never built, and without a nesting limit; raw values
// are views into the text given, starting at the value's first byte.
#pragma once

#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvane::recording {

// Succeeds when `text` is exactly one JSON value of any kind with only JSON
// whitespace around it; otherwise the JSON reader's error.
Status is_single_json_value(std::string_view text);

// The raw text of the one JSON value that `text` is (whitespace around it
// allowed), or the reader's error. The view points into `text`.
Result<std::string_view> parse_raw_value(std::string_view text);

// The raw texts of the elements of the one JSON array that `text` is, in
// order, or the reader's error. The views point into `text`. `utf8_checked`:
// the text is known to be UTF-8 (see json::ReadOptions).
Result<std::vector<std::string_view>> parse_raw_array(std::string_view text,
                                                      bool utf8_checked = false);

}  // namespace corvane::recording
