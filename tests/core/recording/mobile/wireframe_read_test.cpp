/*
 * Tests the wireframe readers. read_wireframe_text reads a single wireframe written as an object
 * or as a positional array. read_incremental and read_full_data read the records that carry
 * wireframes. The probe readers pick out a few fields and keep nested parts as raw text spans.
 * walk_wireframe_tree collects ids with an optional depth limit. Most tests are tables of JSON
 * texts where an empty expected error means the text must read, and otherwise the error chain text
 * must contain the given substring.
 */
#include "core/recording/mobile/wireframe_read.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mobile_test_support.h"

namespace corvane::recording::mobile {
namespace {

using ::testing::HasSubstr;
using testing::wireframe_chain;

TEST(ReadWireframe, MinimalObjectTakesDefaults) {
  // Only id, width and height are required, and every other field takes its default.
  Result<Wireframe> w = read_wireframe_text(R"({"id": 3, "width": 100, "height": 40})");
  ASSERT_TRUE(w.ok()) << w.error().chain_text();
  EXPECT_EQ(w->id, 3);
  EXPECT_EQ(w->type, "");
  EXPECT_EQ(w->x, 0);
  EXPECT_EQ(w->y, 0);
  // width is compared as a JSON u64 value because it holds any JSON value, while height is a plain
  // number.
  EXPECT_EQ(w->width, json::Value::u64(100));
  EXPECT_EQ(w->height, 40);
  EXPECT_TRUE(w->child_wireframes.empty());
  EXPECT_FALSE(w->text || w->value || w->label || w->url || w->input_type || w->checked ||
               w->disabled || w->options || w->max);
}

// id must be an integer within the signed 64-bit range: 7.0 and 2e3 are refused as floating point,
// 2^63 is refused as out of range, and -1 reads. width takes any JSON value, including null, a
// string or an object, while height and x must be numbers. Optional fields may be null, but
// childWireframes may not. A repeated key fails, while an escaped spelling of a key still matches.
TEST(ReadWireframe, FieldKindsAndFailures) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // The shared size members fill both required fields, so each case can vary one other field
  // alone.
  const std::string size = R"("width":1,"height":2)";
  const Case cases[] = {
      {R"({"width":1,"height":2})", "missing field `id`"},
      {R"({"id":1,"height":2})", "missing field `width`"},
      {R"({"id":1,"width":1})", "missing field `height`"},
      {R"({"id":1})", "missing field `width`"},
      {R"({"id":1,"width":null,"height":2})", ""},
      {R"({"id":1,"width":"100vw","height":2})", ""},
      {R"({"id":1,"width":{"a":[1]},"height":2})", ""},
      {R"({"id":1,"width":1,"height":null})", "invalid type: null, expected f64"},
      {R"({"id":1,"width":1,"height":"2"})", "invalid type"},
      {R"({"id":1,"x":12,)" + size + "}", ""},
      {R"({"id":1,"x":"12",)" + size + "}", "invalid type"},
      {R"({"id":7.0,)" + size + "}", "invalid type: floating point"},
      {R"({"id":2e3,)" + size + "}", "invalid type: floating point"},
      {R"({"id":9223372036854775808,)" + size + "}", "invalid value"},
      {R"({"id":-1,)" + size + "}", ""},
      {R"({"id":1,"childWireframes":null,)" + size + "}",
       "invalid type: null, expected a sequence"},
      {R"({"id":1,"childWireframes":[],)" + size + "}", ""},
      {R"({"id":1,"text":null,"value":null,"max":null,"options":null,"checked":null,)" + size + "}",
       ""},
      {R"({"id":1,"options":["a",1],)" + size + "}", "invalid type"},
      {R"({"id":1,"checked":"true",)" + size + "}", "invalid type"},
      {R"({"id":1,"skip":{"a":[[[{"b":1}]]]},)" + size + "}", ""},
      {R"({"id":1,"type":"a","type":"b",)" + size + "}", "duplicate field `type`"},
      {R"({"\u0069d":1,)" + size + "}", ""},
      {R"([5,"text",1,2,100,20])", "invalid length 7, expected struct Wireframe with 16 elements"},
      {R"([5,"text",1,2,100,20,[],null,null,null,null,null,null,null,null,null])", ""},
      {R"([5,"text",1,2,100,20,[],null,null,null,null,null,null,null,null,null,1])",
       "trailing characters"},
      {R"("wireframe")", "expected struct Wireframe"},
      {R"({"id":1,)" + size + "} x", "trailing characters"},
      {"  ", "EOF while parsing a value"},
      {R"({"id":1,"childWireframes":[{"id":2,"width":1,"height":"x"}],)" + size + "}",
       "invalid type"},
  };
  // The 16-position array form reads only when every position is present. A 17th element is
  // refused as trailing characters, and an error in a child wireframe fails the parent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Wireframe> w = read_wireframe_text(c.text);
    if (c.error.empty()) {
      // The error text is streamed only when the expectation fails, so error() is not reached on a
      // successful read.
      EXPECT_TRUE(w.ok()) << w.error().chain_text();
    } else {
      // ASSERT ensures error() is taken only from a result that really failed.
      ASSERT_FALSE(w.ok());
      EXPECT_THAT(w.error().chain_text(), HasSubstr(c.error));
    }
  }
}

// The same wireframe written as an object and as a 16-element array must read to equal values. The
// positions run id, type, x, y, width, height, childWireframes, text, value, label, url,
// inputType, checked, disabled, options, max.
TEST(ReadWireframe, AllFieldsInBothForms) {
  const std::string object =
      R"({"id":9,"type":"input","x":1.5,"y":-2,"width":"100vw","height":44,)"
      R"("childWireframes":[{"id":10,"width":1,"height":1}],"text":"t","value":{"v":[1]},)"
      R"("label":"l","url":"u","inputType":"select","checked":true,"disabled":false,)"
      R"("options":["a","b"],"max":7})";
  // The child is written positionally too, with its defaults spelled out, so the array form is
  // also read inside childWireframes.
  const std::string array =
      R"([9,"input",1.5,-2,"100vw",44,[[10,"",0,0,1,1,[],null,null,null,null,null,null,null,)"
      R"(null,null]],"t",{"v":[1]},"l","u","select",true,false,["a","b"],7])";
  Result<Wireframe> a = read_wireframe_text(object);
  Result<Wireframe> b = read_wireframe_text(array);
  ASSERT_TRUE(a.ok()) << a.error().chain_text();
  ASSERT_TRUE(b.ok()) << b.error().chain_text();
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->x, 1.5);
  EXPECT_EQ(a->y, -2);
  ASSERT_EQ(a->child_wireframes.size(), 1u);
  EXPECT_EQ(a->child_wireframes[0].id, 10);
  EXPECT_EQ(a->value, json::parse(R"({"v":[1]})").value());
  EXPECT_EQ(a->options, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a->checked, true);
  EXPECT_EQ(a->disabled, false);
  EXPECT_EQ(a->input_type, "select");
  // max holds a JSON value like width, so the plain 7 reads as u64 7.
  EXPECT_EQ(a->max, json::Value::u64(7));
}

// A ten-thousand-level chain must read and copy equal. Walking down the first children counts the
// levels to show none were lost in the copy.
TEST(ReadWireframe, TenThousandLevelsReadCopyCompareAndFree) {
  const std::string text = wireframe_chain(10'000);
  Result<Wireframe> w = read_wireframe_text(text);
  ASSERT_TRUE(w.ok()) << w.error().chain_text();
  Wireframe copy = *w;
  EXPECT_EQ(copy, *w);
  std::size_t depth = 1;
  for (const Wireframe* at = &copy; !at->child_wireframes.empty(); at = &at->child_wireframes[0]) {
    ++depth;
  }
  EXPECT_EQ(depth, 10'000u);
  copy = Wireframe();  // the deep tree goes through the move assignment
  // Once the empty wireframe replaces the copy, the copy has no children and differs from the
  // original.
  EXPECT_NE(copy, *w);
}

// Every list is optional, so {} reads, but a list may not be null. An add needs its wireframe,
// while parentId is optional. An entry may also be written as a two-element array. A remove may be
// an object or an array of one or two numbers, but three numbers or a bare number fail. The record
// itself may be an array of lists.
TEST(ReadIncremental, ChangedRemovesAndForms) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string wf = R"({"id":4,"width":1,"height":1})";
  const Case cases[] = {
      {"{}", ""},
      {R"({"updates":null})", "invalid type: null, expected a sequence"},
      {R"({"adds":[{"wireframe":)" + wf + "}]}", ""},
      {R"({"adds":[{"parentId":3}]})", "missing field `wireframe`"},
      {R"({"adds":[{"parentId":3,"wireframe":null}]})", "expected struct Wireframe"},
      {R"({"adds":[[3]]})", "invalid length 1, expected struct Changed with 2 elements"},
      {R"({"adds":[[null,)" + wf + "]]}", ""},
      {R"({"removes":[{"parentId":1,"id":2},[5],[6,7],{"id":"x"}]})", ""},
      {R"({"removes":[[1,2,3]]})", "trailing characters"},
      {R"({"removes":[7]})", "invalid type"},
      {R"([[],[],[]])", ""},
      {R"({"adds":[],"adds":[]})", "duplicate field `adds`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Incremental> read = read_incremental(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read.ok()) << read.error().chain_text();
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_THAT(read.error().chain_text(), HasSubstr(c.error));
    }
  }

  Result<Incremental> removes =
      read_incremental(R"({"removes":[{"parentId":1,"id":2},[5],[6,7],{"id":"x"}]})");
  ASSERT_TRUE(removes.ok());
  // A missing or non-integer field in a remove becomes -1. So [5] gives parent 5 and id -1, and
  // {"id":"x"} gives -1 for both fields.
  EXPECT_EQ(removes->removes, (std::vector<Remove>{{1, 2}, {5, -1}, {6, 7}, {-1, -1}}));

  Result<Incremental> changed =
      read_incremental(R"({"adds":[{"wireframe":)" + wf + R"(}],"updates":[[8,)" + wf + "]]}");
  ASSERT_TRUE(changed.ok());
  ASSERT_EQ(changed->adds.size(), 1u);
  EXPECT_FALSE(changed->adds[0].parent_id);
  EXPECT_EQ(changed->adds[0].wireframe.id, 4);
  ASSERT_EQ(changed->updates.size(), 1u);
  EXPECT_EQ(changed->updates[0].parent_id, 8);
}

// initialOffset reads as top then left, and a missing left becomes 0. The positional form is
// [wireframes, [top, left]]. wireframes is required and may not be null, and initialOffset may not
// be null either.
TEST(ReadFullData, OffsetsAndRequiredWireframes) {
  Result<FullData> top_only = read_full_data(R"({"wireframes":[],"initialOffset":{"top":10}})");
  ASSERT_TRUE(top_only.ok());
  EXPECT_EQ(top_only->initial_offset, (Offset{10, 0}));
  Result<FullData> positional = read_full_data(R"([[{"id":1,"width":1,"height":1}],[3,4]])");
  ASSERT_TRUE(positional.ok()) << positional.error().chain_text();
  EXPECT_EQ(positional->initial_offset, (Offset{3, 4}));
  ASSERT_EQ(positional->wireframes.size(), 1u);

  for (std::string text : {R"({"initialOffset":{}})", R"({"wireframes":[],"initialOffset":null})",
                           R"({"wireframes":null})"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(read_full_data(text).ok());
  }
}

TEST(Probes, ReadOnlyWhatTheyNeed) {
  // A null wireframes member reads as absent here, unlike in read_full_data, and the offset falls
  // back to its default.
  Result<FullProbe> null_wireframes = read_full_probe(R"({"wireframes": null})");
  ASSERT_TRUE(null_wireframes.ok());
  EXPECT_FALSE(null_wireframes->wireframes);
  EXPECT_EQ(null_wireframes->initial_offset, Offset{});
  // Empty text and text after the record are refused even though the probe reads only some fields.
  EXPECT_FALSE(read_full_probe("").ok());
  EXPECT_FALSE(read_full_probe(R"({"wireframes":[]} [])").ok());

  Result<FullProbe> full =
      read_full_probe(R"({"initialOffset":[1,2],"wireframes": [ {"id":1} ] ,"x":{}})");
  ASSERT_TRUE(full.ok());
  // The wireframes span is kept byte for byte, inner spaces included, and the unknown member "x"
  // is skipped.
  EXPECT_EQ(full->wireframes, R"([ {"id":1} ])");
  EXPECT_EQ(full->initial_offset, (Offset{1, 2}));

  const std::string children = R"([ {"id": 2}, [3] ])";
  const std::string with_children = R"({"childWireframes": )" + children + R"(, "id": 1})";
  // The id is found even after childWireframes, whose text is kept raw. A record without an id
  // fails.
  Result<WireframeIdProbe> id = read_wireframe_id_probe(with_children);
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id->id, 1);
  EXPECT_EQ(id->child_wireframes, children);
  EXPECT_FALSE(read_wireframe_id_probe(R"({"childWireframes":[]})").ok());

  // An add entry may be an object or a [wireframe, node] array. A null node or null updates reads
  // as absent, and a bare number entry fails the probe.
  Result<AddsProbe> adds = read_adds_probe(
      R"({"source":0,"adds":[{"wireframe":{"id":1},"node":null},["w",{"n":1}]],"updates":null})");
  ASSERT_TRUE(adds.ok());
  ASSERT_TRUE(adds->adds);
  ASSERT_EQ(adds->adds->size(), 2u);
  EXPECT_EQ((*adds->adds)[0].wireframe, R"({"id":1})");
  EXPECT_FALSE((*adds->adds)[0].node);
  EXPECT_EQ((*adds->adds)[1].node, R"({"n":1})");
  EXPECT_FALSE(adds->updates);
  EXPECT_FALSE(read_adds_probe(R"({"adds":[1]})").ok());

  // A numeric width reads as a number and null as absent. A string width, or a record that is not
  // an object, fails the probe.
  EXPECT_EQ(read_width_probe(R"({"width":390})")->width, 390.0);
  EXPECT_FALSE(read_width_probe(R"({"width":null})")->width);
  EXPECT_FALSE(read_width_probe(R"({"width":"390"})").ok());
  EXPECT_FALSE(read_width_probe("null").ok());

  EXPECT_EQ(read_screenshot_kind(R"({"type":"screenshot"})")->type, "screenshot");
  // The type must be the exact bytes screenshot: an escaped spelling of the same string is
  // refused.
  EXPECT_FALSE(read_screenshot_kind(R"({"type":"scr\u0065enshot"})").ok());
  Result<ScreenshotNode> node =
      read_screenshot_node(R"({"tagName":"img","attributes":{"data-posthog-screenshot":true}})");
  ASSERT_TRUE(node.ok());
  EXPECT_EQ(node->tag_name, "img");
  // attributes are kept raw by the node probe and read in a second step, where
  // data-posthog-screenshot holds a JSON value.
  Result<ScreenshotAttrs> attrs = read_screenshot_attrs(*node->attributes);
  ASSERT_TRUE(attrs.ok());
  EXPECT_EQ(attrs->data_posthog_screenshot, json::Value::boolean(true));
}

}  // namespace
}  // namespace corvane::recording::mobile

namespace corvane::recording::mobile {
namespace {

// A max_depth of 0 sets no limit, as the ten-thousand-level walk below shows. A depth of 64
// accepts a 64-level chain and refuses 65 levels. Repeated keys, a non-integer id, an array form
// without exactly two entries, and a childWireframes that is not an array all fail. A failed walk
// may already have recorded some ids.
TEST(WalkWireframeTree, IdsDepthAndFailures) {
  struct Case {
    std::string tree;
    std::size_t max_depth;
    bool read;
    std::vector<std::int64_t> ids;  // in the order the walk finds them
  };
  const Case cases[] = {
      {testing::wireframe_chain(3), 0, true, {1002, 1001, 1000}},
      {testing::wireframe_chain(64), 64, true, {}},
      {testing::wireframe_chain(65), 64, false, {}},
      {R"([7,[[8,null],{"childWireframes":[],"id":9}]])", 0, true, {8, 9, 7}},
      {R"({"id":1,"id":1})", 0, false, {}},
      {R"({"id":1,"childWireframes":[],"childWireframes":[]})", 0, false, {}},
      {R"({"id":1.5})", 0, false, {}},
      {R"([1])", 0, false, {}},
      {R"([1,null,2])", 0, false, {}},
      {R"({"id":1,"childWireframes":{}})", 0, false, {}},
      {R"({"id":1,"childWireframes":[{"id":2},3]})", 0, false, {2, 1}},
      {R"({"id":1,"childWireframes":[{"id":2,"childWireframes":[{"x":0}]}]})", 0, false, {1, 2}},
  };
  for (const Case& c : cases) {
    // The trace keeps only the first 80 characters because chain texts are long.
    SCOPED_TRACE(c.tree.substr(0, 80));
    std::vector<std::int64_t> ids;
    EXPECT_EQ(walk_wireframe_tree(c.tree, c.max_depth, &ids), c.read);
    // ids are compared only for unlimited walks; the depth cases check the read result alone.
    if (c.max_depth == 0) {
      EXPECT_EQ(ids, c.ids);
    }
  }
  std::vector<std::int64_t> deep;
  EXPECT_TRUE(walk_wireframe_tree(testing::wireframe_chain(10'000), 0, &deep));
  // The unlimited walk records one id for each of the 10,000 levels.
  EXPECT_EQ(deep.size(), 10'000u);
}

}  // namespace
}  // namespace corvane::recording::mobile
