/*
 * Tests CompactJson, a fast path for compacting JSON text, against the generic reader and writer.
 * For each input, append either adds exactly what reading into a json::Value and writing it back
 * would give, or adds nothing and returns false. validate must accept exactly what
 * is_single_json_value accepts. Fixed cases cover spacing, escapes, number forms, depth limits,
 * repeated or escaped keys and malformed text. A seeded generator builds thousands of random
 * documents, and split_object is checked for cutting an object into raw key and value texts.
 */
#include "core/recording/compact_json.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/recording/raw_json.h"

namespace corvane::recording {
namespace {

// What reading the text into a value and writing it gives, or nothing when
// it does not read.
std::optional<std::string> through_value(std::string_view text, std::size_t max_depth = 128) {
  // With the default of 128, nested(127) reads and nested(128) does not, which the handled flags
  // in the table below rely on.
  json::ReadOptions options;
  options.max_depth = max_depth;
  Result<json::Value> value = json::parse(text, options);
  // Any read failure gives nullopt, so a handled case whose text the generic reader refuses fails
  // the has_value assertion.
  if (!value.ok()) return std::nullopt;
  return json::to_string(value.value());
}

// Builds depth arrays nested in one another; for example, nested(2) is "[[]]" and nested(0) is the
// empty string.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(CompactJson, WritesWhatAValueWouldOrLeavesTheText) {
  struct Case {
    std::string text;
    bool handled;  // false: left to the generic reader
  };
  const Case cases[] = {
      {R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})", true},
      {" {\n \"a\" : [ 1 , 2 ] ,\t\"b\":{ } }\r\n", true},
      {R"("caf\u00e9 \"q\" \/ \n \u001F \ud83d\ude00 é")", true},
      {R"([0,-1,123456789012345678,1234567890123456789,18446744073709551615,18446744073709551616])",
       true},
      {R"([-0,0.0,1.50,1e2,1E-7,-9223372036854775808,-9223372036854775809,12.5e+3,1e-400])", true},
      {"[1e400]", false},  // out of range
      {R"([-123456789012345678,-1234567890123456789,0e0,-0.0])", true},
      {"[]", true},
      {"{}", true},
      {R"("")", true},
      {nested(127), true},
      {nested(128), false},              // the reader refuses it
      {R"({"a":1,"a":2})", false},       // a repeated key: the first place, the last value
      {R"({"\u0061":1})", false},        // an escaped key
      {R"({"a":1,"b":{"a":2}})", true},  // the same key at two levels is no repeat
      {R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,"k11":11,"k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k3":17})",
       false},
      {R"({"k0":0,"k1":1,"k2":2,"k3":3,"k4":4,"k5":5,"k6":6,"k7":7,"k8":8,"k9":9,"k10":10,"k11":11,"k12":12,"k13":13,"k14":14,"k15":15,"k16":16,"k17":17})",
       true},
      // Malformed texts never pass.
      {"", false},
      {"   ", false},
      {"[1,]", false},
      {"[1 2]", false},
      {"{\"a\" 1}", false},
      {"{\"a\":1,}", false},
      {"[01]", false},
      {"[1.]", false},
      {"[-]", false},
      {"[tru]", false},
      {"[nul", false},
      {"\"a\tb\"", false},  // a raw control character
      {"\"\\x\"", false},
      {"\"\\ud800\"", false},  // a lone surrogate escape
      {"[1]]", false},
      {"[1] x", false},
      {"{\"a\":1}}", false},
      {"[\"abc", false},
      {"\xc2\xa0[1]", false},  // only JSON whitespace around the value
  };
  // A single instance serves every case, so each call has to give the same answer whatever earlier
  // calls saw.
  CompactJson compact;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The prefix shows that append only ever adds to out. It must survive both a success and a
    // refusal.
    std::string out = "kept";
    const bool handled = compact.append(out, c.text);
    EXPECT_EQ(handled, c.handled);
    // Checking alone accepts exactly what the reader accepts, at any depth.
    EXPECT_EQ(compact.validate(c.text), is_single_json_value(c.text).ok());
    // Computed for every case but used only when the fast path took the text. A refused text may
    // still read through the generic reader, as the repeated-key and escaped-key cases do.
    const std::optional<std::string> want = through_value(c.text);
    if (handled) {
      ASSERT_TRUE(want.has_value());
      EXPECT_EQ(out, "kept" + *want);
    } else {
      // A refusal must leave out exactly as it was, so the caller can fall back to the generic
      // writer on the same buffer.
      EXPECT_EQ(out, "kept");
    }
  }
  // A member's nesting counts from the object it sits in.
  std::string out;
  // The third argument is the depth already reached. At 127, a member of 126 nested arrays is
  // taken and one of 127 is refused.
  EXPECT_TRUE(compact.append(out, nested(126), 127));
  EXPECT_FALSE(compact.append(out, nested(127), 127));
  // validate has no depth limit. Ten thousand levels pass, and one unmatched closing bracket is
  // still caught.
  EXPECT_TRUE(compact.validate(nested(10000)));
  EXPECT_FALSE(compact.validate(nested(10000) + "]"));
  // Escaped keys, surrogate pairs, broken or lone surrogates and bad escapes: validate must judge
  // each exactly as the reader does.
  for (const char* text :
       {R"({"a\u0062":1,"a":2,"a":3})", R"(["\ud83d\ude00"])", R"(["\ud83d\u0041"])",
        R"(["\ud83dx"])", R"(["\ude00"])", R"(["\u00zz"])", R"({"\x":1})"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(compact.validate(text), is_single_json_value(text).ok());
  }
}

// Random values, written with random spacing and in random spellings
// (escapes, number forms): whatever the fast path takes, it writes exactly
// as a value would be written.
TEST(CompactJson, AgreesWithTheValueWriterOnRandomDocuments) {
  // The fixed seed 11 makes every run build the same 2000 documents, so a failure repeats with the
  // same traced text.
  std::mt19937 random(11);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  // Strings and numbers come in spellings the writer may normalise: escapes, raw UTF-8, exponents,
  // trailing zeros and integers past 64 bits. Equal output therefore shows the fast path
  // normalises them the same way.
  const std::vector<std::string> strings = {R"("")",
                                            R"("plain")",
                                            R"("a\"b")",
                                            R"("\\")",
                                            R"("\/")",
                                            R"("\b\f\n\r\t")",
                                            R"("\u0000\u001f\u007f")",
                                            R"("\u00E9")",
                                            "\"caf\xc3\xa9\"",
                                            R"("\ud834\udd1e")",
                                            "\"\xf0\x9f\x98\x80\"",
                                            R"("\u2028")"};
  const std::vector<std::string> numbers = {"0",
                                            "-0",
                                            "7",
                                            "-42",
                                            "1.5",
                                            "1.50",
                                            "2e3",
                                            "-2E-3",
                                            "0.001",
                                            "123456789012345678901",
                                            "1e16",
                                            "1e-5",
                                            "9007199254740993",
                                            "-9223372036854775808"};
  // The empty spelling is listed three times, so about three gaps in seven get no whitespace at
  // all.
  const std::vector<std::string> spaces = {"", "", "", " ", "\n", "\t ", "\r\n"};
  int handled = 0;
  CompactJson compact;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    std::vector<char> open;  // brackets still open
    // counts[i] is how many members or elements the i-th open container has so far. It decides
    // whether a comma is needed before the next one.
    std::vector<int> counts;
    // Caps the values in one document at 1 to 40. Each scalar and each container costs one unit.
    int budget = 1 + static_cast<int>(pick(40));
    const auto space = [&] { text += spaces[pick(spaces.size())]; };
    const auto scalar = [&] {
      switch (pick(4)) {
        case 0:
          text += strings[pick(strings.size())];
          break;
        case 1:
          text += numbers[pick(numbers.size())];
          break;
        case 2:
          text += pick(2) ? "true" : "false";
          break;
        default:
          text += "null";
          break;
      }
    };
    space();
    // Builds one value: containers until the budget runs out, then closes.
    for (;;) {
      const bool in_object = !open.empty() && open.back() == '{';
      // A container that already has an entry closes once the budget is spent, or otherwise with
      // chance 1 in 4. If it stays open, a comma comes before the next entry.
      if (!open.empty() && counts.back() > 0) {
        if (budget <= 0 || pick(4) == 0) {
          space();
          text += in_object ? '}' : ']';
          open.pop_back();
          counts.pop_back();
          // Closing the outermost container ends the document. Otherwise the loop carries on
          // inside the enclosing container.
          if (open.empty()) break;
          continue;
        }
        space();
        text += ',';
      }
      if (!open.empty()) {
        ++counts.back();
        space();
        // Only object members get a key and a colon. Array elements go straight to their value.
        if (in_object) {
          // Few key names, so that repeats happen now and then.
          text += "\"k" + std::to_string(pick(6)) + "\"";
          space();
          text += ':';
        }
        space();
      }
      --budget;
      // While budget remains, a container opens with chance 1 in 3. A fifth of those close at
      // once, giving empty {} and [] values, possibly at top level.
      if (budget > 0 && pick(3) == 0) {
        text += pick(2) ? '{' : '[';
        open.push_back(text.back());
        counts.push_back(0);
        if (pick(5) == 0) {
          space();
          text += open.back() == '{' ? '}' : ']';
          open.pop_back();
          counts.pop_back();
          if (open.empty()) break;
        }
        continue;
      }
      scalar();
      // A scalar with nothing open is the whole document, so top-level scalars are tested too.
      if (open.empty()) break;
    }
    space();
    SCOPED_TRACE(text);
    // ASSERT stops at the first disagreement, with the document traced above.
    ASSERT_EQ(compact.validate(text), is_single_json_value(text).ok());
    std::string out;
    const std::optional<std::string> want = through_value(text);
    if (compact.append(out, text)) {
      ++handled;
      ASSERT_TRUE(want.has_value());
      ASSERT_EQ(out, *want);
    } else {
      // A refused document must leave out empty; the fast path never writes a partial result.
      ASSERT_TRUE(out.empty());
    }
  }
  // Most documents take the fast path (the rest repeat a key).
  EXPECT_GT(handled, 1000);
}

// Each member's key is its plain name and its value is the raw text as written, with the
// surrounding spaces removed. Braces, brackets and escaped quotes inside strings must not end a
// value early.
TEST(CompactJson, SplitsAnObjectIntoItsMembers) {
  CompactJson compact;
  std::vector<RawMember> members;
  ASSERT_TRUE(compact.split_object(
      R"( {"source":0, "adds" : "x\"}y" ,"n":[1,{"a":"]"}],"t":true,"e":{}} )", members));
  ASSERT_EQ(members.size(), 5u);
  EXPECT_EQ(members[0].key, "source");
  EXPECT_EQ(members[0].value, "0");
  EXPECT_EQ(members[1].key, "adds");
  EXPECT_EQ(members[1].value, R"("x\"}y")");
  EXPECT_EQ(members[2].value, R"([1,{"a":"]"}])");
  EXPECT_EQ(members[3].value, "true");
  EXPECT_EQ(members[4].value, "{}");
  // The same vector is passed again and comes back empty, so split_object replaces earlier members
  // rather than appending to them.
  ASSERT_TRUE(compact.split_object("{}", members));
  EXPECT_TRUE(members.empty());
  // Each of these is refused: an array, a repeated key, an escaped key, trailing text, a missing
  // comma, an unclosed array, an unclosed string, a lone brace and empty text.
  for (const char* text : {"[]", R"({"a":1,"a":2})", R"({"\u0061":1})", R"({"a":1} x)",
                           R"({"a":1 "b":2})", R"({"a":[1})", R"({"a":"x)", "{", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(compact.split_object(text, members));
  }
}

}  // namespace
}  // namespace corvane::recording
