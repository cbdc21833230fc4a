// The reader's fast path for records of a known shape: the DOM nodes and
// mutation entries that are the bulk of a recording. It reads the tokens
// that make up nearly all of them (structure, keys, strings whose escapes
// are well formed, small integers, literals) straight from the text and
// hands every other token (fractions, large numbers, nested values) and
// every token it cannot read to the Reader, which stays the authority on
// what is valid JSON. The Reader's nesting limit is off; nothing recurses.
// fuzz/json_readers.cpp holds it to the Reader and to simdjson.
//
// The reading functions return false on failure and keep the failure, which
// take_failure() hands out; the hot path builds no Result.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/json/string_scan.h"
#include "core/result.h"
#include "core/utf8/utf8.h"

namespace corvane::json {

// A member key as a field table writes it (in quotes and followed by a
// colon: "\"id\":"), with its bytes also as two little-endian words and the
// masks that keep a word's bytes within the pattern, so a key in the text is
// compared with a few word operations. Patterns are at most 16 bytes.
struct KeyPattern {
  std::string_view text;
  std::uint64_t word[2] = {0, 0};
  std::uint64_t mask[2] = {0, 0};

  constexpr KeyPattern() = default;
  constexpr explicit KeyPattern(std::string_view pattern) : text(pattern) {
    for (std::size_t i = 0; i < pattern.size() && i < 16; ++i) {
      const std::uint64_t byte = static_cast<unsigned char>(pattern[i]);
      word[i / 8] |= byte << (8 * (i % 8));
      mask[i / 8] |= std::uint64_t{0xff} << (8 * (i % 8));
    }
  }
};

static_assert(std::endian::native == std::endian::little, "key words are read little-endian");

// True when every pattern fits the two words a KeyPattern holds.
template <std::size_t N>
constexpr bool fit_key_words(const std::array<KeyPattern, N>& patterns) {
  for (const KeyPattern& pattern : patterns) {
    if (pattern.text.size() > 16) return false;
  }
  return true;
}

class RecordScanner {
 public:
  RecordScanner(std::string_view text, std::size_t offset)
      : text_(text), p_(text.data() + offset), end_(text.data() + text.size()) {}

  std::size_t offset() const { return static_cast<std::size_t>(p_ - text_.data()); }

  // True when only JSON whitespace is left.
  bool at_end() {
    peek();
    return p_ == end_;
  }

  // The failure of the last reading function that returned false.
  Error take_failure() {
    Error out = failure_ ? std::move(*failure_) : make_error("unreadable record");
    failure_.reset();
    return out;
  }
  // Records a failure at the current position (or `at`); returns false.
  bool fail(std::string message) { return fail_at(std::move(message), offset()); }
  bool fail_at(std::string message, std::size_t at) {
    failure_ = make_error_at(std::move(message), text_, at);
    return false;
  }
  bool fail_with(Error error) {
    failure_ = std::move(error);
    return false;
  }
  // The failure as a Status, or success.
  Status status(bool ok) {
    if (ok) return Done{};
    return take_failure();
  }

  // Skips JSON whitespace; the next byte, or 0 at the end.
  [[gnu::always_inline]] char peek() {
    // Recording JSON is mostly compact: a byte above the space ends it at once.
    if (p_<end_&& static_cast<unsigned char>(*p_)> ' ') return *p_;
    while (p_ < end_ && is_space(*p_)) ++p_;
    return p_ < end_ ? *p_ : '\0';
  }
  // Consumes `c` when it is the next byte after whitespace.
  bool consume(char c) {
    if (peek() != c) return false;
    ++p_;
    return true;
  }

  // The string token at the current position, which peek() has shown to be
  // a quote: a view of the text when it has no escape, else a view of its
  // text unescaped into the front of `scratch` (which may hold other bytes
  // after it). Anything that is not a valid string goes to the JSON reader,
  // for its message.
  [[gnu::always_inline]] bool string(std::string_view& out, std::string& scratch) {
    // Nearly every string is plain ASCII: its closing quote is the first
    // special byte, found here without the call and register saves of the
    // full reading, which takes every other string.
    const char* start = p_ + 1;
    const char* q = find_special(start);
    if (q < end_ && *q == '"') {
      out = std::string_view(start, static_cast<std::size_t>(q - start));
      p_ = q + 1;
      return true;
    }
    return escaped_string(out, scratch, q);
  }

  // Skips one value: literals, plain strings and small integers here, the
  // rest by the JSON reader.
  bool skip_value() {
    const char c = peek();
    if (c == '"') {
      std::string_view ignored;
      return string(ignored, scratch_);
    }
    if ((c == '-' || is_digit(c)) && small_integer()) return true;
    if (literal("true") || literal("false") || literal("null")) return true;
    Status skipped = reader().skip_value();
    if (!skipped.ok()) return fail_with(std::move(skipped.error()));
    take_position();
    return true;
  }

  // One whole value, built.
  bool read_value(Value& out) {
    Result<Value> value = reader().read_value();
    if (!value.ok()) return fail_with(std::move(value.error()));
    take_position();
    out = std::move(value).value();
    return true;
  }

  // Consumes `word` when the text continues with it.
  bool literal(std::string_view word) {
    peek();
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  // A node id, read leniently: an integer that fits a signed 64-bit integer
  // keeps its value; any other value is skipped and gives -1.
  [[gnu::always_inline]] bool lenient_id(std::int64_t& out) {
    // Ids and types are nearly always short non-negative integers written
    // right after the colon: read here with no bounds check per digit when
    // the text holds more bytes than such an integer and its next byte.
    const char* q = p_;
    if (end_ - q > 19) {
      auto digit = static_cast<unsigned>(static_cast<unsigned char>(q[0])) - '0';
      if (digit <= 9) {
        std::uint64_t value = digit;
        std::size_t count = 1;
        if (digit != 0) {  // no leading zero: "01" is not JSON
          while (count < 18 &&
                 (digit = static_cast<unsigned>(static_cast<unsigned char>(q[count])) - '0') <= 9) {
            value = value * 10 + digit;
            ++count;
          }
        }
        const char next = q[count];
        if (!is_digit(next) && next != '.' && next != 'e' && next != 'E') {
          out = static_cast<std::int64_t>(value);
          p_ = q + count;
          return true;
        }
      }
    }
    return any_id(out);
  }

  // A text field: the text of a string; any other value is skipped and
  // leaves `out` unchanged.
  bool text_field(std::string& out) {
    if (peek() != '"') return skip_value();
    std::string_view text;
    if (!string(text, scratch_)) return false;
    // Fields are nearly always empty here, and constructing a string costs
    // less than assigning to an empty one.
    if (out.empty()) {
      out = std::string(text);
    } else {
      out.assign(text);
    }
    return true;
  }

  enum class Next { member, close, failed };

  // Between the members of an object (or the elements of an array): `close`
  // at the closing bracket (consumed), `member` when a member or element
  // follows (its comma consumed). `first` is set for a container just opened.
  [[gnu::always_inline]] Next close_or_comma(bool& first, char close) {
    const char c = peek();
    if (c == close) {
      ++p_;
      return Next::close;
    }
    if (p_ == end_) {
      fail("EOF while parsing a value");
      return Next::failed;
    }
    if (first) {
      first = false;
      return Next::member;
    }
    if (c != ',') {
      fail(std::string("expected `,` or `") + close + "`");
      return Next::failed;
    }
    ++p_;
    return Next::member;
  }

  // The member key at the current position (a quote, as peek() has shown)
  // when it is written exactly as one of `patterns`, each a key in quotes
  // followed by a colon ("\"id\":"): its index, with the key and colon
  // consumed. -1 otherwise, with nothing consumed; key() then reads it.
  int known_key(const KeyPattern* patterns, std::size_t count) {
    const auto left = static_cast<std::size_t>(end_ - p_);
    if (left >= 16) {
      // Every pattern fits in 16 bytes: two words of the text, masked to
      // each pattern's length, tell them apart without a call per pattern.
      std::uint64_t low = 0;
      std::uint64_t high = 0;
      std::memcpy(&low, p_, 8);
      std::memcpy(&high, p_ + 8, 8);
      for (std::size_t i = 0; i < count; ++i) {
        const KeyPattern& pattern = patterns[i];
        if ((low & pattern.mask[0]) == pattern.word[0] &&
            (high & pattern.mask[1]) == pattern.word[1]) {
          p_ += pattern.text.size();
          return static_cast<int>(i);
        }
      }
      return -1;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view pattern = patterns[i].text;
      if (left >= pattern.size() && std::memcmp(p_, pattern.data(), pattern.size()) == 0) {
        p_ += pattern.size();
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  // A member key and its colon; `key` may point into the scanner's own
  // scratch text until the next key.
  bool key(std::string_view& key) {
    if (peek() != '"') return fail("key must be a string");
    if (!string(key, key_scratch_)) return false;
    if (p_ < end_ && *p_ == ':') {  // compact text: the colon follows at once
      ++p_;
      return true;
    }
    if (!consume(':')) return fail("expected `:`");
    return true;
  }

 private:
  // The string token at the current position read in full (escapes, UTF-8,
  // the hand-over to the JSON reader), from `q`, its first special byte.
  [[gnu::noinline]] bool escaped_string(std::string_view& out, std::string& scratch,
                                        const char* q) {
    const char* start = p_ + 1;
    const char* run = start;  // the bytes since the last escape
    bool escaped = false;
    // The unescaped text is written over the front of `scratch`, which only
    // grows: sizing the string once per piece through its own appends cost
    // more than the copies themselves.
    std::size_t used = 0;
    const auto copy_run = [&](const char* to, std::size_t more) {
      const auto length = static_cast<std::size_t>(to - run);
      if (scratch.size() - used < length + more) {
        scratch.resize(std::max(used + length + more, 2 * scratch.size()));
      }
      std::memcpy(scratch.data() + used, run, length);
      used += length;
    };
    while ((q = find_special(q)) < end_) {
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') {
        if (escaped) {
          copy_run(q, 0);
          out = std::string_view(scratch.data(), used);
        } else {
          out = std::string_view(start, static_cast<std::size_t>(q - start));
        }
        p_ = q + 1;
        return true;
      }
      if (c == '\\') {
        if (end_ - q < 2) break;
        const char plain = simple_escape(q[1]);
        std::uint32_t code = 0;
        std::size_t length = 2;
        if (plain == '\0' && (length = unicode_escape(q, code)) == 0) break;
        escaped = true;
        copy_run(q, 4);  // an escape gives at most four bytes
        if (plain != '\0') {
          scratch[used++] = plain;
        } else {
          used += utf8::encode(code, scratch.data() + used);
        }
        q += length;
        run = q;
        continue;
      }
      const std::size_t length = c < 0x20 ? 0 : utf8_length(q);
      if (length == 0) break;
      q += length;
    }
    Result<std::string_view> read = reader().read_string(scratch);
    if (!read.ok()) return fail_with(std::move(read.error()));
    take_position();
    out = *read;
    return true;
  }

  // lenient_id for a token of any form.
  [[gnu::noinline]] bool any_id(std::int64_t& out) {
    const char c = peek();
    if (c != '-' && !is_digit(c)) {
      out = -1;
      return skip_value();
    }
    if (std::optional<std::int64_t> small = small_integer()) {
      out = *small;
      return true;
    }
    Result<Number> n = reader().read_number();
    if (!n.ok()) return fail_with(std::move(n.error()));
    take_position();
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    switch (n->type) {
      case NumberType::u64:
        out = n->u <= max ? static_cast<std::int64_t>(n->u) : -1;
        break;
      case NumberType::i64:
        out = n->i;
        break;
      case NumberType::f64:
        out = -1;
        break;
    }
    return true;
  }

  static bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  // The first byte at or after `q` that ends a plain string: a quote, a
  // backslash, a control character or a non-ASCII byte; `end_` if none.
  const char* find_special(const char* q) const { return find_string_special<true>(q, end_); }

  // The length of the \u escape at the backslash `q` (6, or 12 for a
  // surrogate pair) with the code point it gives in `code`; 0 when it is not
  // a well-formed escape of a character, which the JSON reader then judges.
  std::size_t unicode_escape(const char* q, std::uint32_t& code) const {
    if (end_ - q < 6 || q[1] != 'u' || !hex4(q + 2, code)) return 0;
    if (code < 0xd800 || code > 0xdfff) return 6;
    std::uint32_t low = 0;
    if (code > 0xdbff || end_ - q < 12 || q[6] != '\\' || q[7] != 'u' || !hex4(q + 8, low) ||
        low < 0xdc00 || low > 0xdfff) {
      return 0;
    }
    code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
    return 12;
  }
  // The value of the four hex digits at `p`, which has four bytes to read.
  static bool hex4(const char* p, std::uint32_t& out) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_value(p[i]);
      if (digit < 0) return false;
      value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    out = value;
    return true;
  }

  // The length of the well-formed UTF-8 sequence at `q` (a byte from 0x80),
  // or 0 when it is not one.
  std::size_t utf8_length(const char* q) const {
    const utf8::Step step = utf8::step(std::string_view(q, static_cast<std::size_t>(end_ - q)), 0);
    return step.valid ? step.length : 0;
  }

  Reader& reader() {
    if (!reader_) reader_.emplace(text_, ReadOptions::unlimited_depth());
    reader_->seek(offset());
    return *reader_;
  }
  void take_position() { p_ = text_.data() + reader_->offset(); }

  // An integer token of at most 18 digits at the next position: its value.
  // Nothing, and the position unchanged, for any other number.
  std::optional<std::int64_t> small_integer() {
    const char* q = p_;
    const bool negative = q < end_ && *q == '-';
    if (negative) ++q;
    const char* digits = q;
    std::int64_t value = 0;
    while (q < end_ && is_digit(*q) && q - digits < 18) value = value * 10 + (*q++ - '0');
    const auto count = static_cast<std::size_t>(q - digits);
    if (count == 0 || (count > 1 && *digits == '0')) return std::nullopt;
    if (q < end_ && (is_digit(*q) || *q == '.' || *q == 'e' || *q == 'E')) return std::nullopt;
    p_ = q;
    return negative ? -value : value;
  }

  std::string_view text_;
  const char* p_;
  const char* end_;
  std::optional<Reader> reader_;
  std::optional<Error> failure_;
  std::string scratch_;
  std::string key_scratch_;
};

// ---------------------------------------------------------------------------
// Field tables. A record the scanner reads is described by a constexpr table
// whose entries pair a field's key, written as it appears in the text (in
// quotes and followed by a colon: "\"parentId\":"), with the function that
// reads that field's value: an entry is any struct with a `pattern` and a
// `read` member, `read` taking the scanner, the record being filled and
// whatever state its reading shares with the scan loop. The loops stay the
// record's own; they find a member's entry and call its reader through these
// helpers.

// The key of a field pattern.
constexpr std::string_view field_key(std::string_view pattern) {
  return pattern.substr(1, pattern.size() - 3);
}

// The patterns of a field table, in table order.
template <class F, std::size_t N>
constexpr std::array<KeyPattern, N> field_patterns(const F (&fields)[N]) {
  std::array<KeyPattern, N> patterns{};
  for (std::size_t i = 0; i < N; ++i) patterns[i] = KeyPattern(fields[i].pattern);
  return patterns;
}

// Reads the member key at the scanner's position (a quote, as peek() has
// shown) and its colon. `index` is the entry of `patterns` the key names, or
// patterns.size() for a key the table does not name.
inline bool scan_field_key(RecordScanner& scanner, std::span<const KeyPattern> patterns,
                           std::size_t& index) {
  // Keys are nearly always written plainly: match them whole first.
  const int known = scanner.known_key(patterns.data(), patterns.size());
  if (known >= 0) {
    index = static_cast<std::size_t>(known);
    return true;
  }
  std::string_view key;
  if (!scanner.key(key)) return false;
  index = patterns.size();
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (field_key(patterns[i].text) == key) {
      index = i;
      break;
    }
  }
  return true;
}

// Calls the reader of entry `index` of `Fields` with the scanner and `args`;
// its result, or true for an index past the table. The table is a constant,
// so each reader is called directly and can be inlined into the loop.
template <const auto& Fields, class... Args>
[[gnu::always_inline]] inline bool read_field(std::size_t index, RecordScanner& scanner,
                                              Args&... args) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool read = true;
    static_cast<void>(((index == I && ((read = Fields[I].read(scanner, args...)), true)) || ...));
    return read;
  }
  (std::make_index_sequence<std::size(Fields)>());
}

}  // namespace corvane::json
