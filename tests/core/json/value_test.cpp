#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/json.h"

namespace corvane::json {
namespace {

Value parsed(std::string_view text) {
  Result<Value> v = parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v.value()) : Value();
}

TEST(ValueEquality, FollowsNumberKindsAndIgnoresMemberOrder) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"5", "5", true},
      {"5", "5.0", false},  // an integer never equals a float
      {"-1", "-1", true},
      {"-0", "0", false},
      {"0.0", "-0.0", true},
      {"1e2", "100.0", true},
      {R"("a")", R"("a")", true},
      {R"("a")", R"("b")", false},
      {"[1,2]", "[2,1]", false},
      {"[1,2]", "[1,2,3]", false},
      {R"({"a":1,"b":[2]})", R"({"b":[2],"a":1})", true},
      {R"({"a":1,"b":[2]})", R"({"b":[3],"a":1})", false},
      {R"({"a":1})", R"({"b":1})", false},
      {"null", "false", false},
      {"{}", "[]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + std::string(c.b));
    EXPECT_EQ(parsed(c.a) == parsed(c.b), c.equal);
    EXPECT_EQ(parsed(c.b) == parsed(c.a), c.equal);
  }
  EXPECT_EQ(Value::i64(5), Value::u64(5));  // non-negative i64 is stored as u64
  EXPECT_EQ(Value::i64(-5).number_type(), NumberType::i64);
}

TEST(ValueObject, SetReplacesInPlaceAndAppendKeepsRepeats) {
  Value o = Value::object();
  o.set("a", Value::u64(1));
  o.set("b", Value::u64(2));
  o.set("a", Value::string("x"));
  EXPECT_EQ(to_string(o), R"({"a":"x","b":2})");
  o.append("b", Value::null());
  EXPECT_EQ(o.size(), 3u);
  EXPECT_TRUE(o.find("b")->is_null());  // the last one
  EXPECT_EQ(o.find("zz"), nullptr);
  o.set("b", Value::boolean(true));
  EXPECT_EQ(to_string(o), R"({"a":"x","b":2,"b":true})");
}

TEST(ValueArray, GrowsAndMovesSafely) {
  Value a = Value::array();
  EXPECT_TRUE(a.items().empty());
  for (int i = 0; i < 100; ++i) {
    Value inner = Value::array();
    inner.push_back(Value::string("item number " + std::to_string(i)));
    a.push_back(std::move(inner));
  }
  EXPECT_EQ(a.size(), 100u);
  EXPECT_EQ(a.items()[99].items()[0].as_string(), "item number 99");
  // Assigning a child to its own ancestor.
  a = std::move(a.items()[42]);
  EXPECT_EQ(to_string(a), R"(["item number 42"])");
  Value b = a;
  a = b.items()[0];
  EXPECT_EQ(a.as_string(), "item number 42");
  a = a;
  EXPECT_EQ(a.as_string(), "item number 42");
  Value reserved = Value::array();
  reserved.reserve_items(10);
  EXPECT_EQ(reserved.size(), 0u);
  EXPECT_EQ(to_string(reserved), "[]");
}

TEST(ValueScalars, BuiltInMemoryHaveNoOffset) {
  Value s = Value::string("text");
  EXPECT_EQ(s.offset(), Value::no_offset);
  s.set_offset(123456789012ull);
  EXPECT_EQ(s.offset(), 123456789012ull);
  Value copy = s;
  EXPECT_EQ(copy.offset(), 123456789012ull);
  EXPECT_EQ(Value::f64(2.5).as_f64(), 2.5);
  EXPECT_EQ(Value::u64(7).as_f64(), 7.0);
  EXPECT_EQ(Value::i64(-7).as_f64(), -7.0);
  EXPECT_TRUE(Value::boolean(true).as_bool());
  EXPECT_EQ(Value().type(), Type::null);
}

}  // namespace
}  // namespace corvane::json

namespace corvane::json {
namespace {

// Values move between threads: built on one, dropped on another, while
// both keep parsing. Blocks recycled per thread must stay sound.
TEST(ValueThreads, BuiltOnOneThreadDroppedOnAnother) {
  std::string doc = R"({"a":[1,2,{"b":"a string long enough to need its own buffer"}],"c":"x"})";
  std::vector<Value> made(2000);
  std::thread builder([&] {
    for (Value& v : made) v = parse(doc).value();
  });
  builder.join();
  std::thread dropper([&] {
    for (Value& v : made) {
      Value other = parse(doc).value();
      EXPECT_EQ(other, v);
      v = Value();
    }
  });
  dropper.join();
  EXPECT_EQ(to_string(parse(doc).value()), doc);
}

}  // namespace
}  // namespace corvane::json

namespace corvane::json {
namespace {

// Strings and keys change how they are held at 8 and 15 bytes and are
// copied in pieces of 8 and 16: every length around those edges, plain and
// escaped, must read back, copy, compare and write unchanged.
TEST(ValueStrings, EveryLengthAroundTheStorageEdgesRoundTrips) {
  for (std::size_t n = 0; n <= 40; ++n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
    for (bool escaped : {false, true}) {
      std::string body = escaped && n > 0 ? text.substr(0, n - 1) + "\\n" : text;
      std::string want = escaped && n > 0 ? text.substr(0, n - 1) + "\n" : text;
      std::string doc = "{\"" + body + "\":[\"" + body + "\"]," + "\"k\":\"" + body + "\"}";
      SCOPED_TRACE(doc);
      // At the very end of the text too, where no byte follows the string.
      std::string tail = "\"" + body + "\"";
      for (const std::string& input : {doc, tail}) {
        Result<Value> v = parse(input);
        ASSERT_TRUE(v.ok());
        Value copy = v.value();
        EXPECT_EQ(copy, v.value());
        if (input == tail) {
          EXPECT_EQ(v.value().as_string(), want);
          continue;
        }
        const Member& m = v.value().members()[0];
        EXPECT_EQ(m.key, want);
        EXPECT_EQ(m.key.size(), want.size());
        EXPECT_EQ(m.value.items()[0].as_string(), want);
        EXPECT_EQ(copy.members()[0].key, want);
        EXPECT_EQ(v.value().find("k")->as_string(), want);
        EXPECT_EQ(to_string(copy), to_string(v.value()));
        Value built = Value::object();
        Value items = Value::array();
        items.push_back(Value::string(want));
        built.set(want, std::move(items));
        built.set("k", Value::string(want));
        if (want == "k") {
          continue;  // the two keys are one
        }
        EXPECT_EQ(built, v.value());
      }
    }
  }
}

// Keys are compared whole whatever their length: keys that share a prefix
// or differ only past the inline part are distinct, equal ones merge.
TEST(ValueKeys, CompareWholeAcrossLengths) {
  Result<Value> v =
      parse(R"({"abcdefghijklmnop":1,"abcdefghijklmnoq":2,"abcdefghijklmno":3,"abcdefghijklmn":4,)"
            R"("abcdefghijklmnop":5,"a":6,"a\u0000":7,"":8,"":9})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_string(v.value()),
            R"({"abcdefghijklmnop":5,"abcdefghijklmnoq":2,"abcdefghijklmno":3,"abcdefghijklmn":4,)"
            R"("a":6,"a\u0000":7,"":9})");
  const Value& o = v.value();
  EXPECT_EQ(o.find("abcdefghijklmnoq")->as_u64(), 2u);
  EXPECT_EQ(o.find(std::string_view("a\0", 2))->as_u64(), 7u);
  EXPECT_EQ(o.find("abcdefghijklmnopq"), nullptr);
  std::vector<std::string> keys;
  for (const Member& m : o.members()) keys.push_back(m.key.str());
  std::vector<Key> sorted;
  for (const Member& m : o.members()) sorted.push_back(m.key);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted.front(), "");
  EXPECT_EQ(sorted.back(), "abcdefghijklmnoq");
  EXPECT_TRUE(sorted[1] < std::string_view("a\0", 2));
  Key moved = std::move(sorted.back());
  EXPECT_EQ(moved, "abcdefghijklmnoq");
  EXPECT_TRUE(sorted.back().empty());
  sorted.back() = moved;
  EXPECT_EQ(sorted.back(), moved);
}

// A repeated key whose values are containers, at several levels, with the
// replaced value itself holding repeats.
TEST(DuplicateKeys, ReplacedValuesAtEveryLevel) {
  Result<Value> v =
      parse(R"({"a":{"x":[1,{"y":1,"y":[2]}],"x":{"z":"long string value here","z":"s"}},)"
            R"("b":1,"a":[{"q":1,"q":{"r":2}}],"b":"long string value number two"})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_string(v.value()), R"({"a":[{"q":{"r":2}}],"b":"long string value number two"})");
}

// A document that fails part way drops what was built so far (the leak
// checker sees the rest), and the next read on the thread starts clean.
TEST(ReadErrors, FailurePartWayLeavesTheNextReadClean) {
  const char* broken[] = {
      R"({"key that is long enough":"a string long enough to need a block","a":[1,"x",{"b":)",
      R"([{"a":1,"a":[1,2,{"very long key indeed":"and a long string value"}],"c":})",
      R"({"a":{"b":{"c":[1,2,"long string value for the heap", tru]}}})",
  };
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse(text).ok());
    Result<Value> after = parse(R"({"a":[1,"two"]})");
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(to_string(after.value()), R"({"a":[1,"two"]})");
  }
}

}  // namespace
}  // namespace corvane::json

namespace corvane::json {
namespace {

// Random documents read back as the same value built through the Value
// interface: strings of every length with escapes and non-ASCII text near
// the edges the reader treats specially, integers of every width and sign,
// floats, and keys drawn from a small set so that objects repeat keys.
class RandomDocument {
 public:
  explicit RandomDocument(std::uint64_t seed) : state_(seed * 2654435761u + 1) {}

  Value make(std::string& text, int depth) {
    switch (below(depth > 4 ? 4 : 6)) {
      case 0:
        return make_string(text);
      case 1:
        return make_number(text);
      case 2:
        text += "null";
        return Value::null();
      case 3: {
        bool b = below(2) == 0;
        text += b ? "true" : "false";
        return Value::boolean(b);
      }
      case 4: {
        Value a = Value::array();
        text += '[';
        std::uint64_t n = below(6);
        for (std::uint64_t i = 0; i < n; ++i) {
          if (i != 0) text += ',';
          a.push_back(make(text, depth + 1));
        }
        text += ']';
        return a;
      }
      default: {
        Value o = Value::object();
        text += '{';
        std::uint64_t n = below(below(4) == 0 ? 24 : 6);
        for (std::uint64_t i = 0; i < n; ++i) {
          if (i != 0) text += ',';
          std::string key_text;
          Value key = make_string(key_text, true);
          text += key_text;
          text += ':';
          o.set(key.as_string(), make(text, depth + 1));
        }
        text += '}';
        return o;
      }
    }
  }

 private:
  std::uint64_t below(std::uint64_t n) {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return (state_ * 0x2545F4914F6CDD1Dull) % n;
  }

  Value make_string(std::string& text, bool key = false) {
    static const char* const keys[] = {"a",
                                       "b",
                                       "id",
                                       "type",
                                       "abcdefghijklmno",
                                       "abcdefghijklmnop",
                                       "k\\n",
                                       "\\u00e9t\\u00e9",
                                       "x\\\"y"};
    static const char* const pieces[][2] = {
        {"a", "a"},
        {"Z", "Z"},
        {" ", " "},
        {"\\n", "\n"},
        {"\\\"", "\""},
        {"\\\\", "\\"},
        {"\\/", "/"},
        {"\\u00e9", "\xc3\xa9"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xe2\x82\xac", "\xe2\x82\xac"},
        {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\\t", "\t"},
        {"0123456789", "0123456789"},
    };
    std::string raw;
    std::string decoded;
    if (key && below(3) != 0) {
      raw = keys[below(sizeof(keys) / sizeof(keys[0]))];
      Result<Value> v = parse("\"" + raw + "\"");
      decoded = std::string(v.value().as_string());
    } else {
      std::uint64_t n = below(4) == 0 ? below(40) : below(12);
      for (std::uint64_t i = 0; i < n; ++i) {
        // Mostly plain letters, so that strings of 8 to 16 bytes are common.
        const auto& piece =
            below(4) == 0 ? pieces[below(sizeof(pieces) / sizeof(pieces[0]))] : pieces[below(2)];
        raw += piece[0];
        decoded += piece[1];
      }
    }
    text += '"';
    text += raw;
    text += '"';
    return Value::string(decoded);
  }

  Value make_number(std::string& text) {
    std::uint64_t digits = 1 + below(below(3) == 0 ? 20 : 16);
    std::string n = below(3) == 0 ? "-" : "";
    std::uint64_t first = digits == 1 ? below(10) : 1 + below(9);
    n += static_cast<char>('0' + first);
    for (std::uint64_t i = 1; i < digits; ++i) n += static_cast<char>('0' + below(10));
    if (below(5) == 0) n += "." + std::to_string(below(1000));
    if (below(8) == 0) n += "e" + std::to_string(below(20));
    text += n;
    Result<Value> v = parse(n);
    return v.ok() ? std::move(v.value()) : Value();
  }

  std::uint64_t state_;
};

TEST(ReadValues, RandomDocumentsMatchTheValuesTheyDescribe) {
  for (std::uint64_t seed = 1; seed <= 3000; ++seed) {
    RandomDocument gen(seed);
    std::string text;
    Value want = gen.make(text, 0);
    SCOPED_TRACE(text);
    // Alone, and followed by more text (so that whole blocks can be read
    // past the end of each token).
    for (const std::string& input : {text, text + std::string(32, ' ')}) {
      Result<Value> got = parse(input);
      ASSERT_TRUE(got.ok()) << got.error().chain_text();
      EXPECT_EQ(to_string(got.value()), to_string(want));
      EXPECT_EQ(got.value(), want);
      EXPECT_TRUE(validate(input).ok());
    }
  }
}

}  // namespace
}  // namespace corvane::json

namespace corvane::json {
namespace {

// A short string shares the value with its offset: neither may disturb
// the other, through reading, copying and moving.
TEST(ValueStrings, InlineTextAndOffsetStayApart) {
  ReadOptions options;
  options.record_offsets = true;
  const std::string doc = R"(["", "a", "12345678", "123456789", "\u00e9\u00e9\u00e9\u00e9"])";
  Result<Value> v = parse(doc, options);
  ASSERT_TRUE(v.ok());
  const std::string_view want[] = {"", "a", "12345678", "123456789",
                                   "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"};
  const std::size_t offsets[] = {1, 5, 10, 22, 35};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    Value item = v.value().items()[i];
    EXPECT_EQ(item.as_string(), want[i]);
    EXPECT_EQ(item.offset(), offsets[i]);
    item.set_offset((std::size_t{1} << 48) - 2);
    EXPECT_EQ(item.as_string(), want[i]);
    Value moved = std::move(item);
    EXPECT_EQ(moved.as_string(), want[i]);
    EXPECT_EQ(moved.offset(), (std::size_t{1} << 48) - 2);
  }
  Value built = Value::string(std::string_view("a\0b", 3));
  built.set_offset(7);
  EXPECT_EQ(built.as_string(), std::string_view("a\0b", 3));
  EXPECT_EQ(to_string(built), R"("a\u0000b")");
}

}  // namespace
}  // namespace corvane::json
