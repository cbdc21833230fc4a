// Reading helpers shared by the loader's files: the options for the loaded
// text, the walk over its lines and their count, and the pull-reader field
// helpers every record family of the loader uses. They are inline so that
// the per-line and per-field readers that call them keep them inlined.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/json/json.h"
#include "core/json/record.h"
#include "core/result.h"
#include "core/text/text.h"

namespace corvane::recording::loading {

// The loaded recording's own text, which was checked as UTF-8 as a whole
// before anything reads it: its strings need no second check.
inline json::ReadOptions loaded_text() {
  json::ReadOptions options = json::ReadOptions::unlimited_depth();
  options.utf8_checked = true;
  return options;
}

// ---------------------------------------------------------------------------
// Text helpers

// The text without the UTF-8 byte-order mark some editors write at its
// start: a recording saved that way reads as if the mark were not there.
inline std::string_view without_byte_order_mark(std::string_view text) {
  constexpr std::string_view mark = "\xEF\xBB\xBF";
  if (text.substr(0, mark.size()) == mark) text.remove_prefix(mark.size());
  return text;
}

// The first byte after leading Unicode White_Space; nothing for a blank
// text. A NUL byte is a character like any other, not a blank.
inline std::optional<char> first_character(std::string_view text) {
  const std::string_view trimmed = text::trim_unicode_space(text);
  if (trimmed.empty()) return std::nullopt;
  return trimmed.front();
}

// Calls `on_line` for each line of `text`: split at every line feed, a line
// that ended with one losing it and one carriage return before it. An
// `on_line` that returns false stops the walk.
template <class F>
void for_each_line(std::string_view text, F&& on_line) {
  const auto call = [&](std::string_view line) {
    if constexpr (std::is_same_v<decltype(on_line(line)), bool>) {
      return on_line(line);
    } else {
      on_line(line);
      return true;
    }
  };
  std::size_t start = 0;
  for (;;) {
    const void* found = std::memchr(text.data() + start, '\n', text.size() - start);
    if (!found) {
      call(text.substr(start));
      return;
    }
    const auto at = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t end = at;
    if (end > start && text[end - 1] == '\r') --end;
    if (!call(text.substr(start, end - start))) return;
    start = at + 1;
  }
}

// The number of lines of a text.
inline std::size_t count_lines(std::string_view text) {
  std::size_t count = 1;
  std::size_t i = 0;
#if defined(__SSE2__)
  // 16 bytes a step: ~9x faster than std::count on 100 MB of lines (g++ -O2
  // does not vectorise it); guarded by loader_bench's plain load. Per-byte
  // counters (a match is -1, so subtracting counts up) are summed before any
  // of them can wrap.
  const __m128i line_feed = _mm_set1_epi8('\n');
  while (i + 16 <= text.size()) {
    __m128i counters = _mm_setzero_si128();
    for (int round = 0; round < 255 && i + 16 <= text.size(); ++round, i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(v, line_feed));
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; i < text.size(); ++i) count += text[i] == '\n';
  return count;
}

// ---------------------------------------------------------------------------
// Records over the pull reader: object or positional form, keys exact,
// undeclared keys skipped, a declared key twice refused; every error points
// at the last byte read.

inline constexpr json::RecordOptions pull_options{
    .long_array = json::LongArray::trailing,
    .missing_at = json::At::last_read,
    .duplicate_at = json::At::last_read,
    .type_at = json::At::last_read,
};

// The next value for a type message: scalars are read, containers skipped
// and shown by their kind ("sequence", "map").
inline Result<json::Value> value_for_message(json::Reader& reader) {
  const char c = reader.peek();
  const std::size_t at = reader.offset();
  if (c == '[' || c == '{') {
    Status skipped = reader.skip_value();
    if (!skipped.ok()) return std::move(skipped.error());
    json::Value v = c == '[' ? json::Value::array() : json::Value::object();
    v.set_offset(at);
    return v;
  }
  Result<json::Value> v = reader.read_value();
  if (v.ok()) v.value().set_offset(at);
  return v;
}

// The next value converted by `convert`, which fails on the value a fast
// path did not take.
template <class T>
Status convert_next(json::Reader& reader,
                    Result<T> (*convert)(const json::Value&, const json::ReadContext&), T& out) {
  Result<json::Value> v = value_for_message(reader);
  if (!v.ok()) return std::move(v.error());
  Result<T> converted = convert(v.value(), json::ReadContext::of_text(reader.text()));
  if (!converted.ok()) return std::move(converted.error());
  out = converted.value();
  return ok_status();
}

inline double number_as_double(const json::Number& number) {
  return number.type == json::NumberType::u64   ? static_cast<double>(number.u)
         : number.type == json::NumberType::i64 ? static_cast<double>(number.i)
                                                : number.d;
}

// An optional raw value: null counts as absent.
inline Result<std::optional<std::string_view>> read_optional_raw(json::Reader& reader) {
  Result<std::string_view> raw = reader.raw_value();
  if (!raw.ok()) return std::move(raw.error());
  if (raw.value() == "null") return std::optional<std::string_view>();
  return std::optional<std::string_view>(raw.value());
}

// The field reader that keeps member M's value raw, null as absent.
template <class T, std::optional<std::string_view> T::*M>
Status raw_into(json::Reader& reader, T& out) {
  Result<std::optional<std::string_view>> raw = read_optional_raw(reader);
  if (!raw.ok()) return std::move(raw.error());
  out.*M = raw.value();
  return ok_status();
}

}  // namespace corvane::recording::loading
