// The recording loader on well-formed compressed content, which raw bytes
// almost never are: the first byte picks how the rest is packed (the whole
// input as gzip or zstd, or the rest as a compressed data field of one
// PostHog event, which the decoder inflates within the budget).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "support/compress.h"

namespace t = corvane::test_support;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = corvane::fuzz::as_text(data + 1, size - 1);
  std::string input;
  switch (data[0] % 4) {
    case 0:
      input = t::gzip(rest);
      break;
    case 1:
      input = t::zstd(rest);
      break;
    case 2:  // a compressed snapshot
      input = R"({"type":2,"timestamp":1,"windowId":"w","cv":"2024-10","data":)" +
              t::json_string(t::bytes_as_characters(t::gzip(rest))) + "}";
      break;
    default:  // a mutation with compressed adds
      input =
          R"({"type":3,"timestamp":1,"windowId":"w","cv":"2024-10","data":{"source":0,"adds":)" +
          t::json_string(t::bytes_as_characters(t::zstd(rest))) +
          R"(,"texts":[],"attributes":[],"removes":[]}})";
      break;
  }
  corvane::fuzz::exercise_recording(input);
  return 0;
}
