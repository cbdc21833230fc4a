// Inflating gzip and zstd content under a recording's byte budget, and the
// repair of lone UTF-16 surrogate escapes in JSON text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/recording/budget.h"
#include "core/recording/escape_scan.h"
#include "core/result.h"

namespace corvane::recording {

struct LoadedRecording;

// True when `bytes` starts like a zstd frame (28 B5 2F FD) or, failing that,
// like a gzip member (1F 8B): the only content taken for compressed.
bool looks_compressed(std::string_view bytes);

// Inflates one complete gzip (any number of members, each CRC- and
// length-checked) or zstd (any number of frames) input and charges the
// output to `budget`. Never produces more than remaining + 1 bytes. Fails
// with InputError: UnknownCompression, Corrupt (over the decompressor's
// error) or TooLarge (the budget's total); the budget is unchanged then.
Result<std::string> decompress_input(ByteBudget& budget, std::string_view input);
// The same, also telling how many bytes the decompressor produced, on
// failure too: an inflation that fails after producing more than some
// smaller budget's remaining bytes would have failed with TooLarge under it.
// The output is made in `buffer`, whose memory is used again.
Result<std::string> decompress_input(ByteBudget& budget, std::string_view input,
                                     std::uint64_t& produced, std::string buffer);

// Inflates a PostHog compressed field: `text` is the unescaped text of the
// JSON string, each UTF-16 code unit standing for one byte (its low 8 bits).
// Draws on the budget as decompress_input does; the result has its lone
// surrogate escapes repaired but is not yet checked to be UTF-8.
Result<std::string> decode_compressed_field(ByteBudget& budget, std::string_view text);
Result<std::string> decode_compressed_field(const LoadedRecording& recording,
                                            std::string_view text);

// The bytes a compressed field stands for: the low 8 bits of each UTF-16
// code unit of `text`, the unescaped text of the JSON string.
std::string compressed_field_bytes(std::string_view text);

// The same bytes taken straight from the JSON text of a string, without
// unescaping it first: `p` is just after the opening quote. Appends the
// bytes to `bytes` and returns the position after the closing quote, or
// nullptr (with `bytes` as it was) when the string is not well-formed or
// holds a lone surrogate escape; then the caller reads it with the JSON
// reader. The text must be UTF-8.
const char* take_field_string(const char* p, const char* end, std::string& bytes);

// The bytes of a raw JSON string token (quotes included) into `bytes`; false
// when it is not exactly one string that take_field_string takes.
bool compressed_field_bytes_of_token(std::string_view token, std::string& bytes);

// The second half of decode_compressed_field: inflates the field's bytes
// under the budget and repairs lone surrogate escapes. `produced` is set as
// decompress_input sets it; the output is made in `buffer`.
Result<std::string> inflate_compressed_field(ByteBudget& budget, std::string_view bytes,
                                             std::uint64_t& produced, std::string buffer);

// The value of the four hex digits at `p` (either case), or -1.
long hex4_value(const unsigned char* p);

// The code unit of a "\uXXXX" escape at `position` (hex digits of either
// case), or nothing.
std::optional<std::uint16_t> parse_json_escape_unit(std::string_view text, std::size_t position);

}  // namespace corvane::recording
