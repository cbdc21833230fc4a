/*
 * Tests the JSON reader: parse, which builds a Value; validate, which only checks the text; and
 * the pull Reader, driven by begin_array, next_member, next_element and the typed read calls. Case
 * tables pin how numbers are classified, the exact error text with its line and column, string
 * decoding, depth limits, duplicate-key merging and recorded offsets. Most checks run the same
 * text through both parse and validate and require the same outcome. Later tests move tokens
 * across the 16-byte string blocks and the 64-byte skip windows, so the quicker paths must match
 * the plain ones byte for byte.
 */
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "core/json/json.h"
#include "support/nested.h"

namespace corvane::json {
namespace {

using test_support::nested_arrays;

TEST(ReadNumber, ClassifiesIntegersAndFloats) {
  struct Case {
    std::string_view text;
    NumberType type;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0;
  };
  // Non-negative integers are u64 and negative ones i64; anything that doesn't fit falls to f64.
  // For example, "18446744073709551616" is one above UINT64_MAX, so it becomes f64, and "-0" is
  // f64 negative zero rather than an integer. A zero mantissa with a huge exponent still reads as
  // 0 instead of being out of range.
  const Case cases[] = {
      {"0", NumberType::u64, 0},
      {"5", NumberType::u64, 5},
      {"18446744073709551615", NumberType::u64, UINT64_MAX},
      {"18446744073709551616", NumberType::f64, 0, 0, 18446744073709551616.0},
      {"99999999999999999999", NumberType::f64, 0, 0, 1e20},
      {"-1", NumberType::i64, 0, -1},
      {"-9223372036854775808", NumberType::i64, 0, INT64_MIN},
      {"-9223372036854775809", NumberType::f64, 0, 0, -9223372036854775809.0},
      {"-0", NumberType::f64, 0, 0, -0.0},
      {"1.5", NumberType::f64, 0, 0, 1.5},
      {"3.0", NumberType::f64, 0, 0, 3.0},
      {"1e2", NumberType::f64, 0, 0, 100.0},
      {"1E+2", NumberType::f64, 0, 0, 100.0},
      {"-2.5e-3", NumberType::f64, 0, 0, -0.0025},
      {"1e-400", NumberType::f64, 0, 0, 0.0},
      {"-1e-400", NumberType::f64, 0, 0, -0.0},
      {"0.000e99999999999999999999", NumberType::f64, 0, 0, 0.0},
      {"1.7976931348623157e308", NumberType::f64, 0, 0, 1.7976931348623157e308},
      {"2.2250738585072011e-308", NumberType::f64, 0, 0, 2.2250738585072011e-308},
      {"2.4703282292062328e-324", NumberType::f64, 0, 0,
       5e-324},                                                 // rounds up to the least subnormal
      {"2.4703282292062327e-324", NumberType::f64, 0, 0, 0.0},  // rounds down to zero
      {"9007199254740993.0", NumberType::f64, 0, 0, 9007199254740992.0},  // ties to even
      {"0.1", NumberType::f64, 0, 0, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Value> v = parse(c.text);
    ASSERT_TRUE(v.ok()) << v.error().chain_text();
    ASSERT_TRUE(v->is_number());
    ASSERT_EQ(v->number_type(), c.type);
    switch (c.type) {
      case NumberType::u64:
        EXPECT_EQ(v->as_u64(), c.u);
        break;
      case NumberType::i64:
        EXPECT_EQ(v->as_i64(), c.i);
        break;
      case NumberType::f64:
        EXPECT_EQ(v->as_f64(), c.d);
        // -0.0 == 0.0 holds, so only the sign bit tells "-0" and "-1e-400" apart from positive
        // zero.
        EXPECT_EQ(std::signbit(v->as_f64()), std::signbit(c.d));
        break;
    }
    // The pull Reader's read_number must classify each text the same way parse does.
    Reader r(c.text);
    Result<Number> n = r.read_number();
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(n->type, c.type);
    EXPECT_TRUE(validate(c.text).ok());
  }
}

// Syntax errors: the message and where it points, the same whether the text
// is validated or read.
TEST(ReadErrors, NameTheFaultAndItsPosition) {
  struct Case {
    std::string text;
    std::string_view want;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"   ", "EOF while parsing a value at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing a value at line 1 column 7"},
      {"[1,]", "expected value at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1}]", "expected `,` or `]` at line 1 column 3"},
      {"[[1}]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1]}", "expected `,` or `}` at line 1 column 7"},
      {"{\"a\":[1]]}", "expected `,` or `}` at line 1 column 9"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "key must be a string at line 1 column 8"},
      {"{\"a\":1, }", "key must be a string at line 1 column 9"},
      {"[1,,2]", "expected value at line 1 column 4"},
      {"[1, ]", "expected value at line 1 column 5"},
      {"{\"a\":}", "expected value at line 1 column 6"},
      {"{\"a\": }", "expected value at line 1 column 7"},
      {"{\"a\":1,\"b\"}", "expected `:` at line 1 column 11"},
      {"{\"a\":1,\"b\":", "EOF while parsing a value at line 1 column 12"},
      {"\"abc", "EOF while parsing a string at line 1 column 5"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 2"},
      {"\"a\x01\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"tab\there\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 5"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc3(\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\x80\"", "invalid unicode code point at line 1 column 2"},      // overlong
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},  // encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 2"},  // above U+10FFFF
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 3"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 2"},
      {"-a", "invalid number at line 1 column 2"},
      {".5", "expected value at line 1 column 1"},
      {"+1", "expected value at line 1 column 1"},
      {"1e", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 1"},
      {"[-1e309]", "number out of range at line 1 column 2"},
      {std::string(400, '9'), "number out of range at line 1 column 1"},
      {"tru", "EOF while parsing a value at line 1 column 4"},
      {"trux", "expected value at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 4"},
      {"NaN", "expected value at line 1 column 1"},
      {"[1]x", "trailing characters at line 1 column 4"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n  [", "trailing characters at line 3 column 3"},
      {"[\n1,\n\n  x]", "expected value at line 4 column 3"},
  };
  // Besides the message, parse's error must carry a JsonError that find can locate in the chain.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Value> v = parse(c.text);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().chain_text(), c.want);
    EXPECT_NE(v.error().find<JsonError>(), nullptr);
    Status s = validate(c.text);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().chain_text(), c.want);
  }
}

TEST(ReadStrings, DecodeEscapesAndKeepUtf8) {
  struct Case {
    std::string_view text;
    std::string want;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac\"",
       "caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x82\xac"},
      {"\"a long string without any escape at all, past sixteen bytes\"",
       "a long string without any escape at all, past sixteen bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Value> v = parse(c.text);
    ASSERT_TRUE(v.ok()) << v.error().chain_text();
    EXPECT_EQ(v->as_string(), c.want);
  }
}

// A text known to be UTF-8 has its strings read the same; only their bytes
// are not checked again. Escapes and control bytes still are.
TEST(ReadStrings, TextCheckedAsUtf8ReadsAndFailsTheSame) {
  ReadOptions checked;
  // utf8_checked declares the input already known to be valid UTF-8.
  checked.utf8_checked = true;
  // Forty plain bytes come before the multibyte characters and the escapes, so these land past the
  // first 16-byte block.
  const std::string long_text = "\"" + std::string(40, 'a') +
                                "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" + std::string(20, 'b') +
                                "\\u00e9\\n\xc3\xa9\"";
  const std::string texts[] = {
      long_text,
      "[\"caf\xc3\xa9\",{\"cl\xc3\xa9\":\"\xe2\x82\xac\\u20ac\"}]",
      "\"" + std::string(30, 'x') + "\\q\"",                    // bad escape
      "\"\xc3\xa9\xc3\xa9" + std::string(30, 'v') + "\\u12\"",  // short hex
      "\"\xc3\xa9" + std::string(30, 'y') + "\x01\"",           // control byte
      "\"\xc3\xa9" + std::string(30, 'z') + "\\ud800x\"",       // lone surrogate
      "\"\xc3\xa9" + std::string(30, 'w'),                      // unterminated
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Result<Value> plain = parse(text);
    Result<Value> trusted = parse(text, checked);
    // Both modes must agree: equal values on success, identical error text on failure.
    ASSERT_EQ(plain.ok(), trusted.ok());
    if (plain.ok()) {
      EXPECT_TRUE(plain.value() == trusted.value());
    } else {
      EXPECT_EQ(plain.error().chain_text(), trusted.error().chain_text());
    }
    EXPECT_EQ(validate(text).ok(), validate(text, checked).ok());
  }
}

// The scanner reads strings 16 bytes at a time: a closing quote, an escape, a
// multi-byte character or a fault at any position of a block, with a full
// block after it or with the text ending soon after, reads the same.
TEST(ReadStrings, SpecialBytesAtEveryBlockPosition) {
  ReadOptions checked;
  checked.utf8_checked = true;
  // The string body starts after the two bytes `["`, and n runs through 0..39, so the special byte
  // lands at every position of three consecutive 16-byte blocks.
  for (std::size_t n = 0; n < 40; ++n) {
    SCOPED_TRACE(n);
    const std::string body(n, 'a');
    // "]" ends the text right after the string; the long tail leaves more than a full block of
    // text after it.
    for (const std::string tail : {"]", ",1,2,3,4,5,6,7,8,9,10,11,12,13]"}) {
      const std::pair<std::string, std::string> valid[] = {
          {body, body},
          {body + "\\n", body + "\n"},
          {body + "\xc3\xa9", body + "\xc3\xa9"},
          {body + "\xe2\x82\xac" + body, body + "\xe2\x82\xac" + body},
      };
      for (const auto& [raw, want] : valid) {
        const std::string text = "[\"" + raw + "\"" + tail;
        for (const ReadOptions& options : {ReadOptions{}, checked}) {
          Result<Value> v = parse(text, options);
          ASSERT_TRUE(v.ok()) << text << ": " << v.error().chain_text();
          EXPECT_EQ(v->items()[0].as_string(), want) << text;
          EXPECT_TRUE(validate(text, options).ok()) << text;
        }
      }
      // The faulty byte follows `["` and n body bytes, at zero-based offset n+2, so its column is
      // n+3. For the unterminated text, EOF is one past the end, which is also n+3.
      const std::string column = " at line 1 column " + std::to_string(n + 3);
      const std::pair<std::string, std::string> faults[] = {
          {"[\"" + body + "\x01\"" + tail,
           "control character (\\u0000-\\u001F) found while parsing a string" + column},
          {"[\"" + body + "\xff\"" + tail, "invalid unicode code point" + column},
          {"[\"" + body, "EOF while parsing a string" + column},
      };
      for (const auto& [text, want] : faults) {
        Result<Value> v = parse(text);
        ASSERT_FALSE(v.ok()) << text;
        EXPECT_EQ(v.error().chain_text(), want);
        Status s = validate(text);
        ASSERT_FALSE(s.ok()) << text;
        EXPECT_EQ(s.error().chain_text(), want);
      }
    }
  }
}

TEST(ReadStrings, BorrowsUnlessEscaped) {
  std::string text = R"(["borrowed","esc\naped"])";
  Reader r(text);
  ASSERT_TRUE(r.begin_array().ok());
  std::string scratch;
  ASSERT_TRUE(r.next_element().value());
  // A string without escapes comes back as a view into the input itself, starting just after `["`.
  std::string_view first = r.read_string(scratch).value();
  EXPECT_EQ(first, "borrowed");
  EXPECT_EQ(first.data(), text.data() + 2);
  ASSERT_TRUE(r.next_element().value());
  std::string_view second = r.read_string(scratch).value();
  EXPECT_EQ(second, "esc\naped");
  // An escaped string is decoded into scratch, so the view is only good while scratch lives and is
  // not reused by a later read_string.
  EXPECT_EQ(second.data(), scratch.data());
  EXPECT_FALSE(r.next_element().value());
  EXPECT_TRUE(r.finish().ok());
}

TEST(DepthLimit, Reads127LevelsAndRefuses128) {
  ReadOptions defaults;
  for (std::string_view open : {"[", "{\"k\":"}) {
    SCOPED_TRACE(open);
    // doc(depth) puts `depth` openers around a 1 and closes each of them with the matching
    // bracket.
    auto doc = [&](std::size_t depth) {
      std::string s;
      for (std::size_t i = 0; i < depth; ++i) s += open;
      s += "1";
      for (std::size_t i = 0; i < depth; ++i) s += open[0] == '[' ? "]" : "}";
      return s;
    };
    EXPECT_TRUE(parse(doc(127)).ok());
    EXPECT_TRUE(validate(doc(127)).ok());
    Result<Value> refused = parse(doc(128));
    ASSERT_FALSE(refused.ok());
    // The 128th opener is the one refused. With "[" each opener is one byte, so it sits at column
    // 128; with `{"k":`, which is 5 bytes, it sits at column 127*5+1 = 636.
    std::size_t column = 127 * open.size() + 1;
    std::string want = "recursion limit exceeded at line 1 column " + std::to_string(column);
    EXPECT_EQ(refused.error().chain_text(), want);
    EXPECT_EQ(validate(doc(128)).error().chain_text(), want);
    const ReadOptions unlimited = ReadOptions::unlimited_depth();
    EXPECT_TRUE(parse(doc(128), unlimited).ok());
    ReadOptions shallow;
    // A depth equal to max_depth is refused: with 3, two levels read and three fail, just as the
    // defaults read 127 and refuse 128.
    shallow.max_depth = 3;
    EXPECT_TRUE(parse(doc(2), shallow).ok());
    EXPECT_FALSE(parse(doc(3), shallow).ok());
  }
}

TEST(DepthLimit, CountsContainersOpenedThroughTheReader) {
  // Two levels opened by hand, then a value read inside them: the limit
  // counts all of them.
  ReadOptions options;
  // Levels opened by begin_array count toward max_depth. In the first reader, two hand-opened
  // arrays plus the inner [1] make three levels, which is allowed. In the second, the remaining
  // [[1]] would reach the fourth level, so skip_value is refused at column 4, the third `[`.
  options.max_depth = 4;
  Reader ok_reader("[[[1]]]", options);
  ASSERT_TRUE(ok_reader.begin_array().ok());
  ASSERT_TRUE(ok_reader.next_element().value());
  ASSERT_TRUE(ok_reader.begin_array().ok());
  ASSERT_TRUE(ok_reader.next_element().value());
  EXPECT_TRUE(ok_reader.read_value().ok());
  Reader refused("[[[[1]]]]", options);
  ASSERT_TRUE(refused.begin_array().ok());
  ASSERT_TRUE(refused.next_element().value());
  ASSERT_TRUE(refused.begin_array().ok());
  ASSERT_TRUE(refused.next_element().value());
  Status s = refused.skip_value();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().chain_text(), "recursion limit exceeded at line 1 column 4");
}

TEST(DeepDocument, MillionLevelsSkipReadCopyCompareWriteAndDestroy) {
  const std::size_t depth = 1000000;
  const std::string text = nested_arrays(depth);
  const ReadOptions unlimited = ReadOptions::unlimited_depth();
  EXPECT_TRUE(validate(text, unlimited).ok());
  Reader skipper(text, unlimited);
  ASSERT_TRUE(skipper.skip_value().ok());
  // The offset equal to the text size shows that skip_value consumed the whole million-level
  // document.
  EXPECT_EQ(skipper.offset(), text.size());
  EXPECT_FALSE(validate(text).ok());  // the default limit still applies

  Result<Value> v = parse(text, unlimited);
  ASSERT_TRUE(v.ok()) << v.error().chain_text();
  {
    Value copy = v.value();
    EXPECT_TRUE(copy == v.value());
    EXPECT_EQ(to_string(copy), text);
  }
  // A difference at the bottom is found.
  std::string other = std::string(depth, '[') + "1" + std::string(depth, ']');
  Result<Value> w = parse(other, unlimited);
  ASSERT_TRUE(w.ok());
  EXPECT_FALSE(w.value() == v.value());

  // Deep objects too.
  std::string objects;
  for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
  objects += "null";
  objects += std::string(depth, '}');
  Result<Value> o = parse(objects, unlimited);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(to_string(o.value()), objects);
}

TEST(DuplicateKeys, RepeatedKeyKeepsFirstPositionAndLastValue) {
  // By default, a repeated key keeps the position of its first appearance and takes the value of
  // its last, so "a" stays first with {"x":3}, and "b" holds 5.
  Result<Value> v = parse(R"({"a":1,"b":2,"a":{"x":3},"c":4,"b":5})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_string(v.value()), R"({"a":{"x":3},"b":5,"c":4})");

  ReadOptions keep;
  // keep_duplicate_keys keeps every member in source order, and find returns the last "a", whose
  // value is 3.
  keep.keep_duplicate_keys = true;
  Result<Value> kept = parse(R"({"a":1,"b":2,"a":3})", keep);
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(kept->size(), 3u);
  EXPECT_EQ(to_string(kept.value()), R"({"a":1,"b":2,"a":3})");
  EXPECT_EQ(kept->find("a")->as_u64(), 3u);
}

// Every small object size, with keys held inline and in blocks (longer
// than 15 bytes), distinct or with the last key repeating an earlier one.
TEST(DuplicateKeys, SmallObjectsOfEverySize) {
  // The "k" prefix gives keys of 2 bytes, which are held inline; the long prefix gives keys of
  // more than 15 bytes, which are held in blocks.
  for (const std::string prefix : {"k", "a-key-longer-than-15-bytes-"}) {
    for (int n = 2; n <= 9; ++n) {
      // repeated = -1 makes all keys distinct; otherwise the last key reuses name `repeated`. For
      // example, n=3 and repeated=0 give {"k0":0,"k1":1,"k0":2}, which must read as
      // {"k0":2,"k1":1}.
      for (int repeated = -1; repeated < n - 1; ++repeated) {
        SCOPED_TRACE(prefix + " n=" + std::to_string(n) + " repeated=" + std::to_string(repeated));
        std::string text = "{";
        std::string want = "{";
        for (int i = 0; i < n; ++i) {
          const int name = i == n - 1 && repeated >= 0 ? repeated : i;
          if (i) text += ",";
          text += "\"" + prefix + std::to_string(name) + "\":" + std::to_string(i);
        }
        for (int i = 0; i < n; ++i) {
          if (i == n - 1 && repeated >= 0) break;
          if (i) want += ",";
          want +=
              "\"" + prefix + std::to_string(i) + "\":" + std::to_string(i == repeated ? n - 1 : i);
        }
        text += "}";
        want += "}";
        Result<Value> v = parse(text);
        ASSERT_TRUE(v.ok());
        EXPECT_EQ(to_string(v.value()), want);
      }
    }
  }
}

TEST(DuplicateKeys, LargeObjectsMergeTheSameWay) {
  // More keys than the small-object path handles, with repeats spread out.
  std::string text = "{";
  std::string want = "{";
  for (int i = 0; i < 100; ++i) {
    if (i) text += ",";
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  // Every seventh key (k0, k7, … k98) is repeated with "again", and each must keep its first
  // position.
  for (int i = 0; i < 100; i += 7) text += ",\"k" + std::to_string(i) + "\":\"again\"";
  // Keys are compared after decoding, so this member replaces k0 once more and k0 ends as true.
  text += ",\"k\\u0030\":true";  // an escaped spelling of "k0"
  text += "}";
  for (int i = 0; i < 100; ++i) {
    if (i) want += ",";
    want += "\"k" + std::to_string(i) + "\":";
    want += i == 0 ? "true" : i % 7 == 0 ? "\"again\"" : std::to_string(i);
  }
  want += "}";
  Result<Value> v = parse(text);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_string(v.value()), want);
}

TEST(ReadOffsets, RecordedWhenAsked) {
  // Offsets are zero-based byte positions of a value's first byte: the leading space puts the
  // object at 1, the array of "a" at 7 and its items at 8 and 11, and null at 22.
  std::string text = " {\"a\": [1, \"x\"], \"b\": null}";
  ReadOptions options;
  options.record_offsets = true;
  Result<Value> v = parse(text, options);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->offset(), 1u);
  const Value& a = *v->find("a");
  EXPECT_EQ(a.offset(), 7u);
  EXPECT_EQ(a.items()[0].offset(), 8u);
  EXPECT_EQ(a.items()[1].offset(), 11u);
  EXPECT_EQ(v->find("b")->offset(), 22u);
  Result<Value> plain = parse(text);
  // Without record_offsets, every value reports Value::no_offset.
  EXPECT_EQ(plain->offset(), Value::no_offset);
}

TEST(Reader, PullsTokensAndRawSpans) {
  std::string text = R"( {"id": 7, "skip": {"deep": [1, [2]]}, "raw": [1, {"a": 2}] , "s": "v"} )";
  Reader r(text);
  ASSERT_TRUE(r.begin_object().ok());
  std::string scratch;
  std::string_view key;
  std::vector<std::string> seen;
  while (true) {
    // next_member yields the decoded key and leaves the reader before that member's value, which
    // must be consumed by exactly one read, skip or raw_value call; it returns false at the
    // closing brace.
    Result<bool> more = r.next_member(key, scratch);
    ASSERT_TRUE(more.ok()) << more.error().chain_text();
    if (!more.value()) break;
    seen.emplace_back(key);
    if (key == "id") {
      Result<Number> n = r.read_number();
      ASSERT_TRUE(n.ok());
      EXPECT_EQ(n->u, 7u);
    } else if (key == "skip") {
      ASSERT_TRUE(r.skip_value().ok());
    } else if (key == "raw") {
      Result<std::string_view> raw = r.raw_value();
      ASSERT_TRUE(raw.ok());
      // raw_value returns the exact source span of the value, with its inner spaces kept and
      // without the whitespace that follows it.
      EXPECT_EQ(raw.value(), R"([1, {"a": 2}])");
    } else {
      Result<Value> v = r.read_value();
      ASSERT_TRUE(v.ok());
      EXPECT_EQ(v->as_string(), "v");
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"id", "skip", "raw", "s"}));
  EXPECT_TRUE(r.finish().ok());
  // finish consumes the trailing whitespace, so the reader ends at_end.
  EXPECT_TRUE(r.at_end());
}

TEST(Reader, TokenOfTheWrongKindIsATypeError) {
  struct Case {
    std::string_view text;
    std::string_view call;
    std::string_view want;
  };
  // A typed read names the token it actually found. Text that is no valid token gives the syntax
  // error instead, as "?" and the unterminated string show.
  const Case cases[] = {
      {"5", "bool", "invalid type: integer `5`, expected a boolean at line 1 column 1"},
      {" \"x\"", "null", "invalid type: string \"x\", expected unit at line 1 column 2"},
      {"[1]", "string", "invalid type: sequence, expected a string at line 1 column 1"},
      {"{}", "array", "invalid type: map, expected a sequence at line 1 column 1"},
      {"true", "object", "invalid type: boolean `true`, expected a map at line 1 column 1"},
      {"-1.5", "string",
       "invalid type: floating point `-1.5`, expected a string at line 1 column 1"},
      {"null", "number", "invalid type: null, expected a number at line 1 column 1"},
      {"?", "bool", "expected value at line 1 column 1"},
      {"\"ab", "bool", "EOF while parsing a string at line 1 column 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::string(c.text));
    Reader r(c.text);
    std::string scratch;
    std::optional<Error> e;
    if (c.call == "bool") e = r.read_bool().error();
    if (c.call == "null") e = r.read_null().error();
    if (c.call == "string") e = r.read_string(scratch).error();
    if (c.call == "array") e = r.begin_array().error();
    if (c.call == "object") e = r.begin_object().error();
    if (c.call == "number") e = r.read_number().error();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->chain_text(), c.want);
  }
}

TEST(Reader, MemberAndElementSyntax) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({5:1})", "key must be a string at line 1 column 2"},
      {R"({"a":1)", "EOF while parsing a value at line 1 column 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Reader r(c.text);
    ASSERT_TRUE(r.begin_object().ok());
    std::string scratch;
    std::string_view key;
    std::optional<Error> failure;
    // The guard caps the loop at five members, so a reader that never fails cannot loop forever.
    for (int guard = 0; guard < 5 && !failure; ++guard) {
      Result<bool> more = r.next_member(key, scratch);
      if (!more.ok()) {
        failure = more.error();
        break;
      }
      if (!more.value()) break;
      Status s = r.skip_value();
      if (!s.ok()) failure = s.error();
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->chain_text(), c.want);
  }
  Reader arr("[1 2]");
  ASSERT_TRUE(arr.begin_array().ok());
  ASSERT_TRUE(arr.next_element().value());
  ASSERT_TRUE(arr.skip_value().ok());
  // next_element reports the missing separator at the second number, column 4.
  EXPECT_EQ(arr.next_element().error().chain_text(), "expected `,` or `]` at line 1 column 4");
}

// Recordings captured by others: every value reads, writes back and reads
// again to an equal value, whether read whole or line by line.
TEST(RealData, ReadsWritesAndReadsBackEqual) {
  // The fixture directory comes from the CORVANE_FIXTURES macro. A .jsonl file is split into its
  // non-empty lines, a .json file is read whole, and files with any other extension are skipped.
  std::filesystem::path dir = std::filesystem::path(CORVANE_FIXTURES) / "realdata";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    bool lines = entry.path().extension() == ".jsonl";
    if (!lines && entry.path().extension() != ".json") continue;
    SCOPED_TRACE(name);
    ++files;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    std::vector<std::string> docs;
    if (lines) {
      std::istringstream split(text);
      for (std::string line; std::getline(split, line);) {
        if (!line.empty()) docs.push_back(line);
      }
    } else {
      docs.push_back(text);
    }
    const ReadOptions unlimited = ReadOptions::unlimited_depth();
    for (const std::string& doc : docs) {
      ASSERT_TRUE(validate(doc, unlimited).ok());
      Result<Value> v = parse(doc, unlimited);
      ASSERT_TRUE(v.ok()) << v.error().chain_text();
      std::string written = to_string(v.value());
      Result<Value> back = parse(written, unlimited);
      ASSERT_TRUE(back.ok()) << back.error().chain_text();
      // The round trip must be stable: the reparsed value is equal, and writing it again gives the
      // same bytes.
      EXPECT_TRUE(back.value() == v.value());
      EXPECT_EQ(to_string(back.value()), written);
    }
  }
  // Requiring at least one file keeps an empty fixture directory from passing silently.
  EXPECT_GE(files, 1u);
}

}  // namespace
}  // namespace corvane::json

namespace corvane::json {
namespace {

// Integers and short strings take a quicker path when 16 bytes can be read
// where they start. Each text here must give the same value or the same
// error (message and position) whether it ends the input or more bytes
// follow, alone and inside an array.
TEST(ReadErrors, SameWhetherOrNotMoreTextFollows) {
  // The texts sit at the edges of the quick paths: integers of 15, 16 and 20 digits, UINT64_MAX
  // and one above it, INT64_MIN and one below it, strings of 0 to 16 bytes, and each kind of
  // escape, UTF-8 and syntax fault.
  const std::string texts[] = {
      "0",
      "-0",
      "01",
      "-01",
      "00",
      "7",
      "-7",
      "123456789012345",
      "-123456789012345",
      "1234567890123456",
      "12345678901234567890",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "1.5",
      "-1.5",
      "1e5",
      "1E5",
      "1e-5",
      "12x",
      "1-",
      "-a",
      "123456789012345.5",
      "123456789012345e2",
      "\"\"",
      "\"abc\"",
      "\"abcdefgh\"",
      "\"abcdefghi\"",
      "\"abcdefghijklmno\"",
      "\"abcdefghijklmnop\"",
      "\"a\\nb\"",
      "\"a\\u00e9b\"",
      "\"\\ud83d\\ude00\"",
      "\"a\\x\"",
      "\"a\\ud800\"",
      "\"ab\x01\"",
      "\"ab\tc\"",
      "\"\xc3\xa9t\xc3\xa9\"",
      "\"\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97\"",
      "\"ab\xff\"",
      "\"ab\xc3(\"",
      "\"\xe4\xb8\xad\xe6\x96\"",
      "\"\xe4\xb8\xad\xe6\x96\x87\xed\xa0\x80\"",
      "\"\xf0\x9f\x98\x80\xf0\x9f\x98\"",
      "\"a\"b",
      "\"a\" \"b\"",
  };
  const auto outcome = [](Result<Value> v) {
    return v.ok() ? "value " + to_string(v.value()) : "error " + v.error().chain_text();
  };
  const auto checked = [](Status s) { return s.ok() ? std::string("ok") : s.error().chain_text(); };
  for (const std::string& text : texts) {
    // Each text is read alone, twice in an array, as an object value and, when it is a string, as
    // a key.
    std::vector<std::string> docs = {text, "[" + text + "," + text + "]", "{\"k\":" + text + "}"};
    if (text[0] == '"') docs.push_back("{" + text + ":1}");  // as a key
    for (const std::string& doc : docs) {
      SCOPED_TRACE(doc);
      // Twenty trailing spaces guarantee 16 readable bytes past any token. Trailing whitespace is
      // allowed, so the outcome, including any error position, must not change.
      const std::string longer = doc + std::string(20, ' ');
      EXPECT_EQ(outcome(parse(longer)), outcome(parse(doc)));
      EXPECT_EQ(checked(validate(longer)), checked(validate(doc)));
      ReadOptions offsets;
      offsets.record_offsets = true;
      EXPECT_EQ(outcome(parse(longer, offsets)), outcome(parse(doc, offsets)));
    }
  }
}

// Skipping finds where strings and integers end from the special bytes and
// digits of 64 bytes of text at a time: each token, valid or not, placed at
// every offset across three such windows (after a string that starts one),
// skips with the same outcome and message as reading the value.
TEST(SkipValue, TokensAtEveryWindowOffsetSkipAsTheyRead) {
  // "\"a\\\\\"" ends with an escaped backslash, so the quote after it closes the string. The 70
  // q's make a string longer than a whole 64-byte window.
  const std::string items[] = {
      "\"abc\"",
      "\"a\\\"b\"",
      "\"a\\\\\"",
      "\"" + std::string(70, 'q') + "\"",
      "\"ab\x01c\"",
      "\"a\\ud800\"",
      "\"x\\ud83d\\ude00\\n\\u00e9y\"",
      "\"\xc3\xa9t\xc3\xa9\"",
      "\"ab\xff\"",
      "123",
      "-7",
      "-0",
      "0",
      "01",
      "-",
      "1.5",
      "12e3",
      "123456789012345678901234567890",
      "1e999",
      "true",
      "nul",
  };
  ReadOptions checked;
  checked.utf8_checked = true;
  const auto outcome = [](Result<Value> v) {
    return v.ok() ? std::string("ok") : v.error().chain_text();
  };
  const auto skipped = [](Status s) { return s.ok() ? std::string("ok") : s.error().chain_text(); };
  // The filler adds an 80-digit integer that crosses a window of its own before the array closes.
  const std::string filler = "," + std::string(80, '7') + "]";
  for (const std::string& item : items) {
    // The item starts after `["`, pad bytes and `",`, at offset pad+4, so it moves across offsets
    // 4 to 143.
    for (std::size_t pad = 0; pad < 140; ++pad) {
      const std::string docs[] = {
          "[\"" + std::string(pad, 'p') + "\"," + item + filler,
          "[\"" + std::string(pad, 'p') + "\",{\"k\":" + item + "}" + filler,
          "[\"" + std::string(pad, 'p') + "\",{" + item + ":1}" + filler,
      };
      for (const std::string& doc : docs) {
        for (const ReadOptions& options : {ReadOptions{}, checked}) {
          SCOPED_TRACE(doc + (options.utf8_checked ? " (checked)" : ""));
          // validate must give "ok" exactly when parse succeeds, and otherwise the same message,
          // in both modes.
          EXPECT_EQ(skipped(validate(doc, options)), outcome(parse(doc, options)));
          Reader r(doc, options);
          Status s = r.skip_value();
          if (s.ok()) {
            // A successful skip must stop exactly at the end of the document.
            EXPECT_EQ(r.offset(), doc.size());
          }
        }
      }
    }
  }
}

// The kinds of the innermost open containers are kept apart from the ones
// further out: arrays and objects nested 200 deep, in turn, close in order,
// and a wrong closing bracket at any depth is refused as the container
// there requires.
TEST(SkipValue, DeepMixedNestingClosesEachContainerByItsKind) {
  const ReadOptions unlimited = ReadOptions::unlimited_depth();
  constexpr std::size_t depth = 200;
  // Levels 0, 3, 6 and so on are objects and the others are arrays, so the kinds alternate
  // unevenly through the nesting.
  const auto is_object = [](std::size_t level) { return level % 3 == 0; };
  std::string open;
  for (std::size_t level = 0; level < depth; ++level) open += is_object(level) ? "{\"k\":" : "[";
  std::string close;
  // Closers are added from the innermost level outward, matching each opener in reverse.
  for (std::size_t level = depth; level-- > 0;) close += is_object(level) ? "}" : "]";
  const std::string doc = open + "1" + close;
  EXPECT_TRUE(validate(doc, unlimited).ok());
  // The trailing " 2" shows that skip_value stops after the first value, leaving the offset at
  // doc.size().
  const std::string followed = doc + " 2";
  Reader whole(followed, unlimited);
  ASSERT_TRUE(whole.skip_value().ok());
  EXPECT_EQ(whole.offset(), doc.size());
  // `wrong` counts closers from the innermost one.
  for (std::size_t wrong : {0, 1, 62, 63, 64, 65, 66, 127, 128, 129, 135, 136, 137, 199}) {
    SCOPED_TRACE(wrong);
    // The closer of level `depth - 1 - wrong` swapped for the other kind.
    const std::size_t level = depth - 1 - wrong;
    std::string bad = doc;
    // Closer `wrong` sits after the openers and the "1". For example, wrong=0 is the innermost
    // closer, level 199, which is an array since 199 % 3 = 1, so its `]` becomes `}`.
    const std::size_t at = open.size() + 1 + wrong;
    bad[at] = is_object(level) ? ']' : '}';
    // The error names what the container at that level requires, at the 1-based column at+1.
    const std::string want =
        std::string(is_object(level) ? "expected `,` or `}`" : "expected `,` or `]`") +
        " at line 1 column " + std::to_string(at + 1);
    Status s = validate(bad, unlimited);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().chain_text(), want);
  }
}

}  // namespace
}  // namespace corvane::json
