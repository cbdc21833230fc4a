// The body of one snapshot range: 4-byte big-endian block lengths, each
// followed by a raw Snappy block, decoded into the blocks' texts joined by
// line feeds.
#include <snappy-c.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/artifact/input.h"
#include "core/remote/posthog.h"
#include "core/utf8/utf8.h"

namespace corvane::remote {
namespace {

constexpr std::string_view body_error_prefix =
    "snapshot body is not valid length-prefixed Snappy: ";

Error body_error(std::string_view what) {
  return Error::plain(std::string(body_error_prefix) + std::string(what));
}

// The decoder's failure under one of the two block messages.
Error snappy_error_context(std::string decoder_message, std::string_view what) {
  return Error::plain(std::move(decoder_message))
      .with_context(std::string(body_error_prefix) + std::string(what));
}

// The uncompressed length a raw Snappy block starts with: a little-endian
// base-128 varint that ends within 5 bytes and stays below 2^32.
struct BlockLength {
  std::uint32_t length = 0;
  std::size_t header_bytes = 0;  // the varint's own bytes
};

Result<BlockLength> block_length(std::string_view block) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    if (i == block.size()) {
      return snappy_error_context("the block ends inside its length", "invalid block");
    }
    const auto byte = static_cast<unsigned char>(block[i]);
    value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0) {
      if (value > UINT32_MAX) {
        return snappy_error_context("the block's length is 2^32 or more", "invalid block");
      }
      return BlockLength{static_cast<std::uint32_t>(value), i + 1};
    }
  }
  return snappy_error_context("the block's length runs past 5 bytes", "invalid block");
}

// No Snappy element writes more than 64 bytes per 3 of its own (a copy with
// a two-byte offset), so a block whose data is shorter than 3/64 of its
// declared length cannot decode to it.
bool can_hold(std::uint64_t declared, std::uint64_t data_bytes) {
  return 3 * declared <= 64 * data_bytes;
}

}  // namespace

Result<std::string> decode_snapshot_body(std::string_view body, std::uint64_t room,
                                         std::uint64_t max_bytes) {
  if (body.empty()) return body_error("empty body");
  std::string text;
  std::size_t at = 0;
  bool first_block = true;
  while (at < body.size()) {
    if (body.size() - at < 4) return body_error("truncated block header");
    const auto* header = reinterpret_cast<const unsigned char*>(body.data() + at);
    const std::uint64_t length = (std::uint64_t{header[0]} << 24) |
                                 (std::uint64_t{header[1]} << 16) |
                                 (std::uint64_t{header[2]} << 8) | std::uint64_t{header[3]};
    at += 4;
    if (length == 0 || length > body.size() - at) return body_error("invalid block length");
    const std::string_view block = body.substr(at, static_cast<std::size_t>(length));

    Result<BlockLength> start = block_length(block);
    if (!start.ok()) return std::move(start.error());
    const std::uint32_t declared = start->length;
    // The budget is checked from the declared size, before anything is
    // decompressed, so a small block cannot claim memory past the budget;
    // and a large budget does not let a few bytes claim gigabytes either.
    // Every block after the first is preceded by a line feed, an empty one
    // too, so line numbers count blocks as the joined text shows them.
    const std::uint64_t separator = first_block ? 0 : 1;
    const std::uint64_t grown = text.size() + separator + declared;
    if (grown > room) return artifact::too_large_error(max_bytes);
    const std::uint64_t data_bytes = block.size() - start->header_bytes;
    if (!can_hold(declared, data_bytes)) {
      return snappy_error_context("the block declares " + std::to_string(declared) +
                                      " bytes, more than its " + std::to_string(data_bytes) +
                                      " bytes of data can decode to",
                                  "corrupt block");
    }
    if (grown > text.capacity()) {
      // Grow geometrically for many small blocks, but never past the room.
      text.reserve(static_cast<std::size_t>(
          std::min<std::uint64_t>(room, std::max<std::uint64_t>(grown, 2 * text.capacity()))));
    }
    if (separator != 0) text += '\n';
    const std::size_t offset = text.size();
    text.resize(static_cast<std::size_t>(grown));
    std::size_t produced = declared;
    const snappy_status status =
        snappy_uncompress(block.data(), block.size(), text.data() + offset, &produced);
    if (status != SNAPPY_OK) {
      return snappy_error_context(status == SNAPPY_BUFFER_TOO_SMALL
                                      ? "the block decodes to more than its declared length"
                                      : "the block's compressed data is invalid",
                                  "corrupt block");
    }
    if (produced != declared) return body_error("inconsistent block size");
    first_block = false;
    at += static_cast<std::size_t>(length);
  }
  const std::size_t bad = utf8::first_fault(text);
  if (bad != std::string_view::npos) {
    return Error::plain("invalid utf-8 sequence at byte " + std::to_string(bad))
        .with_context("snapshot body is not UTF-8 JSONL");
  }
  return text;
}

}  // namespace corvane::remote
