#include "core/recording/node_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/recording/node.h"

namespace corvane::recording {
namespace {

// The flat reading must give what the tree reading gives: the same nodes,
// or a failure with the same message.
void expect_same_reading(std::string_view text) {
  Result<SerializedNode> want = parse_full_snapshot_object(text);
  Result<NodeTree> got = parse_full_snapshot_tree(text);
  ASSERT_EQ(got.ok(), want.ok()) << (want.ok() ? got.error().chain_text()
                                               : want.error().chain_text());
  if (!want.ok()) {
    EXPECT_EQ(got.error().chain_text(), want.error().chain_text());
    return;
  }
  EXPECT_TRUE(got->to_node() == *want);
  // And the flat form of the tree reads back to the same nodes.
  EXPECT_TRUE(NodeTree::from_node(*want).to_node() == *want);
}

TEST(NodeTreeReading, ReadsAsTheTreeReaderDoes) {
  const std::string_view cases[] = {
      R"({"node":{"id":1}})",
      R"({"x":[1,{"node":2}],"node":{"type":0,"id":1,"childNodes":[{"type":2,"id":2,)"
      R"("tagName":"html","attributes":{"lang":"en"},"childNodes":[{"type":3,"id":3,)"
      R"("textContent":"hi"}]}]},"initialOffset":{"left":0}})",
      // Lenient fields: ids and types that are not plain integers, texts
      // that are not strings, flags.
      R"({"node":{"id":"7","type":-3,"tagName":null,"textContent":3,"isShadowHost":"true"}})",
      R"({"node":{"id":12.5,"type":2.5,"isShadowHost":true,"rootId":null}})",
      R"({"node":{"id":9223372036854775808,"type":9223372036854775807}})",
      R"({"node":{"id":-9223372036854775808,"x":[[[{}]]],"x":1}})",
      // Escapes, in plain and \u form, in every kind of string.
      R"({"node":{"tagName":"a\"b\u00e9","textContent":"line\none\ttab \ud83d\ude00",)"
      R"("attributes":{"k\u0065y":"v\\al\/ue","plain":"caf\u00e9"}}})",
      // Attribute maps: repeated names keep their first position and take
      // the last value, of either kind; a map that is not an object gives
      // nothing.
      R"({"node":{"attributes":{"a":"1","b":null,"a":"2","n":3,"o":{"k":[1,"x"]},"n":"t"}}})",
      R"({"node":{"attributes":{"a":"1","a":[1,2]},"childNodes":[{"attributes":"x"}]}})",
      R"({"node":{"attributes":{"a0":"","a1":"","a2":"","a3":"","a4":"","a5":"","a6":"",)"
      R"("a7":"","a8":"","a9":"","b0":"","b1":"","b2":"","b3":"","b4":"","b5":"","b6":"",)"
      R"("b7":"","a3":"x","b6":"y","c0":"z","a0":"w"}}})",
      // Children: only objects count; fields may come in any order.
      R"({"node":{"childNodes":[5,null,[{"id":9}],{"id":2,"childNodes":"x"},"s",true],"id":1}})",
      R"({"node":{"childNodes":[{"childNodes":[{"id":4}],"id":3,"attributes":{"c":"d"}},)"
      R"({"id":5,"attributes":{"e":"f"}}],"attributes":{"g":"h"},"id":1}})",
      R"( {"node" : { "id" : 1 , "childNodes" : [ { "id" : 2 } ] } } )",
      // Failures.
      R"({"node":{"id":1,"id":2}})",
      R"({"node":{"childNodes":[],"childNodes":[]}})",
      R"({"node":{"attributes":{},"attributes":{}}})",
      R"({"node":{"id":1},"node":{"id":2}})",
      R"({"node":[1,2]})",
      R"({"node":5})",
      R"({"other":1})",
      R"([{"id":1}])",
      R"({"node":{"id":1}} x)",
      R"({"node":{"id":1})",
      R"({"node":{"id":1,"childNodes":[{"id":2})",
      R"({"node":{"id":1 "type":2}})",
      R"({"node":{1:2}})",
      R"({"node":{"tagName":"a\q"}})",
      R"({"node":{"attributes":{"a":tru}}})",
      R"({"node":{"attributes":{"a":"1",}}})",
      R"({"node":{"childNodes":[{"id":1},]}})",
  };
  for (std::string_view text : cases) {
    SCOPED_TRACE(text);
    expect_same_reading(text);
  }
}

// Random snapshots of every shape the reader takes: the flat reading is an
// optimised path and is pinned against the tree reader.
TEST(NodeTreeReading, RandomSnapshotsReadAsTheTreeReaderDoes) {
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&](std::uint64_t below) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % below;
  };
  constexpr std::string_view strings[] = {
      R"("")",
      R"("div")",
      R"("a b c")",
      R"("x\"y\\z\n")",
      R"("\u00e9t\u00e9")",
      R"("caf\u00e9 \ud83d\ude00")",
      R"("chrome-extension://abcdefghijklmnopabcdefghijklmnop/x")"};
  constexpr std::string_view others[] = {"null", "true", "12", "-3.5", "[1,\"a\"]", "{\"k\":{}}"};
  constexpr std::string_view names[] = {"class", "id", "style", "href", "src", "data-x", "class"};
  int read = 0;
  for (int round = 0; round < 300; ++round) {
    std::string text = "{\"node\":";
    // Open nodes: how many children each may still get.
    std::vector<std::uint64_t> open;
    std::uint64_t budget = 1 + next(60);
    const auto open_node = [&] {
      text += '{';
      // Each field at most once (a repeated one is refused, and the
      // table above covers that), in a random order.
      std::uint8_t used = 0;
      bool first = true;
      const std::uint64_t fields = next(8);
      for (std::uint64_t f = 0; f < fields; ++f) {
        const std::uint64_t kind = next(7);
        if (kind != 0 && ((used >> kind) & 1)) continue;
        used = static_cast<std::uint8_t>(used | (1u << kind));
        if (!first) text += ',';
        first = false;
        switch (kind) {
          case 0:
            text += "\"extra\":" + std::string(others[next(std::size(others))]);
            break;
          case 1:
            text += "\"type\":" + std::to_string(next(5));
            break;
          case 2:
            text += "\"tagName\":" + std::string(strings[next(std::size(strings))]);
            break;
          case 3:
            text += "\"textContent\":" + std::string(strings[next(std::size(strings))]);
            break;
          case 4: {
            text += "\"attributes\":{";
            const std::uint64_t count = next(24);
            for (std::uint64_t a = 0; a < count; ++a) {
              if (a) text += ',';
              text += '"';
              text += names[next(std::size(names))];
              text += std::to_string(next(count < 10 ? 2 : 12));
              text += "\":";
              text += next(4) == 0 ? others[next(std::size(others))]
                                   : strings[next(std::size(strings))];
            }
            text += '}';
            break;
          }
          case 5:
            text += "\"isShadowHost\":" + std::string(next(2) ? "true" : "false");
            break;
          default:
            text += "\"id\":" + std::to_string(next(50));
            break;
        }
      }
      if (!first) text += ',';
      text += "\"childNodes\":[";
      open.push_back(budget > 0 ? next(4) : 0);
    };
    open_node();
    while (!open.empty()) {
      if (open.back() == 0) {
        text += "]}";
        open.pop_back();
        continue;
      }
      const bool first_child = text.back() == '[';
      if (!first_child) text += ',';
      --open.back();
      if (budget > 0) --budget;
      open_node();
    }
    text += '}';
    SCOPED_TRACE(text);
    expect_same_reading(text);
    if (parse_full_snapshot_tree(text).ok()) ++read;
  }
  EXPECT_EQ(read, 300);
}

TEST(NodeTreeDepth, HundredThousandDeepTreeReadsConvertsAndFrees) {
  constexpr std::size_t depth = 100'000;
  std::string text = "{\"node\":";
  for (std::size_t i = 0; i < depth; ++i) {
    text += "{\"type\":2,\"tagName\":\"b\",\"id\":" + std::to_string(i) + ",\"childNodes\":[";
  }
  for (std::size_t i = 0; i < depth; ++i) text += "]}";
  text += "}";
  Result<NodeTree> tree = parse_full_snapshot_tree(text);
  ASSERT_TRUE(tree.ok()) << tree.error().chain_text();
  ASSERT_EQ(tree->size(), depth);
  EXPECT_EQ(tree->node(depth - 1).id, static_cast<std::int64_t>(depth - 1));
  const SerializedNode node = tree->to_node();
  const NodeTree copy = NodeTree::from_node(node);
  EXPECT_EQ(copy.size(), depth);
  EXPECT_TRUE(copy.to_node() == node);
}

}  // namespace
}  // namespace corvane::recording
