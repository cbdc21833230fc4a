/*
 * Tests decode_mutation on the data of incremental mutation events. It covers malformed and error
 * results, lenient reading of entries, and packed lists that compressed recordings may hold as
 * strings. It also covers moving screenshot images into the body on mobile windows, and very deep
 * nodes and attribute values. decode_mutation_data wraps the data in a one-event recording and
 * decodes its single view, and batch_of expects a mutation and returns its batch. The damaged-text
 * test uses json::validate to choose which edited texts must be refused.
 */
#include "core/recording/mutation.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/recording/event.h"
#include "decode_test_support.h"

namespace corvane::recording {
namespace {

using testing::DecodeOptions;
using testing::packed;
using Kind = DecodedRecordingEvent::Kind;

// Decodes `data` as the data of a mutation event.
DecodedRecordingEvent decode_mutation_data(std::string data, DecodeOptions options = {}) {
  // Builds a one-event recording of type 3, with the options' compression flag and inflation
  // budget applied at load.
  LoadedRecording recording =
      testing::one_event_recording(std::move(data), 3, options.compressed, options.budget);
  EventView view = testing::only_view(recording);
  // mobile_window is set on the view after loading, because it decides whether screenshot images
  // are moved into the body.
  view.geometry.mobile_window = options.mobile_window;
  return decode_mutation(recording, view);
}

MutationBatch batch_of(std::string data, DecodeOptions options = {}) {
  DecodedRecordingEvent decoded = decode_mutation_data(std::move(data), options);
  EXPECT_EQ(decoded.kind(), Kind::mutation) << decoded.label();
  // On the wrong kind the expectation above has already failed, and returning an empty batch keeps
  // std::get from throwing.
  if (decoded.kind() != Kind::mutation) return {};
  return std::get<MutationBatch>(std::move(decoded.value));
}

// Each case is either malformed, labelled mutation, or an error whose failure chain holds an
// InputError of kind too_large.
TEST(DecodeMutation, MalformedAndErrorRows) {
  struct Case {
    std::string name;
    std::string data;
    DecodeOptions options;
    Kind kind;  // malformed ("mutation") or error
  };
  const DecodeOptions compressed{.compressed = true};
  // The packed list inflates to 202 bytes, more than the 100-byte budget some cases set, so
  // inflating it exhausts the budget.
  const std::string big_list = packed("[" + std::string(200, ' ') + "]");
  const Case cases[] = {
      {"no data", "", {}, Kind::malformed},
      {"array data", R"([{"source":0}])", {}, Kind::malformed},
      {"string data", R"("{}")", {}, Kind::malformed},
      {"broken JSON", R"({"source":0,"adds":[)", {}, Kind::malformed},
      {"trailing text", R"({"source":0} x)", {}, Kind::malformed},
      {"repeated key", R"({"source":0,"adds":[],"adds":[]})", {}, Kind::malformed},
      {"repeated entry key", R"({"source":0,"removes":[{"id":1,"id":2}]})", {}, Kind::malformed},
      {"add without node", R"({"source":0,"adds":[{"parentId":1}]})", {}, Kind::malformed},
      {"add with unreadable node",
       R"({"source":0,"adds":[{"node":{"id":1,"id":1}}]})",
       {},
       Kind::malformed},
      {"add node a string", R"({"source":0,"adds":[{"node":"x"}]})", {}, Kind::malformed},
      {"adds null", R"({"source":0,"adds":null})", {}, Kind::malformed},
      {"removes a number", R"({"source":0,"removes":3})", {}, Kind::malformed},
      {"texts true", R"({"source":0,"texts":true})", {}, Kind::malformed},
      {"attributes an object", R"({"source":0,"attributes":{}})", {}, Kind::malformed},
      {"string list, not compressed",
       R"({"source":0,"adds":)" + packed("[]") + "}",
       {},
       Kind::malformed},
      {"string list, not gzip or zstd", R"({"source":0,"adds":"abc"})", compressed,
       Kind::malformed},
      {"inflates to broken JSON", R"({"source":0,"texts":)" + packed("[{") + "}", compressed,
       Kind::malformed},
      {"inflates to trailing text", R"({"source":0,"texts":)" + packed("[] []") + "}", compressed,
       Kind::malformed},
      {"inflates to an unreadable entry",
       R"({"source":0,"texts":)" + packed(R"([{"id":1,"id":1}])") + "}", compressed,
       Kind::malformed},
      {"inflates to bytes that are not UTF-8",
       R"({"source":0,"texts":)" + packed("[\"\xff\"]") + "}", compressed, Kind::malformed},
      {"inflation past the budget",
       R"({"source":0,"adds":)" + big_list + "}",
       {.compressed = true, .budget = 100},
       Kind::error},
      // An unusable field before does not hide an exhausted budget...
      {"number then past the budget",
       R"({"source":0,"adds":1,"removes":)" + big_list + "}",
       {.compressed = true, .budget = 100},
       Kind::error},
      // ...but a packed list that fails to inflate stops the resolution.
      {"bad packed then past the budget",
       R"({"source":0,"adds":"abc","removes":)" + big_list + "}",
       {.compressed = true, .budget = 100},
       Kind::malformed},
  };
  // Packed lists are accepted only in compressed events. Inflated text that is broken, trailing,
  // unreadable or not UTF-8 makes the event malformed rather than an error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedRecordingEvent decoded = decode_mutation_data(c.data, c.options);
    EXPECT_EQ(decoded.kind(), c.kind);
    if (c.kind == Kind::malformed) {
      EXPECT_EQ(decoded.label(), "mutation");
    }
    if (c.kind == Kind::error) {
      // find walks the failure chain and returns null when no InputError is there, hence the
      // ASSERT before dereferencing.
      const auto& failure = std::get<DecodedRecordingEvent::Error>(decoded.value).error;
      const InputError* input = failure.find<InputError>();
      ASSERT_NE(input, nullptr);
      EXPECT_EQ(input->kind, InputError::Kind::too_large);
    }
  }
}

// Damaged copies of mutation data that are not valid JSON are malformed,
// wherever the damage is: as mutation data, and as incremental data (whose
// usual form is read in one pass).
TEST(DecodeMutation, RefusesEveryDamagedText) {
  // The base text touches every section, with escapes, a non-integer id, a negative parent, a null
  // next id, a nested attribute object, non-ASCII text and an unknown key.
  const std::string base =
      R"({"source":0,"texts":[{"id":1,"value":"a\"b"},{"id":2.5,"value":null}],)"
      R"("attributes":[{"id":3,"attributes":{"style":{"w":"1px"},"c":"x"}}],)"
      R"("removes":[{"parentId":-1,"id":4}],"adds":[{"parentId":1,"nextId":null,)"
      R"("node":{"type":2,"tagName":"b","attributes":{},"childNodes":[{"type":3,"textContent":"é"}],"id":5}}],"x":[]})";
  ASSERT_TRUE(json::validate(base).ok());
  ASSERT_EQ(decode_mutation_data(base).kind(), Kind::mutation);
  // At each position the test tries the prefix up to it, the text without that byte, and the text
  // with each insert placed there.
  const std::string_view inserts[] = {",", "]", "}", "\"", ":", "x", "0", " ", "\x01"};
  for (std::size_t i = 0; i <= base.size(); ++i) {
    std::vector<std::string> variants = {base.substr(0, i)};
    if (i < base.size()) variants.push_back(base.substr(0, i) + base.substr(i + 1));
    for (std::string_view insert : inserts) {
      variants.push_back(base.substr(0, i) + std::string(insert) + base.substr(i));
    }
    for (const std::string& variant : variants) {
      // Edits that leave valid JSON, such as an added space between tokens, are skipped.
      if (json::validate(variant).ok()) continue;
      EXPECT_EQ(decode_mutation_data(variant).kind(), Kind::malformed) << variant;
      // The same damaged text decoded as a whole type-3 event still carries the
      // incremental_snapshot label.
      EXPECT_EQ(testing::decode_one(variant, 3).label(), "incremental_snapshot") << variant;
    }
  }
}

// Entries that are not objects, including the array-form add, are dropped. A parentId that is
// missing or not an integer becomes -1, and nextId is kept only as an integer other than -1. A
// node may be positional. A removed id of 4.0 becomes -1. A text value that is null, a number or
// missing becomes empty. A repeated attribute name keeps its first position with the last value,
// and attributes that are not an object read as none.
TEST(DecodeMutation, EntriesAreReadLeniently) {
  MutationBatch batch = batch_of(
      R"( {"source":0,"extra":{"k":[1]},)"
      R"("adds":[3,"s",null,[{"node":{}}],{"parentId":-3,"nextId":-1,"node":{"id":7,"type":3,"textContent":"t"}},)"
      R"({"parentId":"1","nextId":"x","node":[8,2,"p"]},{"nextId":4,"node":{}}],)"
      R"("removes":[{"parentId":1,"id":4.0},{"id":9},{}],)"
      R"("texts":[{"id":2,"value":null},{"id":3,"value":5},{"id":4},{"id":5,"value":"new"}],)"
      R"("attributes":[{"id":6,"attributes":{"a":"1","b":null,"a":"2"}},{"id":7,"attributes":["x"]},{}]})");
  ASSERT_EQ(batch.adds.size(), 3u);
  EXPECT_EQ(batch.adds[0].parent_id, -3);
  EXPECT_EQ(batch.adds[0].next_id, std::nullopt);
  EXPECT_EQ(batch.adds[0].node.id, 7);
  EXPECT_EQ(batch.adds[0].node.text_content, "t");
  EXPECT_EQ(batch.adds[1].parent_id, -1);
  EXPECT_EQ(batch.adds[1].next_id, std::nullopt);
  EXPECT_EQ(batch.adds[1].node.id, 8);
  EXPECT_EQ(batch.adds[1].node.tag_name, "p");
  EXPECT_EQ(batch.adds[2].parent_id, -1);
  EXPECT_EQ(batch.adds[2].next_id, 4);

  EXPECT_EQ(batch.removes, (std::vector<Remove>{{1, -1}, {-1, 9}, {-1, -1}}));
  EXPECT_EQ(batch.texts, (std::vector<TextChange>{{2, ""}, {3, ""}, {4, ""}, {5, "new"}}));
  ASSERT_EQ(batch.attributes.size(), 3u);
  EXPECT_EQ(batch.attributes[0].id, 6);
  ASSERT_EQ(batch.attributes[0].attributes.size(), 2u);
  EXPECT_EQ(batch.attributes[0].attributes[0].name, "a");
  EXPECT_EQ(batch.attributes[0].attributes[0].value, AttributeValue::text("2"));
  EXPECT_EQ(batch.attributes[0].attributes[1].name, "b");
  EXPECT_TRUE(batch.attributes[0].attributes[1].value.is_null());
  EXPECT_TRUE(batch.attributes[1].attributes.empty());
  EXPECT_EQ(batch.attributes[2].id, -1);
  EXPECT_TRUE(batch.updated_ids.empty());

  // All lists are optional, so a record with none of them gives an empty batch.
  EXPECT_EQ(batch_of(R"({})"), MutationBatch{});
  EXPECT_EQ(batch_of(R"({"source":0})"), MutationBatch{});
}

TEST(DecodeMutation, PackedListsInCompressedEvents) {
  const DecodeOptions compressed{.compressed = true};
  struct Case {
    std::string name;
    std::string adds;  // the packed value of "adds"
    std::size_t want_adds;
  };
  // A packed value that inflates to anything but an array yields no adds without failing the
  // event. Non-object entries in an inflated array are skipped, so the 7 is dropped, leaving two
  // adds. A plain array still reads in a compressed event.
  const Case cases[] = {
      {"empty array", packed("[]"), 0},
      {"object", packed(R"({"parentId":1,"node":{}})"), 0},
      {"string", packed(R"("x")"), 0},
      {"number", packed("12"), 0},
      {"entries", packed(R"([{"parentId":1,"node":{"id":2}},7,{"parentId":1,"node":{"id":3}}])"),
       2},
      {"plain array in a compressed event", R"([{"parentId":1,"node":{}}])", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MutationBatch batch = batch_of(R"({"source":0,"adds":)" + c.adds + "}", compressed);
    EXPECT_EQ(batch.adds.size(), c.want_adds);
  }

  // Every inflation is charged, in field order.
  const std::string removes = R"([{"parentId":1,"id":2}])";
  const std::string texts = R"([{"id":2,"value":"v"}])";
  LoadedRecording recording = testing::one_event_recording(
      R"({"source":0,"removes":)" + packed(removes) + R"(,"texts":)" + packed(texts) + "}", 3,
      /*compressed=*/true, 1000);
  // decode_event runs the whole event path, so the charges show up in recording.budget. The
  // removes text is 23 bytes and the texts text is 22, which leaves 955 of 1000.
  DecodedRecordingEvent decoded = decode_event(recording, testing::only_view(recording));
  ASSERT_EQ(decoded.kind(), Kind::mutation);
  const MutationBatch& batch = std::get<MutationBatch>(decoded.value);
  EXPECT_EQ(batch.removes, (std::vector<Remove>{{1, 2}}));
  EXPECT_EQ(batch.texts, (std::vector<TextChange>{{2, "v"}}));
  EXPECT_EQ(recording.budget.remaining, 1000 - removes.size() - texts.size());
}

// Only an add under parent 0 whose node is a lowercase img with data-posthog-screenshot set to
// true or "true" moves to parent 5, the body. Uppercase IMG, a null flag, a missing attributes map
// and parent -1 all stay where they are. Without a mobile window, nothing moves.
TEST(DecodeMutation, ScreenshotsAtTheRootOfMobileScreensMoveIntoTheBody) {
  const std::string data =
      R"({"source":0,"adds":[)"
      R"({"parentId":0,"node":{"type":2,"tagName":"img","attributes":{"data-posthog-screenshot":true}}},)"
      R"({"parentId":0,"node":{"type":2,"tagName":"IMG","attributes":{"data-posthog-screenshot":true}}},)"
      R"({"parentId":0,"node":{"type":2,"tagName":"img","attributes":{"data-posthog-screenshot":null}}},)"
      R"({"parentId":0,"node":{"type":2,"tagName":"img","attributes":{"data-posthog-screenshot":"true"}}},)"
      R"({"parentId":-1,"node":{"type":2,"tagName":"img","attributes":{"data-posthog-screenshot":true}}},)"
      R"({"parentId":0,"node":{"type":2,"tagName":"img"}}]})";
  MutationBatch mobile = batch_of(data, {.mobile_window = true});
  std::vector<std::int64_t> parents;
  for (const Add& add : mobile.adds) parents.push_back(add.parent_id);
  EXPECT_EQ(parents, (std::vector<std::int64_t>{5, 0, 0, 5, -1, 0}));

  MutationBatch web = batch_of(data);
  for (const Add& add : web.adds) EXPECT_NE(add.parent_id, 5);

  // The quoted key "wireframe" inside a string value does not make the
  // event mobile data.
  MutationBatch quoted = batch_of(R"({"source":0,"texts":[{"id":1,"value":"\"wireframe\""}]})",
                                  {.mobile_window = true});
  // The text change is still read as an ordinary text entry.
  EXPECT_EQ(quoted.texts.size(), 1u);
}

// A node 100,000 levels deep and an attribute value a million levels deep must both read. The
// value's display text must return every bracket, and the batch must copy and compare equal.
TEST(DecodeMutation, DeepAddedNodesAndAttributeValues) {
  constexpr std::size_t depth = 100'000;
  std::string node;
  for (std::size_t i = 0; i < depth; ++i) node += "{\"childNodes\":[";
  for (std::size_t i = 0; i < depth; ++i) node += "]}";
  const std::string deep_value = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  MutationBatch batch =
      batch_of(R"({"source":0,"adds":[{"parentId":1,"node":)" + node +
               R"(}],"attributes":[{"id":1,"attributes":{"d":)" + deep_value + "}}]}");
  ASSERT_EQ(batch.adds.size(), 1u);
  ASSERT_EQ(batch.attributes.size(), 1u);
  ASSERT_EQ(batch.attributes[0].attributes.size(), 1u);
  EXPECT_EQ(value_display_text(batch.attributes[0].attributes[0].value), deep_value);
  MutationBatch copy = batch;
  EXPECT_EQ(copy, batch);
}

}  // namespace
}  // namespace corvane::recording
