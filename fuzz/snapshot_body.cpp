// The decoder of a PostHog range body (4-byte big-endian lengths, each
// followed by a raw Snappy block) and the snapshot lines its text holds.
//
// The first byte picks the mode. Below 0x80 the rest is a body, decoded
// within a room of the budget shifted right by the byte's value (mod 21),
// so that declared sizes meet the limit at every scale; a text it decodes
// to, framed again as one block, decodes to the same text. From 0x80 the
// rest is texts separated by zero bytes, which the harness frames itself,
// one block each, so that the fuzzer works on the snapshot lines rather
// than on compressed bytes; the body must decode to the texts joined by
// line feeds whenever they are UTF-8. In both modes what decodes is loaded
// as the recording's snapshot lines and exercised like a recording.
#include <snappy-c.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/recording/recording.h"
#include "core/remote/remote.h"
#include "fuzz_support.h"

namespace remote = corvane::remote;
using corvane::fuzz::budget_bytes;

namespace {

std::string framed(std::string_view text) {
  std::string block(snappy_max_compressed_length(text.size()), '\0');
  std::size_t length = block.size();
  if (snappy_compress(text.data(), text.size(), block.data(), &length) != SNAPPY_OK)
    corvane::fuzz::fail("snappy could not compress a text");
  block.resize(length);
  const auto n = static_cast<std::uint32_t>(length);
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)} +
         block;
}

void load_lines(std::string text) {
  const std::vector<std::string> blobs{std::move(text)};
  corvane::Result<corvane::recording::LoadedRecording> loaded =
      corvane::recording::load_recording_from_blobs(blobs, budget_bytes);
  if (loaded.ok()) corvane::fuzz::exercise_loaded(std::move(loaded.value()));
}

void decode_raw(std::string_view body, std::uint64_t room) {
  corvane::Result<std::string> text = remote::decode_snapshot_body(body, room, budget_bytes);
  if (!text.ok()) return;
  if (text->size() > room) corvane::fuzz::fail("a body decodes past its room");
  corvane::Result<std::string> again =
      remote::decode_snapshot_body(framed(*text), room, budget_bytes);
  if (!again.ok())
    corvane::fuzz::fail("a decoded text framed again does not decode: " +
                        again.error().chain_text());
  if (*again != *text) corvane::fuzz::fail("a decoded text framed again decodes to another text");
  load_lines(std::move(text.value()));
}

void frame_texts(std::string_view rest) {
  std::string body;
  std::string joined;
  for (bool first = true;; first = false) {
    const std::size_t end = rest.find('\0');
    const std::string_view text = rest.substr(0, end);
    body += framed(text);
    if (!first) joined += '\n';
    joined += text;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  corvane::Result<std::string> text =
      remote::decode_snapshot_body(body, budget_bytes, budget_bytes);
  if (!text.ok()) return;
  if (*text != joined) corvane::fuzz::fail("framed texts decode to other than their lines");
  load_lines(std::move(text.value()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = corvane::fuzz::as_text(data + 1, size - 1);
  if (data[0] < 0x80) {
    decode_raw(rest, budget_bytes >> (data[0] % 21));
  } else {
    frame_texts(rest);
  }
  return 0;
}
