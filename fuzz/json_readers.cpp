// The three JSON readers side by side on the same bytes: the reader
// (json::parse), the record scanner (json::RecordScanner, driven here over
// any document, with the reader taking what it hands over) and simdjson.
// On valid UTF-8, under the same nesting limit, all three accept or all
// three refuse, and where they accept they read the same value; the record
// scanner's own shortcuts (small integers, skipping, known keys) agree with
// the reader at every value. The differences that remain, with the rule
// that causes each, are in `known_difference`.
#include <simdjson.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/json/record_scanner.h"
#include "core/utf8/utf8.h"
#include "fuzz_support.h"

namespace json = corvane::json;
using corvane::fuzz::fail;

namespace {

// The reader's default: 127 levels read, 128 refused.
constexpr std::size_t max_depth = 128;

// Keys the scanner compares as whole words before reading them.
constexpr std::array<json::KeyPattern, 4> patterns = {
    json::KeyPattern("\"id\":"), json::KeyPattern("\"type\":"), json::KeyPattern("\"a\":"),
    json::KeyPattern("\"attributes\":")};

// The scanner's integer shortcut at `at` against the reader's value there:
// an integer that fits a signed 64-bit integer keeps its value, anything
// else reads as -1, and both end where the reader ended.
void check_lenient_id(std::string_view text, std::size_t at, std::size_t end,
                      const json::Value& value) {
  json::RecordScanner probe(text, at);
  std::int64_t id = 0;
  if (!probe.lenient_id(id)) fail("lenient_id refuses a value the reader reads");
  if (probe.offset() != end) fail("lenient_id ends elsewhere than the reader");
  std::int64_t want = -1;
  if (value.is_number() && value.number_type() == json::NumberType::u64 &&
      value.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    want = static_cast<std::int64_t>(value.as_u64());
  } else if (value.is_number() && value.number_type() == json::NumberType::i64) {
    want = value.as_i64();
  } else if (text.substr(at, end - at) == "-0") {
    want = 0;  // an integer to the scanner, the double -0 to the reader
  }
  if (id != want) {
    fail("lenient_id reads " + std::to_string(id) + " where the reader reads " +
         std::to_string(want) + ": " + std::string(text.substr(at, end - at)));
  }
}

// The scanner's skip from `at` ends where its full reading ended.
void check_skip(std::string_view text, std::size_t at, std::size_t end) {
  json::RecordScanner probe(text, at);
  if (!probe.skip_value()) fail("skip_value refuses a value the scanner reads");
  if (probe.offset() != end) fail("skip_value ends elsewhere than the reading");
}

// The whole text read by the record scanner, containers by this loop and
// every other token by the scanner; nothing when it refuses the text.
std::optional<json::Value> scan(std::string_view text) {
  struct Frame {
    json::Value value;
    bool object = false;
    bool first = true;
    std::string key;
    std::size_t start = 0;
  };
  json::RecordScanner s(text, 0);
  std::vector<Frame> stack;
  std::optional<json::Value> root;
  std::string scratch;
  const auto attach = [&](json::Value v) {
    if (stack.empty()) {
      root = std::move(v);
    } else if (stack.back().object) {
      stack.back().value.set(stack.back().key, std::move(v));
    } else {
      stack.back().value.push_back(std::move(v));
    }
  };
  bool need_value = true;
  for (;;) {
    if (need_value) {
      need_value = false;
      const char c = s.peek();
      const std::size_t start = s.offset();
      if (c == '{' || c == '[') {
        if (stack.size() + 1 >= max_depth) return std::nullopt;
        s.consume(c);
        Frame frame;
        frame.value = c == '{' ? json::Value::object() : json::Value::array();
        frame.object = c == '{';
        frame.start = start;
        stack.push_back(std::move(frame));
      } else if (c == '"') {
        std::string_view v;
        if (!s.string(v, scratch)) return std::nullopt;
        check_skip(text, start, s.offset());
        attach(json::Value::string(v));
        continue;
      } else if (s.literal("true") || s.literal("false") || s.literal("null")) {
        const std::string_view word = text.substr(start, s.offset() - start);
        attach(word == "null" ? json::Value::null() : json::Value::boolean(word == "true"));
        continue;
      } else {
        json::Value v;
        if (!s.read_value(v)) return std::nullopt;
        if (c == '-' || (c >= '0' && c <= '9')) {
          check_lenient_id(text, start, s.offset(), v);
          check_skip(text, start, s.offset());
        }
        attach(std::move(v));
        continue;
      }
    }
    if (stack.empty()) break;
    Frame& frame = stack.back();
    switch (s.close_or_comma(frame.first, frame.object ? '}' : ']')) {
      case json::RecordScanner::Next::failed:
        return std::nullopt;
      case json::RecordScanner::Next::close: {
        const std::size_t start = frame.start;
        json::Value v = std::move(frame.value);
        stack.pop_back();
        check_skip(text, start, s.offset());
        attach(std::move(v));
        break;
      }
      case json::RecordScanner::Next::member:
        if (frame.object) {
          if (s.peek() != '"') return std::nullopt;
          const int known = s.known_key(patterns.data(), patterns.size());
          if (known >= 0) {
            frame.key = json::field_key(patterns[static_cast<std::size_t>(known)].text);
          } else {
            std::string_view key;
            if (!s.key(key)) return std::nullopt;
            frame.key = std::string(key);
          }
        }
        need_value = true;
        break;
    }
  }
  if (!s.at_end()) return std::nullopt;
  return root;
}

// simdjson's reading as a json::Value, walked without recursion; nothing
// when simdjson refuses the text.
std::optional<json::Value> simdjson_value(std::string_view text, simdjson::dom::parser& parser) {
  const simdjson::padded_string padded(text);
  simdjson::dom::element root;
  if (parser.parse(padded).get(root) != simdjson::SUCCESS) return std::nullopt;
  const auto scalar = [](simdjson::dom::element e) {
    switch (e.type()) {
      case simdjson::dom::element_type::INT64: {
        const std::int64_t n = int64_t(e);
        return n < 0 ? json::Value::i64(n) : json::Value::u64(static_cast<std::uint64_t>(n));
      }
      case simdjson::dom::element_type::UINT64:
        return json::Value::u64(uint64_t(e));
      case simdjson::dom::element_type::DOUBLE:
        return json::Value::f64(double(e));
      case simdjson::dom::element_type::STRING:
        return json::Value::string(std::string_view(e));
      case simdjson::dom::element_type::BOOL:
        return json::Value::boolean(bool(e));
      default:
        return json::Value::null();
    }
  };
  // Each frame: the container being built, and where its source stands.
  struct Frame {
    json::Value value;
    simdjson::dom::array::iterator item, items_end;
    simdjson::dom::object::iterator member, members_end;
    bool object = false;
    std::string key;
  };
  std::vector<Frame> stack;
  json::Value out;
  const auto open = [&](simdjson::dom::element e) -> std::optional<json::Value> {
    if (e.type() == simdjson::dom::element_type::ARRAY) {
      simdjson::dom::array a(e);
      Frame f;
      f.value = json::Value::array();
      f.item = a.begin();
      f.items_end = a.end();
      stack.push_back(std::move(f));
      return std::nullopt;
    }
    if (e.type() == simdjson::dom::element_type::OBJECT) {
      simdjson::dom::object o(e);
      Frame f;
      f.value = json::Value::object();
      f.object = true;
      f.member = o.begin();
      f.members_end = o.end();
      stack.push_back(std::move(f));
      return std::nullopt;
    }
    return scalar(e);
  };
  const auto attach = [&](json::Value v) {
    if (stack.empty()) {
      out = std::move(v);
    } else if (stack.back().object) {
      stack.back().value.set(stack.back().key, std::move(v));
    } else {
      stack.back().value.push_back(std::move(v));
    }
  };
  if (std::optional<json::Value> v = open(root)) return v;
  while (!stack.empty()) {
    Frame& f = stack.back();
    simdjson::dom::element next;
    if (f.object) {
      if (f.member == f.members_end) {
        json::Value done = std::move(f.value);
        stack.pop_back();
        attach(std::move(done));
        continue;
      }
      f.key = std::string((*f.member).key);
      next = (*f.member).value;
      ++f.member;
    } else {
      if (f.item == f.items_end) {
        json::Value done = std::move(f.value);
        stack.pop_back();
        attach(std::move(done));
        continue;
      }
      next = *f.item;
      ++f.item;
    }
    if (std::optional<json::Value> v = open(next)) attach(std::move(*v));
  }
  return out;
}

// Whether simdjson and our readers may differ on the text by rule rather
// than by fault. Two rules do:
// - an integer beyond 64 bits, which our readers read as the nearest double
//   and simdjson refuses; any run of 19 or more digits may be one (the bound
//   of a signed 64-bit integer has 19);
// - the token -0, which our readers read as the double -0 and simdjson as
//   the integer 0.
bool known_difference(std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    run = c >= '0' && c <= '9' ? run + 1 : 0;
    if (run >= 19) return true;
    if (c == '-' && i + 1 < text.size() && text[i + 1] == '0') {
      const char after = i + 2 < text.size() ? text[i + 2] : ' ';
      if (after != '.' && after != 'e' && after != 'E' && !(after >= '0' && after <= '9')) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = corvane::fuzz::as_text(data, size);
  if (!corvane::utf8::is_valid(text)) return 0;
  // simdjson counts the levels it reads: 127 is the reader's 128 refused.
  static simdjson::dom::parser parser;
  static const bool allocated = parser.allocate(1 << 16, max_depth - 1) == simdjson::SUCCESS;
  if (!allocated) fail("simdjson has no room");

  json::ReadOptions options;
  options.max_depth = max_depth;
  corvane::Result<json::Value> read = json::parse(text, options);
  const bool validated = json::validate(text, options).ok();
  if (validated != read.ok()) fail("validate and parse disagree");
  const std::optional<json::Value> scanned = scan(text);
  if (scanned.has_value() != read.ok()) fail("the record scanner and the reader disagree");
  if (scanned && !(*scanned == read.value())) fail("the record scanner reads another value");

  const std::optional<json::Value> simd = simdjson_value(text, parser);
  if (known_difference(text)) return 0;
  if (simd.has_value() != read.ok()) {
    fail(read.ok() ? "simdjson refuses what the reader reads"
                   : "simdjson reads what the reader refuses: " + read.error().chain_text());
  }
  if (simd && !(*simd == read.value())) fail("simdjson reads another value");
  return 0;
}
