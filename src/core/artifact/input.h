// Reading inputs whole into memory, the byte budget of recording input, and
// the errors of reading and decoding recording input (cause InputError).
//
// An input name of exactly "-" is standard input (named "standard input" in
// messages); every other name is a path, "./-" included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace corvane::artifact {

// How many bytes of decoded JSON one recording may still take in: the input
// text and every inflated field together. `total` never changes and is what
// every TooLarge reports.
struct ByteBudget {
  std::uint64_t remaining = 0;
  std::uint64_t total = 0;

  // A fresh budget of `bytes` (both counts equal).
  static ByteBudget of(std::uint64_t bytes) { return ByteBudget{bytes, bytes}; }

  // Takes `bytes` from `remaining`. More than remains fails with TooLarge
  // naming `total` and leaves the budget unchanged.
  Status charge(std::uint64_t bytes);

  // The most bytes an inflation may produce before it is known to be over the
  // budget: remaining + 1, saturating at the largest 64-bit value.
  std::uint64_t read_limit() const { return remaining == UINT64_MAX ? remaining : remaining + 1; }
};

// --- InputError: each builds the Error of one variant (cause InputError).

// "recording decodes to more than {} bytes"; ends the chain.
Error too_large_error(std::uint64_t max_bytes);
// "compressed content is neither gzip nor zstd"; ends the chain.
Error unknown_compression_error();
// "corrupt compressed content" over the decompressor's error.
Error corrupt_error(Error decompressor_error);
// The same over a plain decompressor message ("incorrect data check").
Error corrupt_error(std::string decompressor_message);
// "{} is not UTF-8" for one of the fixed labels ("recording", ...); ends the
// chain.
Error not_utf8_error(std::string_view label);
// "invalid {}" over the JSON reader's error ("recording artifact",
// "recording event", "event on line 3", ...).
Error invalid_json_error(std::string what, Error reader_error);
// "reading {}" over the system error `code`; `path` as displayed.
Error io_error(std::string_view path, int code);

// How messages name an input: "standard input" for "-", else the name as
// given.
std::string input_display_name(std::string_view name);

// The recording input: the whole file (or standard input for "-"), at most
// `budget` bytes. Exactly `budget` bytes is accepted. A file whose size
// already exceeds the budget fails with TooLarge and no context, unread; an
// input found longer while reading fails with "reading {}" over TooLarge.
// Memory never exceeds budget + 1 bytes.
Result<std::string> read_input(std::string_view name, std::uint64_t budget);

// The SHA-256 of an input's bytes. An input of at least `helper_min_bytes` is
// hashed on a helper thread beside the work that follows the reading (in turn
// when no thread can be had), a shorter one on the calling thread in
// complete(); the digest is the same either way.
class InputDigest {
 public:
  // From 512 KiB the helper makes reading, digesting and loading 1.2x faster,
  // the bar the other threaded paths meet; below it the thread pays little or
  // costs more than it saves: bench_read_digest_load
  // (bench/cli/dispatch_decode_bench.cpp), figures in the commit messages.
  static constexpr std::size_t default_helper_min_bytes = std::size_t{512} << 10;

  // Another `helper_min_bytes` is for benchmarks and tests that compare both
  // ways at one size.
  explicit InputDigest(std::size_t helper_min_bytes = default_helper_min_bytes);
  InputDigest(const InputDigest&) = delete;
  InputDigest& operator=(const InputDigest&) = delete;
  // Waits for the helper.
  ~InputDigest();

  // Starts hashing `bytes`, everything read_input returned, or hashes them
  // here when they are short. The bytes must stay as they are, in place,
  // until finish() or destruction. Call once.
  void complete(std::string_view bytes);
  // The digest text of the bytes; waits for the helper. Call once, after
  // complete().
  std::string finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Any other input, of any size: the whole file or standard input. Failures
// read "reading {}" over the system error.
Result<std::string> read_path_or_stdin(std::string_view name);

// read_path_or_stdin, then the bytes must be UTF-8 ("{} is not UTF-8" over
// the decoding error naming the offset). The text is returned unchanged.
Result<std::string> read_text_file(std::string_view name);

// The offset of the first byte that is not part of valid UTF-8, if any, and
// the description of the fault that messages carry ("invalid utf-8 sequence
// of 1 bytes from index 3", "incomplete utf-8 byte sequence from index 5").
struct Utf8Fault {
  std::size_t offset = 0;
  std::string description;
};
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

}  // namespace corvane::artifact
