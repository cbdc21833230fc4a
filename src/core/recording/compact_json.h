// Re-encoding JSON text in the compact form of the JSON writer without
// building a value: the fast path of writing compressed PostHog events back
// out, whose inflated fields are large and whose rewritten form must be
// exactly what reading them into a value and writing it would give
// (guarded by dispatch_decode_bench's compressed fields).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::recording {

// One member of a JSON object as it stands in the text.
struct RawMember {
  std::string_view key;    // the key's text between its quotes (no escapes)
  std::string_view value;  // the raw text of the value
};

namespace compact_json_detail {
bool is_json_space(char c);
// The first quote, backslash or control byte at or after `p`, or `end`.
const char* string_end(const char* p, const char* end);
// The end of the value starting at `p`, found without checking it, or
// nullptr when the text ends first.
const char* raw_value_end(const char* p, const char* end);
}  // namespace compact_json_detail

// Reusable scratch space for the functions below; one per thread.
class CompactJson {
 public:
  // Appends to `out` the compact JSON text that json::to_string(json::parse
  // (text, {max_depth})) gives, and returns true; `text` must be UTF-8. Returns
  // false, with `out` as it was, when the text holds anything this path
  // leaves to the generic reader: malformed JSON, a repeated or escaped
  // object key, or arrays and objects nested `max_depth` deep or more. The
  // caller then reads the text into a value, which decides.
  bool append(std::string& out, std::string_view text, std::size_t max_depth = 128);

  // Whether `text`, which must be UTF-8, is exactly one JSON value with only
  // JSON whitespace around it, at any depth: what the JSON reader accepts.
  bool validate(std::string_view text);

  // The members of the one JSON object that `text` is (JSON whitespace
  // around it allowed), in order, with their values' extents found but not
  // checked. False when `text` is not an object in this simple form: a key
  // with an escape, a repeated key, or anything malformed around the
  // members.
  bool split_object(std::string_view text, std::vector<RawMember>& members);

  // The same, offering each string value first to `take_string(index, key,
  // p, end)` with `p` just after its opening quote: it returns the position
  // after the closing quote when it read the string itself, else nullptr.
  template <class TakeString>
  bool split_object(std::string_view text, std::vector<RawMember>& members,
                    TakeString&& take_string);

 private:
  struct Frame {
    bool object = false;
    std::size_t first_key = 0;  // index into keys_
  };
  template <bool Write>
  bool scan(std::string* out, std::string_view text, std::size_t max_depth);
  bool keys_repeat(std::size_t first);
  bool members_repeat(const std::vector<RawMember>& members);

  std::vector<Frame> frames_;
  std::vector<std::string_view> keys_;
  std::vector<std::string_view> sorted_;
  std::string scratch_;
};

template <class TakeString>
bool CompactJson::split_object(std::string_view text, std::vector<RawMember>& members,
                               TakeString&& take_string) {
  using compact_json_detail::is_json_space;
  members.clear();
  const char* p = text.data();
  const char* const end = p + text.size();
  const auto skip_ws = [&] {
    while (p < end && is_json_space(*p)) ++p;
  };
  skip_ws();
  if (p == end || *p != '{') return false;
  ++p;
  skip_ws();
  if (p < end && *p == '}') {
    ++p;
  } else {
    for (;;) {
      skip_ws();
      if (p == end || *p != '"') return false;
      const char* q = compact_json_detail::string_end(p + 1, end);
      if (q == end || *q != '"') return false;
      const std::string_view key(p + 1, static_cast<std::size_t>(q - p - 1));
      p = q + 1;
      skip_ws();
      if (p == end || *p != ':') return false;
      ++p;
      skip_ws();
      const char* value = p;
      const char* taken = nullptr;
      if (p < end && *p == '"') taken = take_string(members.size(), key, p + 1, end);
      p = taken != nullptr ? taken : compact_json_detail::raw_value_end(p, end);
      if (p == nullptr) return false;
      members.push_back(
          RawMember{key, std::string_view(value, static_cast<std::size_t>(p - value))});
      skip_ws();
      if (p == end) return false;
      if (*p == ',') {
        ++p;
        continue;
      }
      if (*p != '}') return false;
      ++p;
      break;
    }
  }
  skip_ws();
  if (p != end) return false;
  return !members_repeat(members);
}

}  // namespace corvane::recording
