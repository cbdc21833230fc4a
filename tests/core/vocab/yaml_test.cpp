// The YAML reader: core-schema scalars, ordered mappings, documents, limits
// and aliases; and the JSON-first reading of vocabulary texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/vocab/yaml.h"
#include "heap_meter.h"
#include "support/nested.h"

namespace corvane::vocab {
namespace {

using ::testing::HasSubstr;

// The value as compact JSON, or "error: " and the message.
std::string yaml_json(std::string_view text) {
  Result<json::Value> v = read_yaml(text);
  if (!v.ok()) return "error: " + v.error().chain_text();
  return json::to_string(v.value());
}

TEST(YamlReader, ResolvesPlainScalarsByTheCoreSchema) {
  struct Case {
    std::string_view yaml;
    std::string_view json;
  };
  const Case cases[] = {
      {"[yes, no, on, off, y, n]", R"(["yes","no","on","off","y","n"])"},
      {"[~, null, Null, NULL, nULL, '', \"\"]", R"([null,null,null,null,"nULL","",""])"},
      {"a:\nb: ~", R"({"a":null,"b":null})"},
      {"[true, True, TRUE, false, tRUE]", R"([true,true,true,false,"tRUE"])"},
      {"[0, 7, -3, +12, 007, -0]", "[0,7,-3,12,7,0]"},
      {"[0x10, 0xfF, 0o17, 0x, 0o8, -0x10]", R"([16,255,15,"0x","0o8","-0x10"])"},
      {"[18446744073709551615, -9223372036854775808]",
       "[18446744073709551615,-9223372036854775808]"},
      // Beyond 64 bits an integer becomes the nearest float.
      {"[18446744073709551616, -9223372036854775809]",
       "[1.8446744073709552e+19,-9.223372036854776e+18]"},
      {"[1e3, 1.0, .5, -2.5E-3, 1., +1.5]", "[1000.0,1.0,0.5,-0.0025,1.0,1.5]"},
      {"[1e400, .inf, -.Inf, +.INF, .nan, .NaN]", "[null,null,null,null,null,null]"},
      {"[inf, nan, 1_000, 1e, 0.1.2, 12abc]", R"(["inf","nan","1_000","1e","0.1.2","12abc"])"},
      {"['5', \"true\", !!str 7, ! 8, !custom 9]", R"(["5","true","7","8",9])"},
      {"- |\n  line one\n  line two\n- >\n  folded\n  text\n",
       R"(["line one\nline two\n","folded text\n"])"},
      {"\"\\u00e9\\t\\ud83d\\ude00\"", "\"\xc3\xa9\\t\xf0\x9f\x98\x80\""},
      {"", "null"},
      {"# only a comment\n\n", "null"},
      {"---\n", "null"},
      {"just text", R"("just text")"},
      // Keys are their text, whatever the scalar would resolve to.
      {"1: a\ntrue: b\n~: c\n0x10: d\n'q': e",
       R"({"1":"a","true":"b","~":"c","0x10":"d","q":"e"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(yaml_json(c.yaml), c.json);
  }
}

// A number past the float range is no number at all: it reads as null, so a
// vocabulary cannot hold an infinite limit that it would write as null and
// then fail to read back.
TEST(YamlReader, FloatsBeyondTheFloatRangeAreNull) {
  for (std::string_view text : {"1e400", "-1e400", "123456789e999"}) {
    SCOPED_TRACE(text);
    Result<json::Value> v = read_yaml(text);
    ASSERT_TRUE(v.ok()) << v.error().chain_text();
    EXPECT_TRUE(v->is_null());
  }
  // JSON text with such a number is not strict JSON and is read as YAML.
  Result<json::Value> v = read_yaml_or_json(R"({"slow_ms":1e400})");
  ASSERT_TRUE(v.ok()) << v.error().chain_text();
  ASSERT_NE(v->find("slow_ms"), nullptr);
  EXPECT_TRUE(v->find("slow_ms")->is_null());
}

TEST(YamlReader, RepeatedKeyKeepsItsFirstPlaceAndTakesTheLastValue) {
  EXPECT_EQ(yaml_json("a: 1\nb: 2\na: 3\n"), R"({"a":3,"b":2})");
  EXPECT_EQ(yaml_json("{z: 1, y: {k: 1}, z: [2]}"), R"({"z":[2],"y":{"k":1}})");
}

TEST(YamlReader, ReadsOnlyTheFirstDocument) {
  const std::string two_documents =
      "error: deserializing from YAML containing more than one document is not supported";
  struct Case {
    std::string_view yaml;
    std::string want;
  };
  const Case cases[] = {
      {"a: 1\n---\nb: 2\n", two_documents},
      {"---\na: 1\n---\n", two_documents},
      {"a: 1\n...\n---\nb: 2\n", two_documents},
      // A syntax error in a later document still ends at the separator.
      {"a: 1\n---\nb: [\n", two_documents},
      {"---\na: 1\n", R"({"a":1})"},
      {"--- # opening marker\na: 1\n...\n", R"({"a":1})"},
      {"%YAML 1.2\n---\na: 1\n", R"({"a":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    EXPECT_EQ(yaml_json(c.yaml), c.want);
  }
}

TEST(YamlReader, SyntaxErrorsNameTheProblemAndItsPosition) {
  struct Case {
    std::string_view yaml;
    std::string_view fragment;
  };
  const Case cases[] = {
      {"a: [1, 2\n", "line 2 column 1"},
      {"a: 1\n b: 2\n", "line 1 column 4"},
      {"a: \"unterminated\n", "line"},
      {"a: b: c\n", "line 1"},
      {"a: 1\nb: *missing\n", "unknown anchor missing at line 2 column 4"},
      {"? [a, b]\n: 1\n", "a mapping key must be a scalar at line 1 column 3"},
      {"a: 1\n\xff\xfe: 2\n", "invalid UTF-8 at line 2 column 1"},
      {"a: \"\xc3\x28\"\n", "invalid UTF-8 at line 1 column 5"},
      // Once crashed the parser.
      {std::string_view("? product:\t\0\0\0 D", 16), "a NUL byte at line 1 column 12"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    Result<json::Value> v = read_yaml(c.yaml);
    ASSERT_FALSE(v.ok());
    EXPECT_THAT(v.error().chain_text(), HasSubstr(c.fragment));
  }
}

// Nested flow sequences: "[[[]]]" for 3 levels.
using test_support::nested_arrays;

std::string nested_block(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += std::string(2 * i, ' ') + "k:\n";
  text += std::string(2 * levels, ' ') + "leaf\n";
  return text;
}

TEST(YamlReader, LimitsNestingTo128Levels) {
  EXPECT_NE(yaml_json(nested_arrays(128)).rfind("error", 0), 0u);
  EXPECT_EQ(yaml_json(nested_arrays(129)), "error: recursion limit exceeded");
  EXPECT_NE(yaml_json(nested_block(127)).rfind("error", 0), 0u);  // 127 maps + leaf
  EXPECT_EQ(yaml_json(nested_block(129)), "error: recursion limit exceeded");
  // Far deeper input ends at the limit without a crash.
  EXPECT_EQ(yaml_json(nested_arrays(20000)), "error: recursion limit exceeded");
  // An alias counts the depth of what it stands for.
  const std::string deep_anchor =
      "a: &deep " + nested_arrays(100) +
      "\nb: [[[[[[[[[[[[[[[[[[[[[[[[[[[[[*deep]]]]]]]]]]]]]]]]]]]]]]]]]]]]]\n";
  EXPECT_EQ(yaml_json(deep_anchor), "error: recursion limit exceeded");
}

TEST(YamlReader, ExpandsAliases) {
  EXPECT_EQ(
      yaml_json("base: &b {host: h, n: 1}\napp: *b\nkey: &k name\n*k : v\nlist: [*k, *k]\n"),
      R"({"base":{"host":"h","n":1},"app":{"host":"h","n":1},"key":"name","name":"v","list":["name","name"]})");
  // A redefined anchor stands for its latest node.
  EXPECT_EQ(yaml_json("- &x 1\n- *x\n- &x 2\n- *x\n"), "[1,1,2,2]");
}

TEST(YamlReader, BoundsAliasExpansion) {
  // Nine levels of ten aliases each: a billion leaves from a few hundred bytes.
  std::string text = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  for (int i = 1; i <= 9; ++i) {
    std::string prev = "*l" + std::to_string(i - 1);
    text += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int k = 0; k < 10; ++k) text += (k ? ", " : "") + prev;
    text += "]\n";
  }
  const auto start = std::chrono::steady_clock::now();
  Result<json::Value> v = read_yaml(text);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(v.ok());
  EXPECT_THAT(v.error().chain_text(), HasSubstr("aliases expand to too many nodes"));
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

// Peak resident memory of this process, in bytes.
std::uint64_t peak_rss() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

TEST(YamlReader, RefusesDeepFlowNestingBeforeTheParserSpendsMemoryOnIt) {
  // The parser holds hundreds of bytes per open bracket before it delivers
  // the event the composer refuses: a megabyte of brackets must be refused
  // with memory for the depth limit, not for the text.
  const std::uint64_t before = peak_rss();
  for (const std::string& text :
       {std::string(1 << 20, '['), "a: &x !!seq " + std::string(1 << 20, '{'),
        "- - " + std::string(1 << 20, '[')}) {
    SCOPED_TRACE(text.substr(0, 16));
    EXPECT_EQ(yaml_json(text), "error: recursion limit exceeded");
    Result<json::Value> either = read_yaml_or_json(text);
    ASSERT_FALSE(either.ok());
    EXPECT_EQ(either.error().chain_text(), "recursion limit exceeded");
  }
  EXPECT_LT(peak_rss() - before, std::uint64_t{64} << 20);

  // Brackets that open no flow collection do not count.
  const std::string many(200, '[');
  const std::string closers(200, ']');
  struct Case {
    std::string name;
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"single-quoted", "a: '" + many + "'", "{\"a\":\"" + many + "\"}"},
      {"double-quoted with an escaped quote", "a: \"\\\"" + many + "\"",
       "{\"a\":\"\\\"" + many + "\"}"},
      {"comment", "# " + many + "\na: 1", "{\"a\":1}"},
      {"plain scalar", "a: b" + many, "{\"a\":\"b" + many + "\"}"},
      {"plain scalar after a space", "a: b " + many, "{\"a\":\"b " + many + "\"}"},
      {"quoted inside flow", "['" + many + "', \"" + closers + "\", 'it''s " + many + "']",
       "[\"" + many + "\",\"" + closers + "\",\"it's " + many + "\"]"},
      {"apostrophe in a flow plain scalar", "[it's, " + nested_arrays(100) + "]",
       "[\"it's\"," + nested_arrays(100) + "]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(yaml_json(c.text), c.json);
  }
}

TEST(YamlReader, ChargesAliasesByTheBytesTheyCopy) {
  // One 64 KiB scalar and thousands of aliases of it: few nodes, but copies
  // worth far more than the text.
  const std::string big(64 << 10, 'x');
  std::string text = "big: &b " + big + "\nmany:\n";
  for (int i = 0; i < 4000; ++i) text += "  - *b\n";
  std::optional<Result<json::Value>> v;
  std::uint64_t peak = 0;
  {
    test::HeapMeter meter;
    v.emplace(read_yaml(text));
    peak = meter.peak_bytes();
  }
  ASSERT_FALSE(v->ok());
  EXPECT_THAT(v->error().chain_text(), HasSubstr("aliases expand to too many bytes at line "));
  EXPECT_LT(peak, 32 * text.size());
  // As keys too.
  std::string keys = "a: &k " + big + "\nm:\n";
  for (int i = 0; i < 4000; ++i) keys += "  *k : " + std::to_string(i) + "\n";
  EXPECT_THAT(yaml_json(keys), HasSubstr("aliases expand to too many bytes"));
  // A few copies are honest use.
  Result<json::Value> few = read_yaml("big: &b " + big + "\ncopies: [*b, *b, *b]\n");
  ASSERT_TRUE(few.ok()) << few.error().chain_text();
  EXPECT_EQ(few->find("copies")->items()[2].as_string(), big);
}

TEST(YamlReader, MergesRepeatedKeysOfLargeMappings) {
  // Every key of a large mapping given twice, the repeats in reverse order:
  // each keeps its first place and takes its last value. (bench/ measures
  // that composing stays linear in the keys.)
  constexpr int keys = 20000;
  std::string text;
  std::string want = "{";
  for (int i = 0; i < keys; ++i) {
    text += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    want += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(-i);
  }
  for (int i = keys - 1; i >= 0; --i) {
    text += "k" + std::to_string(i) + ": " + std::to_string(-i) + "\n";
  }
  want += "}";
  EXPECT_EQ(yaml_json(text), want);
  // A mapping inside a sequence, merged when it closes.
  EXPECT_EQ(yaml_json("- {a: 1, b: 2, a: 3, c: 4, b: 5}\n"), R"([{"a":3,"b":5,"c":4}])");
}

TEST(YamlOrJson, TakesStrictJsonFirst) {
  struct Case {
    std::string_view name;
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"surrogate pair escape", R"({"emoji":"\ud83d\ude00"})", "{\"emoji\":\"\xf0\x9f\x98\x80\"}"},
      {"raw C1 controls", "{\"c\":\"\x7f\xc2\x80\xc2\x85\xc2\x9f\"}",
       "{\"c\":\"\x7f\xc2\x80\xc2\x85\xc2\x9f\"}"},
      {"escaped solidus and controls", R"(["\/","\u0001"])", R"(["/","\u0001"])"},
      {"repeated key", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {"YAML-only text", "a: yes\n", R"({"a":"yes"})"},
      {"empty text", "", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<json::Value> v = read_yaml_or_json(c.text);
    ASSERT_TRUE(v.ok()) << v.error().chain_text();
    EXPECT_EQ(json::to_string(v.value()), c.json);
  }
  // JSON nested exactly 128 levels is past the JSON reader's limit but within
  // YAML's, which reads it; one more level fails.
  EXPECT_TRUE(read_yaml_or_json(nested_arrays(128)).ok());
  Result<json::Value> deep = read_yaml_or_json(nested_arrays(129));
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error().chain_text(), "recursion limit exceeded");
  // Neither JSON nor YAML: the error is YAML's.
  Result<json::Value> bad = read_yaml_or_json("{\"a\": [1,\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.error().chain_text(), HasSubstr("line"));
}

}  // namespace
}  // namespace corvane::vocab
