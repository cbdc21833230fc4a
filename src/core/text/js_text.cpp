/*
 * Gives UTF-8 text JavaScript string behaviour: white-space tests and trimming, collapsing and
 * removing white space, counting characters and UTF-16 code units, code-unit substrings and
 * truncation, Number(text) and seconds with one decimal. Every scan steps through the text with
 * decode_at, which turns a byte that starts no valid sequence into a one-byte U+FFFD, and most
 * loops skip decoding for ASCII bytes. for_each_word finds runs of non-white-space bytes, which
 * collapse_whitespace and remove_js_whitespace copy through append_range. js_substring relies on
 * utf16_length and feeds truncate_with_ellipsis. js_number_from_string trims first, then reads a
 * radix prefix, Infinity or a decimal literal.
 */
#include "core/text/js_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

#include "core/text/js_number.h"
#include "core/utf8/utf8.h"

namespace corvane::text {

namespace {

using utf8::replacement;

// The defaults, U+FFFD over one byte, are what decode_at returns for any invalid step, so callers
// always move forward by at least one byte.
struct Decoded {
  char32_t c = replacement;
  std::size_t length = 1;  // bytes
};

// One character at `pos`. Invalid or truncated sequences, overlong forms and
// encoded surrogates give U+FFFD for their first byte alone.
Decoded decode_at(std::string_view text, std::size_t pos) {
  const utf8::Step step = utf8::step(text, pos);
  // An invalid step yields the defaults, so the scan resumes at the very next byte.
  if (!step.valid) return {};
  return {step.code_point, step.length};
}

// Appends the bytes of one decoded character: valid sequences as they
// stand, an invalid byte as U+FFFD.
void append_char(std::string& out, std::string_view text, std::size_t pos, const Decoded& d) {
  // Only a lone non-ASCII byte that failed to decode is replaced. A U+FFFD spelled out in the text
  // is a valid three-byte sequence and is copied unchanged.
  if (d.c == replacement && d.length == 1 && static_cast<unsigned char>(text[pos]) >= 0x80) {
    utf8::append(out, replacement);
  } else {
    out.append(text.substr(pos, d.length));
  }
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether an ASCII byte is JavaScript white space (tab to carriage return,
// space).
bool is_ascii_space(unsigned char b) { return b == ' ' || (b >= 0x09 && b <= 0x0D); }

// Calls `on_word(begin, end)` for each maximal run of non-white-space bytes.
// ASCII bytes, nearly all of page text, are told apart without decoding.
template <class F>
void for_each_word(std::string_view text, F&& on_word) {
  std::size_t pos = 0;
  // npos means the scan is not inside a word.
  std::size_t word_start = std::string_view::npos;
  // The character at `pos` is white space or not.
  const auto take = [&](bool space) {
    if (space) {
      if (word_start != std::string_view::npos) on_word(word_start, pos);
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = pos;
    }
  };
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    // An ASCII byte is a whole character, so one byte is tested and skipped without decoding.
    if (b < 0x80) {
      take(is_ascii_space(b));
      ++pos;
      continue;
    }
    Decoded d = decode_at(text, pos);
    take(is_js_whitespace(d.c));
    pos += d.length;
  }
  // A word that runs to the end of the text has no space after it to close it, so it is closed
  // here.
  if (word_start != std::string_view::npos) on_word(word_start, text.size());
}

// Copies text[begin, end) with invalid bytes replaced. Bytes that stand as
// they are go in one piece between replacements.
void append_range(std::string& out, std::string_view text, std::size_t begin, std::size_t end) {
  std::size_t pos = begin;
  // Bytes between kept and pos are copied in one append when a replacement is due or at the end.
  std::size_t kept = begin;  // the first byte not yet copied
  while (pos < end) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Decoded d = decode_at(text, pos);
    // Only invalid single bytes break the run; valid multi-byte sequences stay in the pending
    // range. For example, "a\xFFb" gives "a", then U+FFFD, then "b".
    if (d.c == replacement && d.length == 1) {
      out.append(text.substr(kept, pos - kept));
      utf8::append(out, replacement);
      kept = pos + 1;
    }
    pos += d.length;
  }
  // This copies the tail after the last replacement, or the whole range when there was none.
  out.append(text.substr(kept, pos - kept));
}

}  // namespace

bool is_js_whitespace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_js_whitespace(std::string_view text) {
  // begin == text.size() means no non-space character has been seen yet, and end is one past the
  // last one seen. For "  a b\t", begin is 2 and end is 5, giving "a b".
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      if (!is_ascii_space(b)) {
        if (begin == text.size()) begin = pos;
        end = pos + 1;
      }
      ++pos;
      continue;
    }
    Decoded d = decode_at(text, pos);
    if (!is_js_whitespace(d.c)) {
      if (begin == text.size()) begin = pos;
      end = pos + d.length;
    }
    pos += d.length;
  }
  // An empty or all-white-space text gives an empty view at its start.
  if (begin == text.size()) return text.substr(0, 0);
  return text.substr(begin, end - begin);
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The space goes only between words, so " a  b " gives "a b" with no space at either end.
  for_each_word(text, [&](std::size_t begin, std::size_t end) {
    if (!out.empty()) out += ' ';
    append_range(out, text, begin, end);
  });
  return out;
}

// Every character is decoded here, ASCII included, so "\t a \n" gives " a ", and invalid bytes
// pass through append_char as U+FFFD.
std::string squeeze_js_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    Decoded d = decode_at(text, pos);
    if (is_js_whitespace(d.c)) {
      if (!in_space) out += ' ';
      in_space = true;
    } else {
      append_char(out, text, pos, d);
      in_space = false;
    }
    pos += d.length;
  }
  return out;
}

std::string remove_js_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The words are appended with nothing between them, so "a b\tc" gives "abc".
  for_each_word(text,
                [&](std::size_t begin, std::size_t end) { append_range(out, text, begin, end); });
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // An invalid byte counts as one character because decode_at's default length is 1.
    pos += static_cast<unsigned char>(text[pos]) < 0x80 ? 1 : decode_at(text, pos).length;
    ++count;
  }
  return count;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    Decoded d = decode_at(text, pos);
    // Code points from U+10000 up take a surrogate pair in UTF-16; an invalid byte counts as one
    // unit.
    units += d.c >= 0x10000 ? 2 : 1;
    pos += d.length;
  }
  return units;
}

std::string js_substring(std::string_view text, std::size_t start, std::optional<std::size_t> end) {
  // In ASCII text, byte offsets are code-unit offsets, so a plain byte cut is enough.
  if (is_ascii(text)) {
    std::size_t bound = std::min(end.value_or(text.size()), text.size());
    if (start >= bound) return std::string();
    return std::string(text.substr(start, bound - start));
  }
  // An absent end means the whole length, and a larger end is cut down to it.
  std::size_t bound =
      std::min(end.value_or(std::numeric_limits<std::size_t>::max()), utf16_length(text));
  std::string out;
  if (start >= bound) return out;
  std::size_t unit = 0;  // code-unit index of the character at `pos`
  std::size_t pos = 0;
  // The loop stops once the character at `unit` starts at or after the bound.
  while (pos < text.size() && unit < bound) {
    Decoded d = decode_at(text, pos);
    std::size_t units = d.c >= 0x10000 ? 2 : 1;
    // [first, last) is the overlap of this character's units [unit, unit + units) with [start,
    // bound).
    std::size_t first = std::max(unit, start);
    std::size_t last = std::min(unit + units, bound);  // exclusive
    if (first < last) {
      // A partial overlap can only split a surrogate pair. In "a😀b", start 2 keeps one of the
      // emoji's two units, which becomes U+FFFD, followed by "b".
      if (last - first == units) {
        append_char(out, text, pos, d);
      } else {
        // One half of a surrogate pair: an unpaired surrogate, shown as U+FFFD.
        utf8::append(out, replacement);
      }
    }
    unit += units;
    pos += d.length;
  }
  return out;
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t n) {
  // The test counts characters, but the cut counts code units. For example, "abcd" with n = 3
  // gives "ab…".
  if (char_count(text) <= n) return std::string(text);
  // n = 0 is handled here so that n - 1 cannot wrap around.
  if (n == 0) return "\u2026";
  return js_substring(text, 0, n - 1) + "\u2026";
}

namespace {

constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Letters give 10 to 35 in either case. Any other byte gives 99, which is above every radix used
// and so is rejected.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

double read_radix_integer(std::string_view digits, unsigned radix) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // A prefix with no digits, such as "0x", gives NaN.
  if (digits.empty()) return not_a_number;
  std::uint64_t value = 0;
  for (char c : digits) {
    int d = digit_value(c);
    if (d >= static_cast<int>(radix)) return not_a_number;
    // The step value * radix + d must fit in 64 bits, or the result is NaN; 0xFFFFFFFFFFFFFFFF
    // still fits.
    if (value >
        (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(d)) / radix) {
      return not_a_number;
    }
    value = value * radix + static_cast<std::uint64_t>(d);
  }
  // Values above 2^53 round to the nearest double.
  return static_cast<double>(value);
}

// The search ignores case, so any spelling of "inf" or "nan" that reaches here gives NaN before
// std::from_chars, which would read such words as numbers.
bool contains_inf_or_nan(std::string_view t) {
  std::string lower(t);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("inf") != std::string::npos || lower.find("nan") != std::string::npos;
}

// A decimal literal: sign, digits with an optional point (digits on at least
// one side), optional exponent. Out-of-range values go to infinity or zero.
double read_decimal(std::string_view t) {
  // The sign is taken off here. std::from_chars is given only the text after it, and the sign is
  // applied at the end.
  bool negative = false;
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    negative = t[i] == '-';
    ++i;
  }
  const std::size_t mantissa_start = i;
  std::size_t int_digits = 0;
  std::size_t frac_digits = 0;
  // Decimal exponent of the first significant digit, before the exponent part.
  long long lead = 0;
  bool seen_significant = false;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
    if (t[i] != '0' && !seen_significant) seen_significant = true;
    // lead counts integer digits from the first nonzero one: "00123" gives lead 3, so
    // significant_lead is 2.
    if (seen_significant) ++lead;
    ++int_digits;
    ++i;
  }
  long long significant_lead = seen_significant ? lead - 1 : 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    // Fraction digits are at positions -1, -2 and so on, and the first nonzero one sets
    // significant_lead: "0.005" gives -3.
    long long position = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      --position;
      if (t[i] != '0' && !seen_significant) {
        seen_significant = true;
        significant_lead = position;
      }
      ++frac_digits;
      ++i;
    }
  }
  // A text with no digits, such as "." or "-e5", gives NaN.
  if (int_digits == 0 && frac_digits == 0) return not_a_number;
  long long exponent = 0;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
      exponent_negative = t[i] == '-';
      ++i;
    }
    std::size_t exponent_digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      // Clamped: anything this large already decides overflow or underflow.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (t[i] - '0');
      ++exponent_digits;
      ++i;
    }
    // "1e" and "1e+" give NaN because an exponent needs digits.
    if (exponent_digits == 0) return not_a_number;
    if (exponent_negative) exponent = -exponent;
  }
  // Anything after the literal makes it invalid, for example "12px".
  if (i != t.size()) return not_a_number;

  double value = 0;
  const char* first = t.data() + mantissa_start;
  const char* last = t.data() + t.size();
  // The scan above only checks the shape and estimates the magnitude; std::from_chars does the
  // actual conversion.
  auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone; decide by the magnitude's exponent.
    value = seen_significant && significant_lead + exponent > 0 ? infinity : 0.0;
  } else if (ec != std::errc() || ptr != last) {
    return not_a_number;
  }
  // "-0" gives negative zero.
  return negative ? -value : value;
}

}  // namespace

double js_number_from_string(std::string_view text) {
  std::string_view t = trim_js_whitespace(text);
  // Empty or all-white-space text gives 0, as Number("") does.
  if (t.empty()) return 0;
  // The prefixes are read only without a sign: "-0x10" reaches read_decimal, which stops at 'x'
  // and gives NaN.
  if (t.size() >= 2 && t[0] == '0') {
    switch (t[1]) {
      case 'x':
      case 'X':
        return read_radix_integer(t.substr(2), 16);
      case 'o':
      case 'O':
        return read_radix_integer(t.substr(2), 8);
      case 'b':
      case 'B':
        return read_radix_integer(t.substr(2), 2);
      default:
        break;
    }
  }
  // Only these exact spellings give infinity; other cases reach contains_inf_or_nan and give NaN.
  if (t == "Infinity" || t == "+Infinity") return infinity;
  if (t == "-Infinity") return -infinity;
  if (contains_inf_or_nan(t)) return not_a_number;
  return read_decimal(t);
}

std::string seconds_text(double seconds) {
  // Below 1e21, the tenths are computed in exact integer arithmetic instead of through a decimal
  // conversion.
  if (!std::isfinite(seconds) || std::fabs(seconds) >= 1e21) return js_number_to_string(seconds);
  // |x| = mantissa * 2^exponent exactly; tenths = round(10 * |x|), halves up.
  int binary_exponent = 0;
  double fraction = std::frexp(std::fabs(seconds), &binary_exponent);  // [0.5, 1)
  // The fraction lies in [0.5, 1), so scaling it by 2^53 gives the 53-bit mantissa exactly, and
  // |x| = mantissa x 2^shift.
  auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  int shift = binary_exponent - 53;
  unsigned __int128 tenths = static_cast<unsigned __int128>(mantissa) * 10;
  // A shift of 0 or more means |x| is an integer. With |x| < 1e21, ten times it stays below 2^74,
  // well inside 128 bits.
  if (shift >= 0) {
    tenths <<= shift;  // below 1e22 < 2^74
  } else if (-shift > 100) {
    tenths = 0;  // 10 * mantissa < 2^57: far below one half
  } else {
    // Adding half of the divisor before the shift rounds halves up. For 1.25, mantissa = 5 x 2^50
    // and shift = -52, so (50 x 2^50 + 2^51) >> 52 = 13, giving "1.3".
    unsigned __int128 half = static_cast<unsigned __int128>(1) << (-shift - 1);
    tenths = (tenths + half) >> -shift;
  }
  std::string digits;
  unsigned __int128 whole = tenths / 10;
  // The whole seconds are written digit by digit in reverse, because std::to_string takes no
  // 128-bit integer.
  do {
    digits += static_cast<char>('0' + static_cast<int>(whole % 10));
    whole /= 10;
  } while (whole != 0);
  std::reverse(digits.begin(), digits.end());
  std::string out = seconds < 0 ? "-" : "";
  out += digits;
  out += '.';
  out += static_cast<char>('0' + static_cast<int>(tenths % 10));
  return out;
}

}  // namespace corvane::text
