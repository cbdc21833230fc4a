// Byte-level scanning for the reader: whitespace, strings (with UTF-8
// validation), numbers and literals, with the reader's error messages.
// Internal to the JSON module.
#pragma once

#include <bit>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json/json.h"
#include "core/json/string_scan.h"
#include "core/utf8/utf8.h"

namespace corvane::json::internal {

inline constexpr const char* msg_eof_value = "EOF while parsing a value";
inline constexpr const char* msg_eof_string = "EOF while parsing a string";
inline constexpr const char* msg_expected_value = "expected value";
inline constexpr const char* msg_comma_bracket = "expected `,` or `]`";
inline constexpr const char* msg_comma_brace = "expected `,` or `}`";
inline constexpr const char* msg_colon = "expected `:`";
inline constexpr const char* msg_key_string = "key must be a string";
inline constexpr const char* msg_invalid_escape = "invalid escape";
inline constexpr const char* msg_invalid_code_point = "invalid unicode code point";
inline constexpr const char* msg_lone_surrogate = "lone leading surrogate in hex escape";
inline constexpr const char* msg_control =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr const char* msg_invalid_number = "invalid number";
inline constexpr const char* msg_out_of_range = "number out of range";
inline constexpr const char* msg_recursion = "recursion limit exceeded";
inline constexpr const char* msg_trailing = "trailing characters";

inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Byte-level scanning over [begin, end). Functions return the position after
// what they read, or nullptr after recording the failure.
class Scanner {
 public:
  // `utf8_checked`: the text is known to be well-formed UTF-8, so the bytes
  // of strings are not checked again, only their escapes and control bytes.
  Scanner(const char* begin, const char* end, bool utf8_checked = false)
      : begin_(begin), end_(end), utf8_checked_(utf8_checked) {}

  const char* begin() const { return begin_; }
  const char* end() const { return end_; }
  const char* fail_message() const { return fail_message_; }
  std::size_t fail_offset() const { return static_cast<std::size_t>(fail_at_ - begin_); }

  [[gnu::cold, gnu::noinline]] const char* fail(const char* message, const char* at) {
    fail_message_ = message;
    fail_at_ = at;
    return nullptr;
  }

  const char* skip_ws(const char* p) const {
    // Compact text has no whitespace between tokens: one test decides.
    if (p<end_&& static_cast<unsigned char>(*p)> ' ') return p;
    while (p < end_ && is_ws(*p)) ++p;
    return p;
  }

  // The first quote, backslash, control byte or non-ASCII byte at or after
  // `p`, or end. In a text checked as UTF-8 already, non-ASCII bytes do not
  // count. The test is chosen once per call.
  const char* find_special(const char* p) const {
    return utf8_checked_ ? find_string_special<false>(p, end_) : find_string_special<true>(p, end_);
  }

  // Validates one UTF-8 sequence starting with a byte >= 0x80.
  const char* skip_utf8(const char* p) {
    const utf8::Step step = utf8::step(std::string_view(p, static_cast<std::size_t>(end_ - p)), 0);
    if (step.valid) return p + step.length;
    return step.truncated ? fail(msg_eof_string, end_) : fail(msg_invalid_code_point, p);
  }

  // Four hex digits at `p`.
  bool read_hex4(const char* p, std::uint32_t& out) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (p + i >= end_) {
        fail(msg_eof_string, end_);
        return false;
      }
      int h = hex_value(p[i]);
      if (h < 0) {
        fail(msg_invalid_escape, p + i);
        return false;
      }
      v = (v << 4) | static_cast<std::uint32_t>(h);
    }
    out = v;
    return true;
  }

  // One escape starting at the backslash `p`; appends its text when Write.
  template <bool Write>
  const char* escape(const char* p, std::string* out) {
    if (end_ - p < 2) return fail(msg_eof_string, end_);
    const char c = p[1];
    if (const char plain = simple_escape(c); plain != 0) {
      if constexpr (Write) out->push_back(plain);
      return p + 2;
    }
    switch (c) {
      case 'u': {
        std::uint32_t cp;
        if (!read_hex4(p + 2, cp)) return nullptr;
        const char* q = p + 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (q >= end_) return fail(msg_eof_string, end_);
          if (*q != '\\') return fail(msg_lone_surrogate, q);
          if (q + 1 >= end_) return fail(msg_eof_string, end_);
          if (q[1] != 'u') return fail(msg_lone_surrogate, q);
          std::uint32_t low;
          if (!read_hex4(q + 2, low)) return nullptr;
          if (low < 0xDC00 || low > 0xDFFF) return fail(msg_lone_surrogate, q);
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          q += 6;
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return fail(msg_lone_surrogate, p);
        }
        if constexpr (Write) utf8::append(*out, cp);
        return q;
      }
      default:
        return fail(msg_invalid_escape, p + 1);
    }
  }

  // The body of a string after its opening quote; returns the position after
  // the closing quote. When Write and the string has an escape, its decoded
  // text is appended to `out` and `escaped` set; otherwise the text is the
  // bytes between the quotes.
  template <bool Write>
  [[gnu::always_inline]] inline const char* string_body(const char* p, std::string* out,
                                                        bool* escaped) {
    const char* run = p;
    for (;;) {
#if defined(__SSE2__)
      if (end_ - p >= 16) {
        // A block at a time, the closing quote addressed from the block
        // and the index of its bit: the position after the string, which
        // the next token waits for, is one addition away from the search.
        // Guarded by event_bench's decode_every_event.
        const unsigned bits =
            utf8_checked_ ? string_special_mask<false>(p) : string_special_mask<true>(p);
        if (bits == 0) {
          p += 16;
          continue;
        }
        const auto i = static_cast<std::size_t>(std::countr_zero(bits));
        if (p[i] == '"') {
          if constexpr (Write) {
            if (*escaped) out->append(run, static_cast<std::size_t>(p + i - run));
          }
          return p + i + 1;
        }
        p += i;
      } else
#endif
      {
        p = find_special(p);
        if (p == end_) return fail(msg_eof_string, end_);
        if (*p == '"') {
          if constexpr (Write) {
            if (*escaped) out->append(run, static_cast<std::size_t>(p - run));
          }
          return p + 1;
        }
      }
      const auto c = static_cast<unsigned char>(*p);
      if (c == '\\') {
        if constexpr (Write) {
          *escaped = true;
          out->append(run, static_cast<std::size_t>(p - run));
        }
        p = escape<Write>(p, out);
        if (p == nullptr) return nullptr;
        run = p;
        continue;
      }
      if (c < 0x20) return fail(msg_control, p);
      // Text in other scripts runs many multi-byte characters together:
      // check them one after the other before looking for the next special
      // byte again.
      do {
        p = skip_utf8(p);
        if (p == nullptr) return nullptr;
      } while (p != end_ && static_cast<unsigned char>(*p) >= 0x80);
    }
  }

  // The special bytes of a string (see find_special) among the 64 at `p`,
  // a bit each; 64 bytes must be readable at `p`. From four SSE2 block masks
  // because the skip fills a window for most strings, and the byte loop
  // below would cost it more than the window saves; guarded by json_bench's
  // skip_member_values_utf8_checked and loader_bench's plain load.
  std::uint64_t special_bits64(const char* p) const {
#if defined(__SSE2__)
    std::uint64_t bits = 0;
    for (int part = 0; part < 4; ++part) {
      const unsigned mask = utf8_checked_ ? string_special_mask<false>(p + 16 * part)
                                          : string_special_mask<true>(p + 16 * part);
      bits |= static_cast<std::uint64_t>(mask) << (16 * part);
    }
    return bits;
#else
    std::uint64_t bits = 0;
    for (int k = 0; k < 64; ++k) {
      const auto c = static_cast<unsigned char>(p[k]);
      if (c == '"' || c == '\\' || c < 0x20 || (!utf8_checked_ && c >= 0x80)) {
        bits |= std::uint64_t{1} << k;
      }
    }
    return bits;
#endif
  }

  [[gnu::always_inline]] const char* skip_string(const char* p) {
    return string_body<false>(p, nullptr, nullptr);
  }

  // A string token starting after its opening quote: `view` borrows the
  // text or points into `scratch`.
  const char* read_string(const char* p, std::string& scratch, std::string_view& view) {
    const char* start = p;
    bool escaped = false;
    scratch.clear();
    p = string_body<true>(p, &scratch, &escaped);
    if (p == nullptr) return nullptr;
    view = escaped ? std::string_view(scratch)
                   : std::string_view(start, static_cast<std::size_t>(p - 1 - start));
    return p;
  }

  // The number of digits at `p` when 16 bytes can be read there and fewer
  // than 16 of them are digits; otherwise 0.
  std::size_t digit_run(const char* p) const {
#if defined(__SSE2__)
    if (end_ - p >= 16) {
      const unsigned bits = non_digit_mask(p);
      if (bits != 0) return static_cast<std::size_t>(std::countr_zero(bits));
    }
#else
    (void)p;
#endif
    return 0;
  }

#if defined(__SSE2__)
  // The bytes among the 16 at `p` that are not digits, a bit each: SSE2
  // compares find where an integer ends, for a parsed number (digit_run)
  // and for the skip window (non_digit_bits64), in fewer steps than its
  // digits; guarded by json_bench's parse_values and
  // skip_member_values_utf8_checked.
  static unsigned non_digit_mask(const char* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compares: bytes of 0x80 and above are negative, below '0'.
    // The bytes that are not digits are marked directly, with no
    // inversion between the search and the count.
    const __m128i others =
        _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8('0')), _mm_cmpgt_epi8(v, _mm_set1_epi8('9')));
    return static_cast<unsigned>(_mm_movemask_epi8(others));
  }
#endif

  // The bytes among the 64 at `p` that are not digits, a bit each; 64 bytes
  // must be readable at `p`.
  static std::uint64_t non_digit_bits64(const char* p) {
    std::uint64_t bits = 0;
#if defined(__SSE2__)
    for (int part = 0; part < 4; ++part) {
      bits |= static_cast<std::uint64_t>(non_digit_mask(p + 16 * part)) << (16 * part);
    }
#else
    for (int k = 0; k < 64; ++k) {
      if (!is_digit(p[k])) bits |= std::uint64_t{1} << k;
    }
#endif
    return bits;
  }

  // The value of eight ASCII digits read as a little-endian word (the first
  // digit in the low byte); leading zero bytes count as zeros.
  static std::uint64_t eight_digits(std::uint64_t w) {
    w = ((w & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
    w = ((w & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    return ((w & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
  }

  // The value of the `n` (1 to 15) digits at `p`; 16 bytes are readable.
  static std::uint64_t digits_value(const char* p, std::size_t n) {
    std::uint64_t first;
    std::memcpy(&first, p, sizeof(first));
    if (n <= 8) return eight_digits(first << (8 * (8 - n)));
    std::uint64_t last;
    std::memcpy(&last, p + n - 8, sizeof(last));
    return eight_digits(first << (8 * (16 - n))) * 100000000u + eight_digits(last);
  }

  // A number token at `p` (a '-' or a digit). Even without Convert the
  // literal is checked against the double range.
  // The common number, a plain integer of at most 15 digits, at `p` (a '-'
  // or a digit) when 16 bytes can be read after its sign: returns the
  // position after it with its sign and magnitude. Anything else (floats,
  // "-0", longer or malformed numbers, the end of the text) returns nullptr
  // and is left to number().
  [[gnu::always_inline]] const char* simple_integer(const char* p, bool& negative,
                                                    std::uint64_t& magnitude) const {
    negative = *p == '-';
    const char* digits = p + (negative ? 1 : 0);
    const std::size_t run = digit_run(digits);
    if (run == 0 || (*digits == '0' && (run > 1 || negative))) return nullptr;
    const char next = digits[run];
    if (next == '.' || next == 'e' || next == 'E') return nullptr;
    magnitude = digits_value(digits, run);
    return digits + run;
  }

  template <bool Convert>
  const char* number(const char* p, Number* out) {
    const char* start = p;
    bool negative = *p == '-';
    if (negative) {
      ++p;
      if (p == end_) return fail(msg_eof_value, p);
    }
    const char* int_begin = p;
    std::uint64_t mantissa = 0;
    if (*p == '0') {
      ++p;
      if (p < end_ && is_digit(*p)) return fail(msg_invalid_number, p);
    } else if (is_digit(*p)) {
      std::size_t run = digit_run(p);
      if (run != 0) {
        // The usual short integer: its digits found and converted at once.
        if constexpr (Convert) mantissa = digits_value(p, run);
        p += run;
      } else {
        while (p < end_ && is_digit(*p)) {
          if constexpr (Convert) mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
          ++p;
        }
      }
    } else {
      return fail(msg_invalid_number, p);
    }
    std::size_t int_digits = static_cast<std::size_t>(p - int_begin);
    bool is_float = false;
    const char* frac_begin = p;
    const char* frac_end = p;
    if (p < end_ && *p == '.') {
      ++p;
      if (p == end_) return fail(msg_eof_value, p);
      if (!is_digit(*p)) return fail(msg_invalid_number, p);
      frac_begin = p;
      do ++p;
      while (p < end_ && is_digit(*p));
      frac_end = p;
      is_float = true;
    }
    long exponent = 0;
    if (p < end_ && (*p == 'e' || *p == 'E')) {
      ++p;
      bool exp_negative = false;
      if (p < end_ && (*p == '+' || *p == '-')) {
        exp_negative = *p == '-';
        ++p;
      }
      if (p == end_) return fail(msg_eof_value, p);
      if (!is_digit(*p)) return fail(msg_invalid_number, p);
      do {
        if (exponent < 1000000000L) exponent = exponent * 10 + (*p - '0');
        ++p;
      } while (p < end_ && is_digit(*p));
      if (exp_negative) exponent = -exponent;
      is_float = true;
    }
    if (!is_float) {
      if (int_digits <= 19) {
        if constexpr (Convert) {
          if (!negative) {
            out->type = NumberType::u64;
            out->u = mantissa;
          } else if (mantissa == 0) {
            out->type = NumberType::f64;
            out->d = -0.0;
          } else if (mantissa <= (std::uint64_t{1} << 63)) {
            out->type = NumberType::i64;
            out->i = static_cast<std::int64_t>(0 - mantissa);
          } else {
            out->type = NumberType::f64;
            out->d = -static_cast<double>(mantissa);
          }
        }
        return p;
      }
      if (int_digits == 20 && !negative) {
        std::uint64_t exact = 0;
        bool overflow = false;
        for (const char* q = int_begin; q < p; ++q) {
          overflow |= __builtin_mul_overflow(exact, std::uint64_t{10}, &exact);
          overflow |= __builtin_add_overflow(exact, static_cast<std::uint64_t>(*q - '0'), &exact);
        }
        if (!overflow) {
          if constexpr (Convert) {
            out->type = NumberType::u64;
            out->u = exact;
          }
          return p;
        }
      }
    }
    // A float, or an integer too large for 64 bits. Estimate the decimal
    // exponent of the first significant digit to tell overflow (an error)
    // from underflow (zero).
    bool zero = false;
    long e10 = 0;
    if (*int_begin != '0') {
      e10 = exponent + static_cast<long>(int_digits) - 1;
    } else {
      const char* q = frac_begin;
      while (q < frac_end && *q == '0') ++q;
      if (q == frac_end) {
        zero = true;
      } else {
        e10 = exponent - static_cast<long>(q - frac_begin) - 1;
      }
    }
    if constexpr (!Convert) {
      if (zero || (e10 > -300 && e10 < 300)) return p;
    }
    double d = 0;
    auto [ptr, ec] = std::from_chars(start, p, d);
    if (ec == std::errc::result_out_of_range) {
      if (!zero && e10 >= 0) return fail(msg_out_of_range, start);
      d = negative ? -0.0 : 0.0;
    } else if (ec != std::errc() || ptr != p) {
      return fail(msg_invalid_number, start);
    }
    if constexpr (Convert) {
      out->type = NumberType::f64;
      out->d = d;
    }
    return p;
  }

  const char* literal(const char* p, const char* word, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p) >= n && std::memcmp(p, word, n) == 0) return p + n;
    for (std::size_t i = 0; i < n; ++i) {
      if (p + i >= end_) return fail(msg_eof_value, end_);
      if (p[i] != word[i]) return fail(msg_expected_value, p + i);
    }
    return p + n;
  }

 private:
  const char* begin_;
  const char* end_;
  bool utf8_checked_ = false;
  const char* fail_message_ = nullptr;
  const char* fail_at_ = nullptr;
};

}  // namespace corvane::json::internal
