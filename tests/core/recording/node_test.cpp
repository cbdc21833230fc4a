/*
 * Tests the serialized-node reader behind parse_full_snapshot. It covers field fallbacks, matching
 * of known keys, children and attributes, string unescaping, positional forms, refusal of
 * unreadable or invalid JSON, and trees 100,000 levels deep. parse_ok reads a snapshot record and
 * returns its node, or records a failure and returns a default node. snapshot_of wraps a node text
 * in a record with a single node member. value_display_text is checked on attribute values read
 * through the same path.
 */
#include "core/recording/node.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::recording {
namespace {

SerializedNode parse_ok(std::string_view text) {
  Result<SerializedNode> node = parse_full_snapshot(text);
  // The ternary builds the error text only for a failed read, and the default node lets the later
  // checks run and report on their own.
  EXPECT_TRUE(node.ok()) << text << ": " << (node.ok() ? "" : node.error().chain_text());
  return node.ok() ? std::move(node).value() : SerializedNode();
}

std::string snapshot_of(std::string_view node_json) {
  return "{\"node\":" + std::string(node_json) + "}";
}

// id must be an integer that fits int64, and it becomes -1 when missing, a string, a fraction,
// 12.0, 1e2, out of range, an object or null. type is 0 when absent but -1 when present and not a
// non-negative integer. tagName and textContent keep only strings and are otherwise empty.
TEST(SerializedNodeReading, FieldsFallBackLeniently) {
  struct Case {
    std::string_view node;
    std::int64_t id;
    std::int64_t type;
    std::string_view tag_name;
    std::string_view text_content;
  };
  const Case cases[] = {
      {R"({"id":12})", 12, 0, "", ""},
      {R"({"id":-7,"type":2})", -7, 2, "", ""},
      {R"({"id":"12"})", -1, 0, "", ""},
      {R"({"id":12.5})", -1, 0, "", ""},
      {R"({"id":12.0})", -1, 0, "", ""},
      {R"({"id":1e2})", -1, 0, "", ""},
      {R"({"id":9223372036854775807})", INT64_MAX, 0, "", ""},
      {R"({"id":9223372036854775808})", -1, 0, "", ""},
      {R"({"id":-9223372036854775808})", INT64_MIN, 0, "", ""},
      {R"({"id":{"deep":[1,2]}})", -1, 0, "", ""},
      {R"({"id":null,"type":null})", -1, -1, "", ""},
      {R"({"type":"2"})", -1, -1, "", ""},
      {R"({"type":-3})", -1, -1, "", ""},
      {R"({"type":2.5})", -1, -1, "", ""},
      {R"({"type":5})", -1, 5, "", ""},
      {R"({"tagName":"div","textContent":"hi"})", -1, 0, "div", "hi"},
      {R"({"tagName":null,"textContent":3})", -1, 0, "", ""},
      {R"({"tagName":"a\"b\u00e9"})", -1, 0, "a\"b\xc3\xa9", ""},
      // Unknown keys are skipped whatever they hold, and may repeat.
      {R"({"x":[[[{}]]],"x":1,"id":4})", 4, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    SerializedNode node = parse_ok(snapshot_of(c.node));
    EXPECT_EQ(node.id, c.id);
    EXPECT_EQ(node.type, c.type);
    EXPECT_EQ(node.tag_name, c.tag_name);
    EXPECT_EQ(node.text_content, c.text_content);
  }
}

// Known keys are matched whole, as words of the text when enough text
// follows and byte by byte near its end: each case is read both ways, once
// as written (its last key within a few bytes of the end) and once with a
// long member after it.
TEST(SerializedNodeReading, KeysNearKnownOnesAreToldApart) {
  struct Case {
    std::string_view members;
    std::int64_t id;
    std::string_view tag_name;
    bool shadow_host;
  };
  // The exact key wins over longer, shorter and differently cased keys, while an escaped spelling
  // of id still counts as id.
  const Case cases[] = {
      {R"("ids":5,"id":3)", 3, "", false},
      {R"("i":5,"id":3)", 3, "", false},
      {R"("Id":5,"id":3)", 3, "", false},
      {R"("id":3,"ids":5)", 3, "", false},
      {R"("\u0069d":7)", 7, "", false},
      {R"("tagNames":"x","tagName":"p")", -1, "p", false},
      {R"("tagName":"p","tagNam":"x")", -1, "p", false},
      {R"("isShadowHostX":true,"isShadowHost":true)", -1, "", true},
      {R"("isShadowHos":true)", -1, "", false},
      {R"("isShadowHost":true)", -1, "", true},
  };
  for (const Case& c : cases) {
    for (const std::string_view tail :
         {std::string_view(), std::string_view(R"(,"a-member-long-enough":0)")}) {
      const std::string node = "{" + std::string(c.members) + std::string(tail) + "}";
      SCOPED_TRACE(node);
      SerializedNode read = parse_ok(snapshot_of(node));
      EXPECT_EQ(read.id, c.id);
      EXPECT_EQ(read.tag_name, c.tag_name);
      EXPECT_EQ(read.is_shadow_host, c.shadow_host);
    }
  }
}

// Children that are not objects are dropped. A child whose childNodes is not an array keeps no
// children. isShadowHost is set only by boolean true. root_id is set whenever rootId is present,
// even as null. A repeated attribute name keeps its first position with the last value, and a
// number is stored as an other value.
TEST(SerializedNodeReading, FlagsChildrenAndAttributes) {
  SerializedNode node = parse_ok(
      snapshot_of(R"({"id":1,"childNodes":[5,null,[{"id":9}],{"id":2,"childNodes":"x"},"s",true],)"
                  R"("isShadowHost":"true","rootId":null,)"
                  R"("attributes":{"a":"1","b":null,"a":"2","n":3,"o":{"k":[1,"x"]}}})"));
  ASSERT_EQ(node.child_nodes.size(), 1u);
  EXPECT_EQ(node.child_nodes[0].id, 2);
  EXPECT_TRUE(node.child_nodes[0].child_nodes.empty());
  EXPECT_FALSE(node.is_shadow_host);
  EXPECT_TRUE(node.root_id);
  ASSERT_EQ(node.attributes.size(), 4u);
  EXPECT_EQ(node.attributes[0].name, "a");
  EXPECT_EQ(node.attributes[0].value, AttributeValue::text("2"));
  EXPECT_EQ(node.attributes[1].name, "b");
  EXPECT_TRUE(node.attributes[1].value.is_null());
  EXPECT_EQ(node.attributes[2].name, "n");
  EXPECT_TRUE(node.attributes[2].value.is_other());
  EXPECT_EQ(node.attributes[3].name, "o");

  // Attributes written as an array read as none, and a missing rootId leaves root_id unset.
  SerializedNode plain = parse_ok(snapshot_of(R"({"isShadowHost":true,"attributes":["a"]})"));
  EXPECT_TRUE(plain.is_shadow_host);
  EXPECT_FALSE(plain.root_id);
  EXPECT_TRUE(plain.attributes.empty());
}

TEST(SerializedNodeReading, RepeatedAttributeNamesKeepFirstPositionInLargeMaps) {
  // Past a handful of attributes the lookup changes strategy; the rule stays.
  std::string attrs = "{";
  for (int i = 0; i < 40; ++i)
    attrs += "\"k" + std::to_string(i) + "\":\"" + std::to_string(i) + "\",";
  attrs += "\"k3\":\"again\",\"k39\":null,\"new\":\"n\"}";
  SerializedNode node = parse_ok(snapshot_of("{\"attributes\":" + attrs + "}"));
  // Forty keys k0 to k39 are read, then k3 and k39 are overwritten in place and new is appended,
  // giving 41 attributes.
  ASSERT_EQ(node.attributes.size(), 41u);
  EXPECT_EQ(node.attributes[3].value, AttributeValue::text("again"));
  EXPECT_TRUE(node.attributes[39].value.is_null());
  EXPECT_EQ(node.attributes[40].name, "new");
}

// Every JSON escape, including a surrogate pair, becomes UTF-8; raw UTF-8 passes through
// unchanged, and an escaped letter in a key is unescaped too.
TEST(SerializedNodeReading, StringsAreUnescaped) {
  SerializedNode node = parse_ok(
      snapshot_of(R"({"tagName":"a\"b\\c\/d\b\f\n\r\t","textContent":"\u00e9\ud83d\ude00 é😀 x",)"
                  R"("attributes":{"k\"ey":"v\u0041\n","plain":"é"}})"));
  EXPECT_EQ(node.tag_name, "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ(node.text_content, "\xc3\xa9\xf0\x9f\x98\x80 \xc3\xa9\xf0\x9f\x98\x80 x");
  ASSERT_EQ(node.attributes.size(), 2u);
  EXPECT_EQ(node.attributes[0].name, "k\"ey");
  EXPECT_EQ(node.attributes[0].value, AttributeValue::text("vA\n"));
  EXPECT_EQ(node.attributes[1].value, AttributeValue::text("\xc3\xa9"));
}

TEST(SerializedNodeReading, PositionalForms) {
  // The positional node holds id 7, type 2, the tag name, an empty fourth field, attributes,
  // children, the shadow-host flag and a root id. The child 3 is dropped, and the null root id
  // still sets root_id.
  SerializedNode node = parse_ok(R"({"node":[7,2,"div","",{"c":"x"},[{"id":8},3],true,null]})");
  EXPECT_EQ(node.id, 7);
  EXPECT_EQ(node.type, 2);
  EXPECT_EQ(node.tag_name, "div");
  ASSERT_EQ(node.attributes.size(), 1u);
  ASSERT_EQ(node.child_nodes.size(), 1u);
  EXPECT_EQ(node.child_nodes[0].id, 8);
  EXPECT_TRUE(node.is_shadow_host);
  EXPECT_TRUE(node.root_id);

  // A short array takes the defaults; the record itself may be an array.
  SerializedNode short_node = parse_ok(R"([[3]])");
  EXPECT_EQ(short_node.id, 3);
  EXPECT_EQ(short_node.type, 0);
  EXPECT_FALSE(short_node.root_id);

  // Children are read in object form only.
  SerializedNode parent = parse_ok(snapshot_of(R"({"childNodes":[[1,2]]})"));
  EXPECT_TRUE(parent.child_nodes.empty());
}

// Refused records include repeated keys at any level, a missing node, two top-level values,
// trailing text, a node with nine positions, empty or two-entry arrays, a node that is a string,
// truncated text, a leading zero, a bare string and empty text.
TEST(SerializedNodeReading, UnreadableRecords) {
  const std::string_view cases[] = {
      R"({"node":{"tagName":"a","tagName":"b"}})",
      R"({"node":{"childNodes":[{"id":1,"id":2}]}})",
      R"({"node":{"attributes":{},"attributes":{}}})",
      R"({"node":{"rootId":1,"rootId":1}})",
      R"({"node":{},"node":{}})",
      R"({"initialOffset":{"top":0}})",
      R"({"node":{}} {"node":{}})",
      R"({"node":{}} x)",
      R"({"node":[1,2,"a","",{},[],false,null,9]})",
      R"([])",
      R"([{},{}])",
      R"({"node":"x"})",
      R"({"node":{"id":1)",
      R"({"node":{"id":01}})",
      R"("node")",
      R"()",
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_full_snapshot(text).ok());
  }
  // Extra members of the record are ignored, whitespace may surround it.
  EXPECT_TRUE(parse_full_snapshot(" \n{\"initialOffset\":{\"top\":1},\"node\":{}}\r\n").ok());
}

TEST(SerializedNodeReading, ObjectOnlyFormRefusesPositionalRecords) {
  // The object-only reader refuses the positional form both for the node and for the whole record.
  EXPECT_TRUE(parse_full_snapshot_object(R"({"node":{"id":1}})").ok());
  EXPECT_FALSE(parse_full_snapshot_object(R"({"node":[1]})").ok());
  EXPECT_FALSE(parse_full_snapshot_object(R"([{"id":1}])").ok());
}

TEST(ValueDisplayText, TextsNullAndCompactJson) {
  struct Case {
    std::string_view attribute;  // a JSON value
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"(null)", std::nullopt},
      {R"(true)", "true"},
      {R"(3)", "3"},
      {R"(-2.50)", "-2.5"},
      {R"([ 1 ])", "[1]"},
      {R"({ "b" : 1, "a" : [null, "x/y"] })", R"({"b":1,"a":[null,"x/y"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    SerializedNode node =
        parse_ok(snapshot_of("{\"attributes\":{\"v\":" + std::string(c.attribute) + "}}"));
    ASSERT_EQ(node.attributes.size(), 1u);
    EXPECT_EQ(value_display_text(node.attributes[0].value), c.want);
  }
}

// Every text that is not valid JSON is refused, whatever broke it and
// wherever: the node reader reads common tokens itself, so check it against
// the JSON module's validator on damaged copies of a snapshot that uses
// every kind of token.
TEST(SerializedNodeReading, RefusesEveryDamagedText) {
  const std::string base =
      R"({"x":[1,{"y":null}],"node":{"type":0,"id":1,"childNodes":[)"
      R"({"type":2,"tagName":"p","attributes":{"class":"a b","n":-12,"f":1.5e3,"t":true,)"
      R"("o":{"k":[false,"é"]},"e":"q\"\n\u20ac"},"isShadowHost":false,)"
      R"("childNodes":[{"type":3,"textContent":"café \t","id":3,"rootId":null},7,"s"],"id":2},)"
      R"({"type":1,"name":"html","id":-4,"isSVG":true}]},"initialOffset":{"top":0.5}})";
  ASSERT_TRUE(json::validate(base).ok());
  ASSERT_TRUE(parse_full_snapshot(base).ok());
  // The inserts cover structural characters, escape starts, number characters, a control byte,
  // broken escapes and bytes outside plain ASCII.
  const std::string_view inserts[] = {",",
                                      "]",
                                      "}",
                                      "\"",
                                      ":",
                                      "\\",
                                      "x",
                                      "0",
                                      "-",
                                      ".",
                                      "\x01",
                                      "{",
                                      "[",
                                      " ",
                                      "\xff",
                                      "\\u12",
                                      "\\a",
                                      "\xc3",
                                      "\xed\xa0\x80",
                                      "\xf4\x90\x80\x80"};
  std::size_t refused = 0;
  for (std::size_t i = 0; i <= base.size(); ++i) {
    std::vector<std::string> variants;
    variants.push_back(base.substr(0, i));
    if (i < base.size()) variants.push_back(base.substr(0, i) + base.substr(i + 1));
    for (std::string_view insert : inserts) {
      variants.push_back(base.substr(0, i) + std::string(insert) + base.substr(i));
    }
    for (const std::string& variant : variants) {
      if (json::validate(variant).ok()) continue;
      ++refused;
      EXPECT_FALSE(parse_full_snapshot(variant).ok()) << variant;
    }
  }
  // More than five refusals per base byte must occur, so the loop cannot pass while skipping
  // nearly every variant.
  EXPECT_GT(refused, base.size() * 5);
}

// A chain of `depth` elements, each the only child of the one before.
std::string deep_chain(std::size_t depth) {
  std::string text = "{\"node\":";
  // Reserving space up front keeps the long text from being reallocated level by level.
  text.reserve(depth * 40);
  for (std::size_t i = 0; i < depth; ++i) {
    text += "{\"id\":" + std::to_string(i) + ",\"type\":2,\"tagName\":\"div\",\"childNodes\":[";
  }
  for (std::size_t i = 0; i < depth; ++i) text += "]}";
  text += "}";
  return text;
}

// Ids run from 0 to depth minus 1, so the deepest node holds 99,999. The tree must copy and
// compare equal, and a change at the bottom must be found.
TEST(SerializedNodeDepth, HundredThousandDeepTreeReadsCopiesComparesAndFrees) {
  constexpr std::size_t depth = 100'000;
  Result<SerializedNode> read = parse_full_snapshot(deep_chain(depth));
  ASSERT_TRUE(read.ok()) << read.error().chain_text();
  SerializedNode root = std::move(read).value();

  std::size_t levels = 1;
  const SerializedNode* at = &root;
  while (!at->child_nodes.empty()) {
    at = &at->child_nodes[0];
    ++levels;
  }
  EXPECT_EQ(levels, depth);
  EXPECT_EQ(at->id, static_cast<std::int64_t>(depth - 1));

  SerializedNode copy = root;
  EXPECT_TRUE(copy == root);
  // A difference at the bottom is found.
  SerializedNode* bottom = &copy;
  while (!bottom->child_nodes.empty()) bottom = &bottom->child_nodes[0];
  bottom->tag_name = "span";
  EXPECT_FALSE(copy == root);

  // Assigning a node its own subtree keeps the subtree.
  SerializedNode moved = std::move(copy);
  // The right side lives inside moved's own child list, so it must be taken before the old
  // children are released; the result is the node with id 1.
  moved = std::move(moved.child_nodes[0]);
  EXPECT_EQ(moved.id, 1);
  SerializedNode assigned;
  // Copy assignment into an existing empty node must also handle the full-depth tree.
  assigned = root;
  EXPECT_TRUE(assigned == root);
}

TEST(SerializedNodeDepth, MillionDeepAttributeValueReadsWritesAndFrees) {
  constexpr std::size_t depth = 1'000'000;
  std::string value(depth, '[');
  value.append(depth, ']');
  // The million-deep value is followed by another attribute, so reading must resume correctly
  // after it.
  Result<SerializedNode> read =
      parse_full_snapshot(snapshot_of("{\"attributes\":{\"deep\":" + value + ",\"after\":\"x\"}}"));
  ASSERT_TRUE(read.ok()) << read.error().chain_text();
  const SerializedNode& node = read.value();
  ASSERT_EQ(node.attributes.size(), 2u);
  // The display text gives back the exact bracket text, and the node then copies and compares
  // equal.
  EXPECT_EQ(value_display_text(node.attributes[0].value), value);

  SerializedNode copy = node;
  EXPECT_TRUE(copy == node);
}

}  // namespace
}  // namespace corvane::recording
