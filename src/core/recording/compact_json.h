// Re-encoding JSON text in the compact form of the JSON writer without
// building a value: the fast path of writing compressed PostHog events back
// out, whose inflated fields are large and whose rewritten form must be
// exactly what reading them into a value and writing it would give.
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

  // The members of the one JSON object that `text` is (JSON whitespace
  // around it allowed), in order, with their values' extents found but not
  // checked. False when `text` is not an object in this simple form: a key
  // with an escape, a repeated key, or anything malformed around the
  // members.
  bool split_object(std::string_view text, std::vector<RawMember>& members);

 private:
  struct Frame {
    bool object = false;
    std::size_t first_key = 0;  // index into keys_
  };
  bool keys_repeat(std::size_t first);

  std::vector<Frame> frames_;
  std::vector<std::string_view> keys_;
  std::vector<std::string_view> sorted_;
  std::string scratch_;
};

}  // namespace corvane::recording
