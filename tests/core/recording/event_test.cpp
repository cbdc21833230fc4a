/*
 * Tests decode_event, which turns one recorded event into a DecodedRecordingEvent. The result is a
 * DOM snapshot, meta, mutation, pointer interaction, input, selection, custom or plugin record, or
 * else an uninterpreted, malformed or error result with a label. Table cases build one-event
 * recordings through decode_one and check the kind, the label and the typed value. Compressed full
 * snapshots are inflated and charged to the recording's byte budget. Deep nesting is checked both
 * where a limit applies and where it must not, and real recordings are decoded event by event into
 * histograms of kinds, labels and node counts.
 */
#include "core/recording/event.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/recording/loader.h"
#include "decode_test_support.h"
#include "support/files.h"
#include "support/nested.h"

namespace corvane::recording {
namespace {

using testing::decode_one;
using testing::DecodeOptions;
using testing::packed;
using Kind = DecodedRecordingEvent::Kind;

using test_support::nested_arrays;

// Malformed results are labelled with the event type or incremental source whose data failed. The
// only error row here, inflation past the budget, has an empty label.
TEST(DecodeEvent, EveryFailureRowGivesItsResultAndLabel) {
  struct Case {
    std::string name;
    std::string data;  // empty: the event has no data
    std::uint32_t type;
    DecodeOptions options;
    Kind kind;
    std::string_view label;  // for Uninterpreted and Malformed
  };
  const std::string snapshot = R"({"node":{"id":1,"type":0,"childNodes":[]}})";
  const std::string gzipped = testing::gzip(snapshot);
  // Half of a valid gzip member written as a byte string. Its start looks like gzip, but inflation
  // cannot finish.
  const std::string truncated = testing::byte_string_literal(gzipped.substr(0, gzipped.size() / 2));
  // A well-formed gzip member whose inflated text holds the byte 0xFF, which never appears in
  // UTF-8.
  const std::string not_utf8 = testing::byte_string_literal(testing::gzip("{\"node\":\"\xff\"}"));
  // The object and 127 arrays: 128 levels, one too many for small data.
  const std::string deep_meta = "{\"href\":\"/a\",\"x\":" + nested_arrays(127) + "}";
  // Designated initializers leave the other DecodeOptions fields at their defaults, including the
  // 1 MiB budget.
  const DecodeOptions compressed{.compressed = true};
  const DecodeOptions mobile{.mobile_window = true};

  // With a 10-byte budget, inflation outruns it and the event is an error, not malformed. The loop
  // checks the cause below. Note the source rows: a repeated adds key is caught by the mutation
  // decoder and labelled mutation, while a repeated or second source is caught at the incremental
  // level first.
  const Case cases[] = {
      // Compressed full snapshots.
      {"inflation past the budget",
       packed(snapshot),
       2,
       {.compressed = true, .budget = 10},
       Kind::error,
       ""},
      {"neither gzip nor zstd", R"("plain text")", 2, compressed, Kind::malformed, "full_snapshot"},
      {"corrupt gzip", truncated, 2, compressed, Kind::malformed, "full_snapshot"},
      {"inflates to bytes that are not UTF-8", not_utf8, 2, compressed, Kind::malformed,
       "full_snapshot"},
      // Full-snapshot data.
      {"array data", R"([{"id":1}])", 2, {}, Kind::malformed, "full_snapshot"},
      {"string data, not compressed", packed(snapshot), 2, {}, Kind::malformed, "full_snapshot"},
      {"no node", R"({"initialOffset":{}})", 2, {}, Kind::malformed, "full_snapshot"},
      {"node is an array", R"({"node":[1,0]})", 2, {}, Kind::malformed, "full_snapshot"},
      {"node is null", R"({"node":null})", 2, {}, Kind::malformed, "full_snapshot"},
      {"node given twice", R"({"node":{},"node":{}})", 2, {}, Kind::malformed, "full_snapshot"},
      {"two values", R"({"node":{}} {})", 2, {}, Kind::malformed, "full_snapshot"},
      {"unreadable tree",
       R"({"node":{"childNodes":[{"id":1,"id":1}]}})",
       2,
       {},
       Kind::malformed,
       "full_snapshot"},
      {"no data", "", 2, {}, Kind::malformed, "full_snapshot"},
      // Incremental data.
      {"incremental array", R"([{"source":2}])", 3, {}, Kind::malformed, "incremental_snapshot"},
      {"incremental without data", "", 3, {}, Kind::malformed, "incremental_snapshot"},
      {"source missing", R"({"id":1})", 3, {}, Kind::malformed, "incremental_snapshot"},
      {"source repeated",
       R"({"source":1,"source":1})",
       3,
       {},
       Kind::malformed,
       "incremental_snapshot"},
      {"source negative", R"({"source":-1})", 3, {}, Kind::malformed, "incremental_snapshot"},
      {"source fraction", R"({"source":2.5})", 3, {}, Kind::malformed, "incremental_snapshot"},
      {"source string", R"({"source":"2"})", 3, {}, Kind::malformed, "incremental_snapshot"},
      {"incremental broken", R"({"source":2,)", 3, {}, Kind::malformed, "incremental_snapshot"},
      // Pointer, input and selection data.
      {"interaction without id",
       R"({"source":2,"type":2})",
       3,
       {},
       Kind::malformed,
       "mouse_interaction"},
      {"interaction without numeric type",
       R"({"source":2,"type":"2","id":1})",
       3,
       {},
       Kind::malformed,
       "mouse_interaction"},
      {"interaction too deep to read",
       "{\"source\":2,\"type\":2,\"id\":1,\"x\":" + nested_arrays(127) + "}",
       3,
       {},
       Kind::malformed,
       "mouse_interaction"},
      {"input without numeric id",
       R"({"source":5,"id":"4","text":"a"})",
       3,
       {},
       Kind::malformed,
       "input"},
      {"selection without ranges", R"({"source":14})", 3, {}, Kind::malformed, "selection"},
      {"selection ranges not an array",
       R"({"source":14,"ranges":{}})",
       3,
       {},
       Kind::malformed,
       "selection"},
      // Meta, custom and plugin data.
      {"meta without href", R"({"width":3})", 4, {}, Kind::malformed, "meta"},
      {"meta href not a string", R"({"href":1})", 4, {}, Kind::malformed, "meta"},
      {"meta data null", "", 4, {}, Kind::malformed, "meta"},
      {"meta too deep", deep_meta, 4, {}, Kind::malformed, "meta"},
      {"mobile meta without href", R"({"width":3})", 4, mobile, Kind::uninterpreted,
       "mobile_meta_without_screen"},
      {"mobile meta with empty href", R"({"href":""})", 4, mobile, Kind::uninterpreted,
       "mobile_meta_without_screen"},
      {"custom without tag", R"({"payload":1})", 5, {}, Kind::malformed, "custom"},
      {"custom tag not a string", R"({"tag":3})", 5, {}, Kind::malformed, "custom"},
      {"custom data an array", R"([{"tag":"a"}])", 5, {}, Kind::malformed, "custom"},
      {"mobile keyboard not converted", R"({"tag":"keyboard","payload":{}})", 5, mobile,
       Kind::malformed, "keyboard"},
      {"plugin without name", R"({"payload":{}})", 6, {}, Kind::malformed, "plugin"},
      {"plugin name not a string", R"({"plugin":null})", 6, {}, Kind::malformed, "plugin"},
      // Failures of the mutation and style-sheet decoders come through unchanged.
      {"mutation", R"({"source":0,"adds":null})", 3, {}, Kind::malformed, "mutation"},
      {"mutation, source not first",
       R"({"adds":null,"source":0})",
       3,
       {},
       Kind::malformed,
       "mutation"},
      {"mutation without node",
       R"({"source":0,"adds":[{"parentId":1}]})",
       3,
       {},
       Kind::malformed,
       "mutation"},
      {"mutation with adds twice",
       R"({"source":0,"adds":[],"adds":[]})",
       3,
       {},
       Kind::malformed,
       "mutation"},
      {"mutation with source twice",
       R"({"source":0,"adds":[],"source":0})",
       3,
       {},
       Kind::malformed,
       "incremental_snapshot"},
      {"mutation with a second source",
       R"({"source":0,"adds":[],"source":1})",
       3,
       {},
       Kind::malformed,
       "incremental_snapshot"},
      {"mutation with broken JSON",
       R"({"source":0,"adds":[],"x":[})",
       3,
       {},
       Kind::malformed,
       "incremental_snapshot"},
      {"style sheet rule", R"({"source":8,"adds":1})", 3, {}, Kind::malformed, "style_sheet_rule"},
  };
  // decode_one builds a fresh recording for each case, so no budget charge carries over from one
  // case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DecodedRecordingEvent decoded = decode_one(c.data, c.type, c.options);
    EXPECT_EQ(decoded.kind(), c.kind);
    EXPECT_EQ(decoded.label(), c.label);
    // For the error row, the error chain must hold an InputError of kind too_large that names the
    // 10-byte limit.
    if (c.kind == Kind::error) {
      const auto& failure = std::get<DecodedRecordingEvent::Error>(decoded.value).error;
      const InputError* input = failure.find<InputError>();
      ASSERT_NE(input, nullptr);
      EXPECT_EQ(input->kind, InputError::Kind::too_large);
      EXPECT_EQ(input->max_bytes, 10u);
    }
  }
}

// Types and sources that decode_event knows but does not read come back uninterpreted under a
// name. Unknown event types get event_type_N and unknown sources get unknown_source, even at the
// 64-bit maximum. Only the top-level source counts, so one nested inside x is ignored. Well-formed
// style-sheet adds stay uninterpreted, while malformed ones fail.
TEST(DecodeEvent, UninterpretedTypesAndSources) {
  struct Case {
    std::uint32_t type;
    std::string data;
    std::string_view label;
  };
  const Case cases[] = {
      {0, "", "dom_content_loaded"},
      {1, R"({"x":1})", "load"},
      {7, "", "event_type_7"},
      {9, R"({"source":0})", "event_type_9"},
      {4294967295u, "", "event_type_4294967295"},
      {3, R"({"source":1,"positions":[]})", "mouse_move"},
      {3, R"({"source":3,"id":1,"x":0,"y":5})", "scroll"},
      {3, R"({"source":4})", "viewport_resize"},
      {3, R"({"source":6})", "touch_move"},
      {3, R"({"source":7})", "media_interaction"},
      {3, R"({"source":9})", "canvas_mutation"},
      {3, R"({"source":10})", "font"},
      {3, R"({"source":11})", "log"},
      {3, R"({"source":12})", "drag"},
      {3, R"({"source":13})", "style_declaration"},
      {3, R"({"source":15})", "adopted_style_sheet"},
      {3, R"({"source":16})", "custom_element"},
      {3, R"({"source":17})", "unknown_source"},
      {3, R"({"source":18446744073709551615})", "unknown_source"},
      {3, R"( {"x":[[{"source":0}]],"source":4})", "viewport_resize"},
      {3, R"({"source":8,"adds":[{"rule":"a{}","index":0}]})", "style_sheet_rule"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.data);
    DecodedRecordingEvent decoded = decode_one(c.data, c.type);
    EXPECT_EQ(decoded.kind(), Kind::uninterpreted);
    EXPECT_EQ(decoded.label(), c.label);
  }
}

// Type 1 maps to mousedown, 2 to click, 3 to contextmenu, 4 to dblclick, 7 to touchstart and 9 to
// touchend. Any other type gives other, including 2.0 and -2. A fractional or out-of-range id
// becomes -1, while a negative integer id is kept. A missing or non-numeric x or y becomes nullopt
// without failing the event.
TEST(DecodeEvent, MouseInteractions) {
  struct Case {
    std::string data;
    MouseInteraction want;
  };
  const Case cases[] = {
      {R"({"source":2,"type":2,"id":5})", {std::nullopt, std::nullopt, 5, PointerKind::click}},
      {R"({"source":2,"type":0,"id":5,"x":1.5,"y":-2})", {1.5, -2.0, 5, PointerKind::other}},
      {R"({"source":2,"type":1,"id":5.5,"x":"1"})",
       {std::nullopt, std::nullopt, -1, PointerKind::mousedown}},
      {R"({"source":2,"type":3,"id":-4})",
       {std::nullopt, std::nullopt, -4, PointerKind::contextmenu}},
      {R"({"source":2,"type":4,"id":18446744073709551615})",
       {std::nullopt, std::nullopt, -1, PointerKind::dblclick}},
      {R"({"source":2,"type":7,"id":1})", {std::nullopt, std::nullopt, 1, PointerKind::touchstart}},
      {R"({"source":2,"type":9,"id":1})", {std::nullopt, std::nullopt, 1, PointerKind::touchend}},
      {R"({"source":2,"type":8,"id":1})", {std::nullopt, std::nullopt, 1, PointerKind::other}},
      {R"({"source":2,"type":10,"id":1})", {std::nullopt, std::nullopt, 1, PointerKind::other}},
      {R"({"source":2,"type":2.0,"id":1})", {std::nullopt, std::nullopt, 1, PointerKind::other}},
      {R"({"source":2,"type":-2,"id":1})", {std::nullopt, std::nullopt, 1, PointerKind::other}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    DecodedRecordingEvent decoded = decode_one(c.data, 3);
    ASSERT_EQ(decoded.kind(), Kind::mouse_interaction);
    EXPECT_EQ(std::get<MouseInteraction>(decoded.value), c.want);
  }
}

// A text that is not a string and an isChecked that is not a boolean become nullopt, and a
// fractional id becomes -1. None of these makes the event malformed; only a missing or non-numeric
// id does.
TEST(DecodeEvent, InputsAndSelections) {
  struct InputCase {
    std::string data;
    InputEvent want;
  };
  const InputCase inputs[] = {
      {R"({"source":5,"id":3,"text":"abc","isChecked":false})", {"abc", 3, false}},
      {R"({"source":5,"id":3,"text":4,"isChecked":"true"})", {std::nullopt, 3, std::nullopt}},
      {R"({"source":5,"id":3.5})", {std::nullopt, -1, std::nullopt}},
  };
  for (const InputCase& c : inputs) {
    SCOPED_TRACE(c.data);
    DecodedRecordingEvent decoded = decode_one(c.data, 3);
    ASSERT_EQ(decoded.kind(), Kind::input);
    EXPECT_EQ(std::get<InputEvent>(decoded.value), c.want);
  }

  // Only complete ranges are kept. The one without endOffset, the number, the null and the one
  // whose start is a string are all dropped, leaving the first. Its endOffset may be fractional.
  DecodedRecordingEvent selection = decode_one(
      R"({"source":14,"ranges":[{"start":1,"startOffset":2,"end":3,"endOffset":4.5},)"
      R"({"start":1,"startOffset":2,"end":3},5,null,{"start":"1","startOffset":2,"end":3,"endOffset":4}]})",
      3);
  ASSERT_EQ(selection.kind(), Kind::selection);
  const auto& ranges = std::get<DecodedRecordingEvent::Selection>(selection.value).ranges;
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0], (SelectionRange{1, 2, 3, 4.5}));

  // An empty ranges array still gives a selection; only a missing or non-array ranges is
  // malformed.
  DecodedRecordingEvent empty = decode_one(R"({"source":14,"ranges":[]})", 3);
  ASSERT_EQ(empty.kind(), Kind::selection);
  EXPECT_TRUE(std::get<DecodedRecordingEvent::Selection>(empty.value).ranges.empty());
}

TEST(DecodeEvent, MetaCustomAndPlugin) {
  DecodedRecordingEvent meta = decode_one(R"({"href":"https://x.test/a?b","width":3})", 4);
  ASSERT_EQ(meta.kind(), Kind::meta);
  EXPECT_EQ(std::get<DecodedRecordingEvent::Meta>(meta.value).href, "https://x.test/a?b");

  // On a web window any string href is accepted, the empty one too. On a mobile window an empty
  // href is uninterpreted instead, as the failure table shows.
  DecodedRecordingEvent empty_href = decode_one(R"({"href":""})", 4);
  ASSERT_EQ(empty_href.kind(), Kind::meta);
  EXPECT_EQ(std::get<DecodedRecordingEvent::Meta>(empty_href.value).href, "");

  DecodedRecordingEvent mobile_meta =
      decode_one(R"({"href":"/screen"})", 4, {.mobile_window = true});
  ASSERT_EQ(mobile_meta.kind(), Kind::meta);

  // 127 levels of nesting (the object and 126 arrays) still read.
  DecodedRecordingEvent deep_ok =
      decode_one("{\"href\":\"/d\",\"x\":" + nested_arrays(126) + "}", 4);
  EXPECT_EQ(deep_ok.kind(), Kind::meta);

  DecodedRecordingEvent custom =
      decode_one(R"({"tag":"keyboard","payload":{"open":true,"h":[1,2]}})", 5);
  ASSERT_EQ(custom.kind(), Kind::custom);
  const auto& c = std::get<DecodedRecordingEvent::Custom>(custom.value);
  EXPECT_EQ(c.tag, "keyboard");
  // The payload is kept as a JSON value and writes back with its members in their original order.
  EXPECT_EQ(json::to_string(c.payload), R"({"open":true,"h":[1,2]})");

  DecodedRecordingEvent bare = decode_one(R"({"tag":"t"})", 5);
  ASSERT_EQ(bare.kind(), Kind::custom);
  // A custom event without a payload gets a null payload rather than failing.
  EXPECT_TRUE(std::get<DecodedRecordingEvent::Custom>(bare.value).payload.is_null());

  DecodedRecordingEvent plugin =
      decode_one(R"({"plugin":"rrweb/console@1","payload":{"level":"error"}})", 6);
  ASSERT_EQ(plugin.kind(), Kind::plugin);
  const auto& p = std::get<DecodedRecordingEvent::Plugin>(plugin.value);
  EXPECT_EQ(p.plugin, "rrweb/console@1");
  EXPECT_EQ(json::to_string(p.payload), R"({"level":"error"})");
}

TEST(DecodeEvent, FullSnapshots) {
  const std::string snapshot =
      R"({"node":{"type":0,"id":1,"childNodes":[{"type":2,"id":2,"tagName":"html"}]},)"
      R"("initialOffset":{"left":0,"top":0}})";
  DecodedRecordingEvent plain = decode_one(snapshot, 2);
  ASSERT_EQ(plain.kind(), Kind::dom_snapshot);
  // The tree converts back to a SerializedNode, whose fields the checks below read.
  const SerializedNode root =
      std::get<DecodedRecordingEvent::DomSnapshot>(plain.value).tree.to_node();
  EXPECT_EQ(root.id, 1);
  ASSERT_EQ(root.child_nodes.size(), 1u);
  EXPECT_EQ(root.child_nodes[0].tag_name, "html");

  // A compressed string is inflated and charged to the budget.
  LoadedRecording recording =
      testing::one_event_recording(packed(snapshot), 2, /*compressed=*/true, 1000);
  DecodedRecordingEvent inflated = decode_event(recording, testing::only_view(recording));
  ASSERT_EQ(inflated.kind(), Kind::dom_snapshot);
  EXPECT_TRUE(std::get<DecodedRecordingEvent::DomSnapshot>(inflated.value).tree.to_node() == root);
  // The recording's budget is charged the inflated size, so 1000 drops by exactly the snapshot's
  // length.
  EXPECT_EQ(recording.budget.remaining, 1000 - snapshot.size());

  // An object is read as it is, compressed flag or not.
  EXPECT_EQ(decode_one(snapshot, 2, {.compressed = true}).kind(), Kind::dom_snapshot);

  // A mobile window whose data has no wireframes is read as an rrweb tree.
  EXPECT_EQ(decode_one(snapshot, 2, {.mobile_window = true}).kind(), Kind::dom_snapshot);
}

// 100000 nested element nodes, far past the 127-level limit that applies to the small event data
// in the table above. Decoding, copying the result and converting the tree back to nodes must all
// cope with this depth.
TEST(DecodeEvent, DeepTreesDecode) {
  constexpr std::size_t depth = 100'000;
  std::string data = "{\"node\":";
  for (std::size_t i = 0; i < depth; ++i) data += "{\"type\":2,\"tagName\":\"b\",\"childNodes\":[";
  for (std::size_t i = 0; i < depth; ++i) data += "]}";
  data += "}";
  DecodedRecordingEvent decoded = decode_one(data, 2);
  ASSERT_EQ(decoded.kind(), Kind::dom_snapshot);
  DecodedRecordingEvent copy = decoded;
  EXPECT_TRUE(std::get<DecodedRecordingEvent::DomSnapshot>(copy.value).tree.to_node() ==
              std::get<DecodedRecordingEvent::DomSnapshot>(decoded.value).tree.to_node());

  // Deep data under an incremental source that is not interpreted.
  std::string deep = "{\"source\":3,\"x\":" + nested_arrays(1'000'000) + "}";
  // Source 3 is not read, so its million-level value is never parsed and only the label is
  // checked.
  EXPECT_EQ(decode_one(deep, 3).label(), "scroll");
}

std::string read_fixture(std::string_view name) {
  return test_support::read_fixture("realdata/" + std::string(name));
}

// Indexes the table by the enumerator's value, so the names must stay in the same order as the
// Kind enumerators.
std::string_view kind_name(Kind kind) {
  static constexpr std::string_view names[] = {
      "dom_snapshot", "mobile_snapshot", "meta",   "mutation",      "mouse_interaction", "input",
      "selection",    "custom",          "plugin", "uninterpreted", "malformed",         "error"};
  return names[static_cast<std::size_t>(kind)];
}

// Counts of decoded kinds (with their labels), and of what the typed
// records hold, over every event of a recording.
std::map<std::string, std::size_t> decode_histogram(std::string_view fixture) {
  // A 1 GiB limit, so the real recordings load whole. A load failure is reported, and the empty
  // map then fails the comparison as well.
  Result<LoadedRecording> loaded = load_recording(read_fixture(fixture), 1u << 30);
  EXPECT_TRUE(loaded.ok()) << (loaded.ok() ? "" : loaded.error().chain_text());
  if (!loaded.ok()) return {};
  const LoadedRecording& recording = loaded.value();
  std::map<std::string, std::size_t> counts;
  for (std::size_t i = 0; i < recording.events.size(); ++i) {
    DecodedRecordingEvent decoded =
        decode_event(recording, event_view(recording, i, recording.events[i]));
    // Keys join the kind and any label, as in "uninterpreted mouse_move". An error has an empty
    // label, so its key is just "error".
    std::string key(kind_name(decoded.kind()));
    if (!decoded.label().empty()) key += " " + std::string(decoded.label());
    ++counts[key];
    std::vector<const SerializedNode*> nodes;
    // The converted tree lives in document for the rest of this iteration, so its address stays
    // valid while nodes is walked.
    SerializedNode document;
    if (const auto* snapshot = std::get_if<DecodedRecordingEvent::DomSnapshot>(&decoded.value)) {
      document = snapshot->tree.to_node();
      nodes.push_back(&document);
    }
    if (const auto* batch = std::get_if<MutationBatch>(&decoded.value)) {
      counts["adds"] += batch->adds.size();
      counts["removes"] += batch->removes.size();
      counts["texts"] += batch->texts.size();
      counts["attributes"] += batch->attributes.size();
      for (const Add& add : batch->adds) nodes.push_back(&add.node);
    }
    if (const auto* m = std::get_if<MouseInteraction>(&decoded.value)) {
      // Keyed by PointerKind's numeric value, which the expectations below annotate: 0 for
      // mousedown, 1 for click, and so on.
      ++counts["pointer " + std::to_string(static_cast<int>(m->kind))];
    }
    // Counts every node of the snapshot tree and of each added subtree with an explicit stack, so
    // deep trees cause no recursion.
    while (!nodes.empty()) {
      const SerializedNode* node = nodes.back();
      nodes.pop_back();
      ++counts["nodes"];
      for (const SerializedNode& child : node->child_nodes) nodes.push_back(&child);
    }
  }
  return counts;
}

TEST(DecodeRealRecordings, RrwebPlayerDemo) {
  const std::map<std::string, std::size_t> want = {
      {"dom_snapshot", 1},
      {"meta", 1},
      {"mutation", 226},
      {"mouse_interaction", 14},
      {"uninterpreted mouse_move", 18},
      {"uninterpreted scroll", 12},
      {"nodes", 436 + 394},
      {"adds", 394},
      {"removes", 42},
      {"texts", 81},
      {"attributes", 152},
      {"pointer 0", 3},  // mousedown
      {"pointer 1", 3},  // click
      {"pointer 6", 8},  // other: mouseup, focus, blur
  };
  EXPECT_EQ(decode_histogram("rrweb-player-demo.json"), want);
}

TEST(DecodeRealRecordings, PosthogWebSnapshotLines) {
  const std::map<std::string, std::size_t> want = {
      {"dom_snapshot", 2},
      {"meta", 2},
      {"mutation", 3},
      {"mouse_interaction", 30},
      {"uninterpreted mouse_move", 11},
      {"uninterpreted viewport_resize", 1},
      {"nodes", 107 + 31},
      {"adds", 31},
      {"removes", 4},
      {"texts", 0},
      {"attributes", 0},
      {"pointer 0", 8},  // mousedown
      {"pointer 1", 8},  // click
      {"pointer 3", 2},  // dblclick
      {"pointer 6", 12},
  };
  EXPECT_EQ(decode_histogram("posthog-web-snapshot-lines.jsonl"), want);
}

// Every real recording decodes event by event without a crash, and nothing
// in the web ones is an error.
TEST(DecodeRealRecordings, EveryFixtureDecodes) {
  for (std::string_view fixture : {"rrweb-player-demo.json", "posthog-web-snapshot-lines.jsonl",
                                   "posthog-ios-events.jsonl", "posthog-mobile-incremental.json"}) {
    SCOPED_TRACE(fixture);
    // Malformed and uninterpreted events are allowed here, including in the mobile recordings;
    // only an error result fails the test.
    EXPECT_EQ(decode_histogram(fixture).count("error"), 0u);
  }
}

}  // namespace
}  // namespace corvane::recording
