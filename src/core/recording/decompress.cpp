#include "core/recording/decompress.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "core/artifact/artifact.h"
#include "core/json/json.h"
#include "core/recording/loaded_recording.h"
#include "core/system/memory.h"
#include "core/utf8/utf8.h"

namespace corvane::recording {

namespace {

// Input is handed to the decompressors in slices of these sizes: zstd's
// recommended input size (128 KiB + 3), and a 32 KiB slice for zlib.
constexpr std::size_t zstd_input_slice = 131075;
constexpr std::size_t gzip_input_slice = 32768;
constexpr std::size_t first_output_chunk = 64 * 1024;
// How far the usable output runs ahead of what was produced.
constexpr std::size_t output_slice = std::size_t{4} << 20;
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
  BoundedOutput(std::uint64_t limit, std::uint64_t size_hint, std::size_t input_size,
                std::string buffer)
      : limit_(limit), out_(std::move(buffer)) {
    out_.clear();
    // A size announced by the compressed data is only a hint: it may lie,
    // but reserving up to the limit is within the memory bound anyway, and
    // untouched reserved pages cost little. Little, not nothing: a cut
    // stream's trailer announces any size up to 4 GiB, so an announcement
    // beyond what DEFLATE can expand the input to is not believed.
    // One byte more than announced, so that inflating exactly the announced
    // size never needs a second buffer to notice the end.
    if (size_hint > std::uint64_t{input_size} * max_ratio + first_output_chunk) size_hint = 0;
    if (size_hint > 0) {
      first_size_ = size_hint < limit_ ? size_hint + 1 : limit_;
      system::reserve_big(out_, static_cast<std::size_t>(first_size_));
    }
  }

  // Free space after the produced bytes; empty only when the limit is reached.
  std::span<char> space() {
    if (produced_ == out_.size() && produced_ < limit_) {
      // The announced size first; then the capacity grows towards the
      // limit, never past it, and never so that the old and the new buffer
      // hold more than the limit between them.
      if (out_.size() == out_.capacity()) {
        system::reserve_big(out_,
                            produced_ == 0 && first_size_ > 0
                                ? static_cast<std::size_t>(first_size_)
                                : system::grown_capacity(produced_, limit_, first_output_chunk));
      }
      // The usable size grows a slice at a time: growing fills the new part
      // with zeros, and an announced size that lies, or a bomb, must not
      // cost filling memory the output never reaches.
      const std::uint64_t usable = std::min<std::uint64_t>(
          {out_.capacity(), std::uint64_t{produced_} + output_slice, limit_});
      out_.resize(static_cast<std::size_t>(usable));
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
  std::string out_;  // a buffer handed in: its memory is used again
  std::size_t produced_ = 0;
  std::uint64_t first_size_ = 0;  // the announced size + 1, when believed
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
                                 std::uint64_t& produced, std::string buffer) {
  // The last member's trailer holds its length modulo 2^32: a good first
  // guess for the usual single-member stream.
  std::uint64_t hint = 0;
  if (input.size() >= 18) {
    const auto* tail = reinterpret_cast<const unsigned char*>(input.data() + input.size() - 4);
    hint = std::uint64_t{tail[0]} | std::uint64_t{tail[1]} << 8 | std::uint64_t{tail[2]} << 16 |
           std::uint64_t{tail[3]} << 24;
  }
  BoundedOutput output(limit, hint, input.size(), std::move(buffer));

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
                                 std::uint64_t& produced, std::string buffer) {
  std::uint64_t hint = 0;
  const unsigned long long announced = ZSTD_getFrameContentSize(input.data(), input.size());
  if (announced != ZSTD_CONTENTSIZE_UNKNOWN && announced != ZSTD_CONTENTSIZE_ERROR) {
    hint = announced;
  }
  BoundedOutput output(limit, hint, input.size(), std::move(buffer));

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
  return decompress_input(budget, input, produced, std::string());
}

Result<std::string> decompress_input(ByteBudget& budget, std::string_view input,
                                     std::uint64_t& produced, std::string buffer) {
  produced = 0;
  const std::uint64_t limit = budget.read_limit();
  Result<std::string> output = [&]() -> Result<std::string> {
    if (starts_with_bytes(input, zstd_magic)) {
      return inflate_zstd(input, limit, budget.remaining, budget.total, produced,
                          std::move(buffer));
    }
    if (starts_with_bytes(input, gzip_magic)) {
      return inflate_gzip(input, limit, budget.remaining, budget.total, produced,
                          std::move(buffer));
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

// Takes the character at p (a byte of 0x80 or above), writes the bytes it
// stands for at `out` and returns the position after it. Bytes 80 to FF, as
// PostHog writes them (C2 or C3 and a continuation), take the short way. A
// byte that starts no well-formed sequence (not reachable for text checked
// as UTF-8) stands for itself.
[[gnu::always_inline]] inline const unsigned char* take_character(const unsigned char* p,
                                                                  const unsigned char* end,
                                                                  char*& out) {
  if ((*p & 0xFE) == 0xC2 && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
    *out++ = static_cast<char>(p[1] + ((*p & 1) << 6));
    return p + 2;
  }
  const utf8::Step step = utf8::step(
      std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)), 0);
  if (!step.valid) {
    *out++ = static_cast<char>(*p);
    return p + 1;
  }
  out = put_code_point(out, step.code_point);
  return p + step.length;
}

inline bool ascii_word(const unsigned char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return (word & 0x8080808080808080ull) == 0;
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
    p = take_character(p, end, out);
  }
  bytes.resize(static_cast<std::size_t>(out - bytes.data()));
  return bytes;
}

const char* take_field_string(const char* p, const char* end, std::string& bytes) {
  // Each character gives at most as many bytes as it takes in the text.
  const std::size_t start = bytes.size();
  bytes.resize(start + static_cast<std::size_t>(end - p));
  char* const first = bytes.data() + start;
  char* out = first;
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  const auto* const stop = reinterpret_cast<const unsigned char*>(end);
  for (;;) {
    if (u == stop) break;  // no closing quote
    const unsigned char c = *u;
    if (c >= 0x20 && c < 0x80) {
      if (c == '"') {
        bytes.resize(start + static_cast<std::size_t>(out - first));
        return reinterpret_cast<const char*>(u + 1);
      }
      if (c != '\\') {
        *out++ = static_cast<char>(c);
        ++u;
        continue;
      }
      if (stop - u < 2) break;
      if (const char plain = json::simple_escape(static_cast<char>(u[1])); plain != 0) {
        *out++ = plain;
        u += 2;
        continue;
      }
      if (u[1] == 'u') {
        if (stop - u < 6) break;
        const long unit = hex4_value(u + 2);
        if (unit < 0) break;
        u += 6;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          // A high surrogate stands only with a low one right after it;
          // each of the two units gives its own byte.
          if (stop - u < 6 || u[0] != '\\' || u[1] != 'u') break;
          const long low = hex4_value(u + 2);
          if (low < 0xDC00 || low > 0xDFFF) break;
          *out++ = static_cast<char>(unit & 0xFF);
          *out++ = static_cast<char>(low & 0xFF);
          u += 6;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
          break;
        } else {
          *out++ = static_cast<char>(unit & 0xFF);
        }
        continue;
      }
      break;
    }
    if (c < 0x20) break;  // not allowed raw in a JSON string
    u = take_character(u, stop, out);
  }
  bytes.resize(start);
  return nullptr;
}

bool compressed_field_bytes_of_token(std::string_view token, std::string& bytes) {
  bytes.clear();
  if (token.size() < 2 || token.front() != '"') return false;
  return take_field_string(token.data() + 1, token.data() + token.size(), bytes) ==
         token.data() + token.size();
}

Result<std::string> inflate_compressed_field(ByteBudget& budget, std::string_view bytes,
                                             std::uint64_t& produced, std::string buffer) {
  Result<std::string> inflated = decompress_input(budget, bytes, produced, std::move(buffer));
  if (!inflated.ok()) return inflated;
  repair_lone_surrogates(inflated.value());
  return inflated;
}

Result<std::string> decode_compressed_field(ByteBudget& budget, std::string_view text) {
  std::uint64_t produced = 0;
  return inflate_compressed_field(budget, compressed_field_bytes(text), produced, std::string());
}

Result<std::string> decode_compressed_field(const LoadedRecording& recording,
                                            std::string_view text) {
  return decode_compressed_field(recording.budget, text);
}

long hex4_value(const unsigned char* p) {
  long unit = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = json::hex_value(static_cast<char>(p[i]));
    if (digit < 0) return -1;
    unit = unit << 4 | digit;
  }
  return unit;
}

std::optional<std::uint16_t> parse_json_escape_unit(std::string_view text, std::size_t position) {
  if (position > text.size() || text.size() - position < 6) return std::nullopt;
  if (text[position] != '\\' || text[position + 1] != 'u') return std::nullopt;
  const long unit = hex4_value(reinterpret_cast<const unsigned char*>(text.data() + position + 2));
  if (unit < 0) return std::nullopt;
  return static_cast<std::uint16_t>(unit);
}

}  // namespace corvane::recording
