#include "core/recording/decompress.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "core/artifact/artifact.h"
#include "core/artifact/big_buffer.h"
#include "core/recording/loaded_recording.h"

namespace corvane::recording {

namespace {

// Input is handed to the decompressors in slices of these sizes: zstd's
// recommended input size (128 KiB + 3), and a 32 KiB slice for zlib.
constexpr std::size_t zstd_input_slice = 131075;
constexpr std::size_t gzip_input_slice = 32768;
constexpr std::size_t first_output_chunk = 64 * 1024;
// DEFLATE expands its input at most about 1032 times.
constexpr std::uint64_t max_ratio = 1032;

bool starts_with_bytes(std::string_view bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && bytes.substr(0, magic.size()) == magic;
}

constexpr std::string_view zstd_magic("\x28\xb5\x2f\xfd", 4);
constexpr std::string_view gzip_magic("\x1f\x8b", 2);

// The decompressed output, grown in one buffer and never past `limit` bytes
// (the budget's remaining + 1), so that an inflation bomb costs at most the
// remaining budget before it is refused.
class BoundedOutput {
 public:
  BoundedOutput(std::uint64_t limit, std::uint64_t size_hint, std::size_t input_size)
      : limit_(limit) {
    // A size announced by the compressed data is only a hint: it may lie,
    // but reserving up to the limit is within the memory bound anyway, and
    // untouched reserved pages cost little. Little, not nothing: a cut
    // stream's trailer announces any size up to 4 GiB, so an announcement
    // beyond what DEFLATE can expand the input to is not believed.
    // One byte more than announced, so that inflating exactly the announced
    // size never needs a second buffer to notice the end.
    if (size_hint > std::uint64_t{input_size} * max_ratio + first_output_chunk) size_hint = 0;
    if (size_hint > 0) {
      artifact::reserve_big(out_, static_cast<std::size_t>(size_hint < limit_ ? size_hint + 1 : limit_));
    }
  }

  // Free space after the produced bytes; empty only when the limit is reached.
  std::span<char> space() {
    if (produced_ == out_.size() && produced_ < limit_) {
      // The usable size doubles, within the reserved room first. Growing it
      // fills the new part with zeros, so it never runs far ahead of the
      // output: an announced size that lies (the trailer of a cut stream is
      // any number) must not cost filling gigabytes of memory.
      std::uint64_t want = std::max<std::uint64_t>(std::uint64_t{produced_} * 2, first_output_chunk);
      if (out_.capacity() > produced_) want = std::min<std::uint64_t>(want, out_.capacity());
      want = std::min(want, limit_);
      artifact::reserve_big(out_, static_cast<std::size_t>(want));
      out_.resize(static_cast<std::size_t>(want));
    }
    return std::span<char>(out_.data() + produced_, out_.size() - produced_);
  }

  void produced(std::size_t n) { produced_ += n; }
  std::uint64_t size() const { return produced_; }

  std::string take() && {
    out_.resize(produced_);
    return std::move(out_);
  }

 private:
  std::uint64_t limit_;
  std::string out_;
  std::size_t produced_ = 0;
};

// The decompressor's description of a zlib failure.
std::string zlib_cause(int code, const z_stream& stream) {
  const std::string_view message = stream.msg ? stream.msg : "";
  if (code == Z_DATA_ERROR) {
    if (message == "incorrect data check" || message == "incorrect length check") {
      return "corrupt gzip stream does not have a matching checksum";
    }
    if (message == "incorrect header check" || message == "unknown compression method" ||
        message == "unknown header flags set" || message == "header crc mismatch") {
      return "invalid gzip header";
    }
    return "corrupt deflate stream";
  }
  if (code == Z_MEM_ERROR) return "out of memory";
  return message.empty() ? std::string("corrupt deflate stream") : std::string(message);
}

// Status of one decompression: the output, or the error.
Result<std::string> inflate_gzip(std::string_view input, std::uint64_t limit,
                                 std::uint64_t remaining, std::uint64_t total,
                                 std::uint64_t& produced) {
  // The last member's trailer holds its length modulo 2^32: a good first
  // guess for the usual single-member stream.
  std::uint64_t hint = 0;
  if (input.size() >= 18) {
    const auto* tail = reinterpret_cast<const unsigned char*>(input.data() + input.size() - 4);
    hint = std::uint64_t{tail[0]} | std::uint64_t{tail[1]} << 8 | std::uint64_t{tail[2]} << 16 |
           std::uint64_t{tail[3]} << 24;
  }
  BoundedOutput output(limit, hint, input.size());

  z_stream stream{};
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    return artifact::corrupt_error(zlib_cause(Z_MEM_ERROR, stream));
  }
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end{&stream};

  std::size_t fed = 0;  // input bytes handed to zlib so far
  for (;;) {
    if (stream.avail_in == 0 && fed < input.size()) {
      const std::size_t slice = std::min(gzip_input_slice, input.size() - fed);
      stream.next_in =
          reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + fed));  // zlib reads only
      stream.avail_in = static_cast<uInt>(slice);
      fed += slice;
    }
    std::span<char> space = output.space();
    if (space.empty()) return artifact::too_large_error(total);
    const std::size_t offered = std::min<std::size_t>(space.size(), UINT_MAX);
    stream.next_out = reinterpret_cast<Bytef*>(space.data());
    stream.avail_out = static_cast<uInt>(offered);
    const int code = inflate(&stream, Z_NO_FLUSH);
    output.produced(offered - stream.avail_out);
    produced = output.size();
    if (output.size() > remaining) return artifact::too_large_error(total);

    if (code == Z_STREAM_END) {
      // One member done; any input left must be another whole member.
      if (stream.avail_in == 0 && fed == input.size()) break;
      inflateReset(&stream);
      continue;
    }
    if (code == Z_OK) continue;
    if (code == Z_BUF_ERROR) {
      if (stream.avail_in == 0 && fed == input.size()) {
        return artifact::corrupt_error(std::string("incomplete deflate stream"));
      }
      continue;
    }
    return artifact::corrupt_error(zlib_cause(code, stream));
  }
  return std::move(output).take();
}

Result<std::string> inflate_zstd(std::string_view input, std::uint64_t limit,
                                 std::uint64_t remaining, std::uint64_t total,
                                 std::uint64_t& produced) {
  std::uint64_t hint = 0;
  const unsigned long long announced = ZSTD_getFrameContentSize(input.data(), input.size());
  if (announced != ZSTD_CONTENTSIZE_UNKNOWN && announced != ZSTD_CONTENTSIZE_ERROR) {
    hint = announced;
  }
  BoundedOutput output(limit, hint, input.size());

  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!context) {
    return artifact::corrupt_error(std::string("Allocation error : not enough memory"));
  }

  // Non-zero after the last call: a frame is still open (or output pending).
  std::size_t last = 0;
  std::size_t fed = 0;
  while (fed < input.size()) {
    const std::size_t slice = std::min(zstd_input_slice, input.size() - fed);
    ZSTD_inBuffer in{input.data() + fed, slice, 0};
    fed += slice;
    for (;;) {
      std::span<char> space = output.space();
      if (space.empty()) return artifact::too_large_error(total);
      ZSTD_outBuffer out{space.data(), space.size(), 0};
      last = ZSTD_decompressStream(context.get(), &out, &in);
      // What a failing call wrote still counts as produced: it is part of
      // the stream that a smaller limit would have stopped in.
      produced = output.size() + out.pos;
      if (ZSTD_isError(last)) return artifact::corrupt_error(std::string(ZSTD_getErrorName(last)));
      output.produced(out.pos);
      if (output.size() > remaining) return artifact::too_large_error(total);
      // Done with this slice once it is used up and the decoder holds nothing
      // more to flush: it stopped short of the output space, or it has just
      // completed a frame (called again without input, it would ask for the
      // next frame's header).
      if (in.pos == in.size && (out.pos < out.size || last == 0)) break;
    }
  }
  if (last != 0) return artifact::corrupt_error(std::string("incomplete frame"));
  return std::move(output).take();
}

}  // namespace

bool looks_compressed(std::string_view bytes) {
  return starts_with_bytes(bytes, zstd_magic) || starts_with_bytes(bytes, gzip_magic);
}

Result<std::string> decompress_input(ByteBudget& budget, std::string_view input) {
  std::uint64_t produced = 0;
  return decompress_input(budget, input, produced);
}

Result<std::string> decompress_input(ByteBudget& budget, std::string_view input,
                                     std::uint64_t& produced) {
  produced = 0;
  const std::uint64_t limit = budget.read_limit();
  Result<std::string> output = [&]() -> Result<std::string> {
    if (starts_with_bytes(input, zstd_magic)) {
      return inflate_zstd(input, limit, budget.remaining, budget.total, produced);
    }
    if (starts_with_bytes(input, gzip_magic)) {
      return inflate_gzip(input, limit, budget.remaining, budget.total, produced);
    }
    return artifact::unknown_compression_error();
  }();
  if (!output.ok()) return output;
  // Cannot fail: the output was kept within the remaining budget.
  budget.remaining -= output.value().size();
  return output;
}

namespace {

// Writes the byte of one code point: its low 8 bits, or for a code point
// above U+FFFF the low 8 bits of each of its two surrogate units.
inline char* put_code_point(char* out, std::uint32_t code_point) {
  if (code_point > 0xFFFF) {
    const std::uint32_t v = code_point - 0x10000;
    *out++ = static_cast<char>((0xD800 + (v >> 10)) & 0xFF);
    *out++ = static_cast<char>((0xDC00 + (v & 0x3FF)) & 0xFF);
  } else {
    *out++ = static_cast<char>(code_point & 0xFF);
  }
  return out;
}

// The code point of the UTF-8 sequence at p (lead byte >= 0x80); returns
// the position after it. A byte that starts no sequence stands for itself.
inline const unsigned char* take_sequence(const unsigned char* p, const unsigned char* end,
                                          std::uint32_t& code_point) {
  const unsigned char lead = *p;
  const std::size_t left = static_cast<std::size_t>(end - p);
  if ((lead & 0xE0) == 0xC0 && left >= 2) {
    code_point = (lead & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    return p + 2;
  }
  if ((lead & 0xF0) == 0xE0 && left >= 3) {
    code_point = (lead & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    return p + 3;
  }
  if ((lead & 0xF8) == 0xF0 && left >= 4) {
    code_point =
        (lead & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
    return p + 4;
  }
  // Not reachable for UTF-8 text; keep the byte rather than guess.
  code_point = lead;
  return p + 1;
}

inline bool ascii_word(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return (word & 0x8080808080808080ull) == 0;
}

// The value of the four hex digits at p (either case), or -1.
inline long hex_unit(const unsigned char* p) {
  long unit = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned c = p[i];
    int digit;
    if (c - '0' < 10u) {
      digit = static_cast<int>(c - '0');
    } else if ((c | 0x20u) - 'a' < 6u) {
      digit = static_cast<int>((c | 0x20u) - 'a' + 10);
    } else {
      return -1;
    }
    unit = unit << 4 | digit;
  }
  return unit;
}

}  // namespace

std::string compressed_field_bytes(std::string_view text) {
  // Each code point gives one byte, or two for one above U+FFFF (which
  // takes four bytes of text): never more bytes than the text has.
  std::string bytes;
  bytes.resize(text.size());
  char* out = bytes.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (end - p >= 8 && ascii_word(p)) {
      std::memcpy(out, p, 8);
      out += 8;
      p += 8;
      continue;
    }
    if (*p < 0x80) {
      *out++ = static_cast<char>(*p++);
      continue;
    }
    std::uint32_t code_point = 0;
    p = take_sequence(p, end, code_point);
    out = put_code_point(out, code_point);
  }
  bytes.resize(static_cast<std::size_t>(out - bytes.data()));
  return bytes;
}

std::optional<std::string> compressed_field_bytes_of_token(std::string_view token) {
  if (token.size() < 2 || token.front() != '"') return std::nullopt;
  std::string bytes;
  bytes.resize(token.size());
  char* out = bytes.data();
  const auto* p = reinterpret_cast<const unsigned char*>(token.data()) + 1;
  const auto* end = reinterpret_cast<const unsigned char*>(token.data()) + token.size();
  for (;;) {
    if (p == end) return std::nullopt;  // no closing quote
    const unsigned char c = *p;
    if (c == '"') {
      if (p + 1 != end) return std::nullopt;  // something after the string
      break;
    }
    if (c == '\\') {
      if (end - p < 2) return std::nullopt;
      char plain = 0;
      switch (p[1]) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case '/': plain = '/'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          if (end - p < 6) return std::nullopt;
          const long unit = hex_unit(p + 2);
          if (unit < 0) return std::nullopt;
          p += 6;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate stands only with a low one right after it;
            // each of the two units gives its own byte.
            if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return std::nullopt;
            const long low = hex_unit(p + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            *out++ = static_cast<char>(unit & 0xFF);
            *out++ = static_cast<char>(low & 0xFF);
            p += 6;
          } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
          } else {
            *out++ = static_cast<char>(unit & 0xFF);
          }
          continue;
        }
        default:
          return std::nullopt;
      }
      *out++ = plain;
      p += 2;
      continue;
    }
    if (c < 0x20) return std::nullopt;  // not allowed raw in a JSON string
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
      ++p;
      continue;
    }
    std::uint32_t code_point = 0;
    p = take_sequence(p, end, code_point);
    out = put_code_point(out, code_point);
  }
  bytes.resize(static_cast<std::size_t>(out - bytes.data()));
  return bytes;
}

Result<std::string> inflate_compressed_field(ByteBudget& budget, std::string_view bytes,
                                             std::uint64_t& produced) {
  Result<std::string> inflated = decompress_input(budget, bytes, produced);
  if (!inflated.ok()) return inflated;
  repair_lone_surrogates(inflated.value());
  return inflated;
}

Result<std::string> decode_compressed_field(ByteBudget& budget, std::string_view text) {
  std::uint64_t produced = 0;
  return inflate_compressed_field(budget, compressed_field_bytes(text), produced);
}

Result<std::string> decode_compressed_field(const LoadedRecording& recording,
                                            std::string_view text) {
  return decode_compressed_field(recording.budget, text);
}

std::optional<std::uint16_t> parse_json_escape_unit(std::string_view text, std::size_t position) {
  if (position > text.size() || text.size() - position < 6) return std::nullopt;
  if (text[position] != '\\' || text[position + 1] != 'u') return std::nullopt;
  std::uint16_t unit = 0;
  for (std::size_t i = position + 2; i < position + 6; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    unit = static_cast<std::uint16_t>(unit << 4 | digit);
  }
  return unit;
}

}  // namespace corvane::recording
