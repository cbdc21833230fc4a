/*
 * Rewrites a JSON text in compact form, or only checks it, in one pass: append() copies untouched
 * stretches as they are, drops whitespace between tokens, and sends only escaped strings and
 * numbers not in plain integer form through a json::Reader, writing them back in the writer's
 * forms. frames_ tracks open containers and keys_ the raw keys of open objects, so a repeated key
 * fails when writing. A failed append leaves out as it was.
 */
#include "core/recording/compact_json.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "core/json/json.h"
#include "core/json/string_scan.h"
#include "core/recording/decompress.h"

namespace corvane::recording {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
// The subtraction wraps through unsigned char, so bytes below '0' become large and one comparison
// covers both bounds.
bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The first quote, backslash or control byte at or after `p`, or `end`.
// Bytes of 0x80 and above are ordinary here: the texts are UTF-8 already.
const char* find_string_special(const char* p, const char* end) {
  return json::find_string_special<false>(p, end);
}

// The end of the value starting at `p`, found without checking it: a
// string to its closing quote, an array or object to its closing bracket,
// anything else up to the next delimiter. Nothing when the text ends first.
const char* value_end(const char* p, const char* end) {
  // A backslash skips the byte after it, so an escaped quote does not end the string; p > end
  // catches a lone backslash at the very end.
  if (p == end) return nullptr;
  if (*p == '"') {
    ++p;
    for (;;) {
      p = find_string_special(p, end);
      if (p == end) return nullptr;
      if (*p == '"') return p + 1;
      p += *p == '\\' ? 2 : 1;
      if (p > end) return nullptr;
    }
  }
  // Every opening bracket deepens and every closing one rises, nested strings are skipped whole so
  // their brackets do not count, and the return to depth 0 ends the value.
  if (*p == '{' || *p == '[') {
    std::size_t depth = 0;
    while (p < end) {
      const char c = *p;
      if (c == '"') {
        p = value_end(p, end);
        if (p == nullptr) return nullptr;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return p + 1;
      }
      ++p;
    }
    return nullptr;
  }
  while (p < end && *p != ',' && *p != '}' && *p != ']' && !is_ws(*p)) ++p;
  return p;
}

// A number in the JSON writer's form.
void append_number(std::string& out, const json::Number& number) {
  // 24 bytes fit any 64-bit integer with its sign; doubles take append_f64's form, so numbers
  // match what the writer gives.
  char digits[24];
  switch (number.type) {
    case json::NumberType::u64: {
      auto [last, ec] = std::to_chars(digits, digits + sizeof digits, number.u);
      (void)ec;
      out.append(digits, static_cast<std::size_t>(last - digits));
      break;
    }
    case json::NumberType::i64: {
      auto [last, ec] = std::to_chars(digits, digits + sizeof digits, number.i);
      (void)ec;
      out.append(digits, static_cast<std::size_t>(last - digits));
      break;
    }
    case json::NumberType::f64:
      json::append_f64(out, number.d);
      break;
  }
}

}  // namespace

// Looks only at keys from first on, the keys of one object. Up to 16 are compared pairwise, at
// most 120 comparisons; more are copied into sorted_ and sorted so equal keys sit side by side.
bool CompactJson::keys_repeat(std::size_t first) {
  const std::size_t count = keys_.size() - first;
  if (count < 2) return false;
  if (count <= 16) {
    for (std::size_t i = first + 1; i < keys_.size(); ++i) {
      for (std::size_t j = first; j < i; ++j) {
        if (keys_[i] == keys_[j]) return true;
      }
    }
    return false;
  }
  sorted_.assign(keys_.begin() + static_cast<std::ptrdiff_t>(first), keys_.end());
  std::sort(sorted_.begin(), sorted_.end());
  return std::adjacent_find(sorted_.begin(), sorted_.end()) != sorted_.end();
}

bool CompactJson::append(std::string& out, std::string_view text, std::size_t max_depth) {
  return scan<true>(&out, text, max_depth);
}

bool CompactJson::validate(std::string_view text) { return scan<false>(nullptr, text, 0); }

namespace {

// One escape at the backslash `p` checked as the JSON reader checks it: the
// position after it, or nullptr.
const char* skip_escape(const char* p, const char* end) {
  if (end - p < 2) return nullptr;
  switch (p[1]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return p + 2;
    case 'u':
      break;
    default:
      return nullptr;
  }
  const auto unit_at = [&](const char* q) -> long {
    if (end - q < 6 || q[0] != '\\' || q[1] != 'u') return -1;
    return hex4_value(reinterpret_cast<const unsigned char*>(q + 2));
  };
  const long unit = unit_at(p);
  if (unit < 0) return nullptr;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    const long low = unit_at(p + 6);
    if (low < 0xDC00 || low > 0xDFFF) return nullptr;
    return p + 12;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) return nullptr;
  return p + 6;
}

}  // namespace

template <bool Write>
bool CompactJson::scan(std::string* out, std::string_view text, std::size_t max_depth) {
  // Kept so fail() can cut out back to its size before this call.
  const std::size_t out_start = Write ? out->size() : 0;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  // Bytes from `run` up to `p` are in compact form already and are copied
  // in one piece when something has to be written differently.
  const char* run = p;
  // Built only when a string with escapes or an unusual number shows up, then reused by seeking;
  // it spans the whole text, so its offsets map back to begin.
  std::optional<json::Reader> reader;
  const auto reader_at = [&](const char* at) -> json::Reader& {
    if (!reader) reader.emplace(text);
    reader->seek(static_cast<std::size_t>(at - begin));
    return *reader;
  };
  // Whitespace ends the current run: the run is copied up to it, the spaces are skipped and a new
  // run starts after them, so no whitespace reaches out.
  const auto gap = [&]() __attribute__((always_inline)) {
    if (p < end && is_ws(*p)) {
      if constexpr (Write) out->append(run, static_cast<std::size_t>(p - run));
      do ++p;
      while (p < end && is_ws(*p));
      run = p;
    }
  };
  const auto fail = [&] {
    if constexpr (Write) out->resize(out_start);
    return false;
  };
  // Cleared on entry since members_repeat and earlier failed scans leave entries behind.
  frames_.clear();
  keys_.clear();

  enum class Next { value, key, after };
  Next next = Next::value;
  for (;;) {
    gap();
    switch (next) {
      case Next::value: {
        if (p == end) return fail();
        const char c = *p;
        if (c == '{' || c == '[') {
          // Only enforced when writing; with max_depth 3 a top-level container (size 0) and one
          // nested in it pass, and a third level fails since 2 + 1 >= 3.
          if (Write && frames_.size() + 1 >= max_depth) return fail();
          const bool object = c == '{';
          frames_.push_back(Frame{object, keys_.size()});
          ++p;
          gap();
          if (p < end && *p == (object ? '}' : ']')) {
            ++p;
            frames_.pop_back();
            next = Next::after;
          } else {
            next = object ? Next::key : Next::value;
          }
          continue;
        }
        if (c == '"') {
          const char* q = find_string_special(p + 1, end);
          if (q == end) return fail();
          if (*q == '"') {
            p = q + 1;
          } else if (*q != '\\') {
            return fail();
          } else if constexpr (Write) {
            // Escapes are resolved and written the writer's way.
            out->append(run, static_cast<std::size_t>(p - run));
            json::Reader& r = reader_at(p);
            Result<std::string_view> s = r.read_string(scratch_);
            if (!s.ok()) return fail();
            json::append_string(*out, s.value());
            p = begin + r.offset();
            run = p;
          } else {
            for (;;) {
              q = skip_escape(q, end);
              if (q == nullptr) return fail();
              q = find_string_special(q, end);
              if (q == end) return fail();
              if (*q == '"') break;
              if (*q != '\\') return fail();
            }
            p = q + 1;
          }
          next = Next::after;
          continue;
        }
        // Examples: 42 and -7 are kept as written; 0 is kept but -0 and 01 go to the reader, as do
        // integers of 19 or more digits, fractions and exponents; 18 digits always fit a signed
        // 64-bit integer.
        if (c == '-' || is_digit(c)) {
          const char* start = p;
          if (*p == '-') ++p;
          const char* digits = p;
          while (p < end && is_digit(*p)) ++p;
          const std::size_t count = static_cast<std::size_t>(p - digits);
          // A plain integer of up to 18 digits reads as a 64-bit integer and
          // is written back digit for digit; "-0" reads as a float.
          const bool kept = count >= 1 && count <= 18 &&
                            (*digits != '0' || (count == 1 && start == digits)) &&
                            (p == end || (*p != '.' && (*p | 0x20) != 'e'));
          // A kept number stays in the run and is copied with it; otherwise the run is flushed up
          // to it and the reader's number replaces its text, r.offset() marking where it ended.
          if (!kept) {
            if constexpr (Write) out->append(run, static_cast<std::size_t>(start - run));
            json::Reader& r = reader_at(start);
            Result<json::Number> number = r.read_number();
            if (!number.ok()) return fail();
            if constexpr (Write) append_number(*out, number.value());
            p = begin + r.offset();
            run = p;
          }
          next = Next::after;
          continue;
        }
        const auto literal = [&](std::string_view word) {
          if (static_cast<std::size_t>(end - p) < word.size() ||
              std::memcmp(p, word.data(), word.size()) != 0) {
            return false;
          }
          p += word.size();
          return true;
        };
        if ((c == 't' && literal("true")) || (c == 'f' && literal("false")) ||
            (c == 'n' && literal("null"))) {
          next = Next::after;
          continue;
        }
        return fail();
      }
      // Write mode stores keys raw and fails on any with an escape or control byte; validate mode
      // accepts escapes checked by skip_escape but stores no keys, so repeats are caught only when
      // writing.
      case Next::key: {
        if (p == end || *p != '"') return fail();
        const char* q = find_string_special(p + 1, end);
        if constexpr (Write) {
          // Keys with escapes are compared after unescaping: left to the
          // reader.
          if (q == end || *q != '"') return fail();
          keys_.emplace_back(p + 1, static_cast<std::size_t>(q - p - 1));
        } else {
          while (q != end && *q == '\\') {
            q = skip_escape(q, end);
            if (q == nullptr) return fail();
            q = find_string_special(q, end);
          }
          if (q == end || *q != '"') return fail();
        }
        p = q + 1;
        gap();
        if (p == end || *p != ':') return fail();
        ++p;
        next = Next::value;
        continue;
      }
      case Next::after: {
        // With no open container the top-level value is done; after the gap only the end of text
        // may follow, then the last run is copied.
        if (frames_.empty()) {
          if (p != end) return fail();
          if constexpr (Write) out->append(run, static_cast<std::size_t>(p - run));
          return true;
        }
        if (p == end) return fail();
        const Frame top = frames_.back();
        // A comma does not look ahead, so a trailing comma as in [1,] fails when the next value is
        // sought.
        if (*p == ',') {
          ++p;
          next = top.object ? Next::key : Next::value;
          continue;
        }
        if (*p != (top.object ? '}' : ']')) return fail();
        if constexpr (Write) {
          // A repeated key takes the first one's place and the last one's
          // value when read into a value: left to the reader.
          if (top.object && keys_repeat(top.first_key)) return fail();
          keys_.resize(top.first_key);
        }
        frames_.pop_back();
        ++p;
        continue;
      }
    }
  }
}

bool CompactJson::split_object(std::string_view text, std::vector<RawMember>& members) {
  return split_object(text, members,
                      [](std::size_t, std::string_view, const char*, const char*) -> const char* {
                        return nullptr;
                      });
}

bool CompactJson::members_repeat(const std::vector<RawMember>& members) {
  keys_.clear();
  for (const RawMember& member : members) keys_.push_back(member.key);
  return keys_repeat(0);
}

namespace compact_json_detail {

bool is_json_space(char c) { return is_ws(c); }

const char* string_end(const char* p, const char* end) { return find_string_special(p, end); }

const char* raw_value_end(const char* p, const char* end) { return value_end(p, end); }

}  // namespace compact_json_detail

}  // namespace corvane::recording
