// Compression helpers for tests: the tests make their compressed inputs
// themselves, with the same libraries the loader inflates with.
#pragma once

#include <snappy-c.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane::test_support {

// One gzip member holding `content`.
inline std::string gzip(std::string_view content) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(content.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// One zstd frame holding `content`.
inline std::string zstd(std::string_view content) {
  std::string out(ZSTD_compressBound(content.size()), '\0');
  const std::size_t n = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("ZSTD_compress");
  out.resize(n);
  return out;
}

// A gzip member of `segments` x 1 MiB of zeros (10 GB at 9537), about 1 KB of
// input per MiB: one deflated MiB, flushed so that it can be repeated.
inline std::string gzip_bomb(std::size_t segments) {
  constexpr std::size_t segment_size = 1 << 20;
  const std::string zeros(segment_size, '\0');
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string segment(deflateBound(&stream, segment_size) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
  stream.avail_in = segment_size;
  stream.next_out = reinterpret_cast<Bytef*>(segment.data());
  stream.avail_out = static_cast<uInt>(segment.size());
  deflate(&stream, Z_FULL_FLUSH);
  segment.resize(stream.total_out);
  deflateEnd(&stream);

  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  out.reserve(out.size() + segment.size() * segments + 16);
  for (std::size_t i = 0; i < segments; ++i) out += segment;
  out += std::string("\x03\x00", 2);  // the final, empty block
  const uLong segment_crc =
      crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(segment_size));
  uLong crc = 0;
  for (std::size_t i = 0; i < segments; ++i) crc = crc32_combine(crc, segment_crc, segment_size);
  const std::uint64_t total = std::uint64_t{segment_size} * segments;
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(crc >> shift & 0xFF);
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>(total >> shift & 0xFF);
  return out;
}

// One zstd frame of `blocks` run-length blocks of 128 KiB zeros: four bytes
// of input per block.
inline std::string zstd_bomb(std::size_t blocks) {
  std::string out("\x28\xb5\x2f\xfd\x00\x38", 6);  // no content size, 128 KiB window
  constexpr std::uint32_t block_size = 128 * 1024;
  for (std::size_t i = 0; i < blocks; ++i) {
    const std::uint32_t header = (i + 1 == blocks ? 1u : 0u) | (1u << 1) | (block_size << 3);
    out += static_cast<char>(header & 0xFF);
    out += static_cast<char>(header >> 8 & 0xFF);
    out += static_cast<char>(header >> 16 & 0xFF);
    out += '\0';
  }
  return out;
}

// A field as PostHog writes it: each byte becomes the character of that
// value (U+0000 to U+00FF), here as UTF-8 text.
inline std::string bytes_as_characters(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

// The JSON string literal of a text, escaped as the JSON writer escapes.
inline std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      out += '\\';
      out += c == '\b' ? 'b' : c == '\t' ? 't' : c == '\n' ? 'n' : c == '\f' ? 'f' : 'r';
    } else if (c < 0x20) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// One raw Snappy block of `content`.
inline std::string snappy_block(std::string_view content) {
  std::string block(snappy_max_compressed_length(content.size()), '\0');
  std::size_t length = block.size();
  if (snappy_compress(content.data(), content.size(), block.data(), &length) != SNAPPY_OK) {
    throw std::runtime_error("snappy_compress");
  }
  block.resize(length);
  return block;
}

// `block` behind its 4-byte big-endian length, as PostHog's snapshot range
// bodies hold their Snappy blocks.
inline std::string length_prefixed(std::string_view block) {
  const auto n = static_cast<std::uint32_t>(block.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)} +
         std::string(block);
}

// One length-prefixed Snappy block of `content`.
inline std::string snappy_frame(std::string_view content) {
  return length_prefixed(snappy_block(content));
}

}  // namespace corvane::test_support
