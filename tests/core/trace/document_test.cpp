/*
 * Tests for the trace document: how actions and whole trace artifacts are written as JSON, read
 * back and digested. Writers are checked against exact bytes. The stored golden fixture must
 * round-trip byte for byte, and a lenient fixture must read to the same value and rewrite to the
 * golden bytes. Reading is checked for its error messages, defaults, dropped keys and array forms
 * through read_document, which skips the header and consistency checks, and for its memory use on
 * a large document, measured with a heap meter.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/artifact/artifact.h"
#include "golden_trace.h"
#include "read_support.h"
#include "support/files.h"
#include "support/heap_meter.h"

namespace corvane::trace {
namespace {

using golden::failure;
using golden::write_json;

using test_support::read_file;

// The document read as read_trace_artifact reads it, without the header,
// version, visit and TSV checks.
Result<TraceArtifact> read_document(std::string_view text) {
  const json::ReadOptions options = json::ReadOptions::for_records();
  json::Reader reader(text, options);
  Result<TraceArtifact> read = deserialize_trace_artifact(reader);
  if (!read.ok()) return read;
  // finish rejects anything left after the top-level value, and its error takes the place of the
  // value already read.
  if (Status finished = reader.finish(); !finished.ok()) return std::move(finished.error());
  return read;
}

// Serializes one action as a standalone object, so single rows can be compared byte for byte.
std::string write_action(const Action& action) {
  std::string out;
  json::Writer writer(out);
  serialize_action(action, writer);
  EXPECT_TRUE(writer.finish().ok());
  return out;
}

TEST(TraceDocument, WritesTheClickAndIdleRowsExactly) {
  NodeTarget target;
  target.node = 42;
  target.target = "Save";
  target.feature = "save_order";
  ActionTarget element;
  element.element.tag = "button";
  element.element.text = "Save";
  element.element.role = "button";
  element.depth = 1;
  target.element = element;
  target.reaction = Reaction{120, 480};
  Action click;
  click.ref = TraceRef{3};
  click.t_ms = 1520.5;
  click.win = 1;
  click.path = "/orders?tab=open";
  click.surface = "orders";
  click.detail = ClickDetail{Press{target, Point{310, 220.5}, TargetClass::interactive}};
  // The ref is written with an e prefix, and whole-number times gain .0 while 1520.5 keeps its
  // fraction. Data, effects and flags are written even when empty, and element fields never set,
  // such as testid, are omitted.
  EXPECT_EQ(write_action(click),
            R"({"ref":"e3","t_ms":1520.5,"win":1,"path":"/orders?tab=open","surface":"orders",)"
            R"("kind":"click","node":42,"target":"Save","feature":"save_order","element":{"tag":)"
            R"("button","text":"Save","role":"button","data":{},"depth":1},"reaction":{"react_ms":)"
            R"(120.0,"settle_ms":480.0},"point":{"x":310.0,"y":220.5},"class":"interactive",)"
            R"("effects":[],"flags":[]})");

  Action idle;
  idle.ref = TraceRef{9};
  idle.t_ms = 64001;
  idle.win = 1;
  idle.detail = IdleDetail{61250};
  // Path and surface were never set on the idle row, so they are left out rather than written as
  // null.
  EXPECT_EQ(write_action(idle),
            R"({"ref":"e9","t_ms":64001.0,"win":1,"kind":"idle","idle_ms":61250.0,)"
            R"("effects":[],"flags":[]})");
}

TEST(TraceDocument, WritesTheDocumentOfAnEmptyRecording) {
  TraceArtifact trace;
  trace.app = "shop";
  trace.recording_digest = "r";
  trace.vocab_digest = "v";
  trace.coverage.events = 2;
  trace.coverage.malformed["snapshot_line"] = 2;
  // An empty action list renders only the TSV header row.
  trace.tsv = render_trace_tsv({});
  const std::string written = write_json(trace);
  // schema_version, kind and compiler_version are written though this test never sets them, and no
  // timeline key appears because none was set.
  EXPECT_EQ(written,
            R"({"schema_version":3,"kind":"trace","compiler_version":7,"app":"shop",)"
            R"("recording_digest":"r","vocab_digest":"v","actions":[],"coverage":{"events":2,)"
            R"("duplicates":0,"uninterpreted":{},"malformed":{"snapshot_line":2},)"
            R"("opaque_mounts":{}},"visits":[],"tsv":"ref\tt_s\twin\tkind\tsurface\ttarget\t)"
            R"(feature\treact\teffect\tflags"})");
  // The stored form ends with a newline, so one is added before the full read, which also runs the
  // header, visit and TSV checks.
  Result<TraceArtifact> read = read_trace_artifact(written + "\n");
  ASSERT_TRUE(read.ok()) << read.error().chain_text();
  EXPECT_EQ(read.value(), trace);
}

TEST(TraceDocument, GoldenTraceRoundTripsByteForByte) {
  const std::string stored = read_file(golden::fixture_path("golden_trace.json"));
  const TraceArtifact built = golden::golden_trace();
  // The fixture holds the written JSON plus one newline. Checking build to bytes, bytes to value
  // and value back to bytes pins the format in both directions.
  EXPECT_EQ(write_json(built) + "\n", stored);

  Result<TraceArtifact> read = read_trace_artifact(stored);
  ASSERT_TRUE(read.ok()) << read.error().chain_text();
  EXPECT_EQ(read.value(), built);
  EXPECT_EQ(write_json(read.value()) + "\n", stored);
}

TEST(TraceDocument, LenientFormsRewriteToTheGoldenBytes) {
  // Kind indexes, one-key objects for ops, classes, flags and fidelities,
  // array forms of records, integers for floats, nulls for absent values,
  // leading zeros in refs, repeated map keys, unlisted keys and the header
  // keys last.
  const std::string lenient = read_file(golden::fixture_path("lenient_trace.json"));
  Result<TraceArtifact> read = read_trace_artifact(lenient);
  ASSERT_TRUE(read.ok()) << read.error().chain_text();
  EXPECT_EQ(read.value(), golden::golden_trace());
  // Only the strict form is ever written, so the lenient input rewrites to the golden bytes.
  EXPECT_EQ(write_json(read.value()) + "\n", read_file(golden::fixture_path("golden_trace.json")));
}

TEST(TraceDocument, DigestIsTheSha256OfTheWrittenBytes) {
  TraceArtifact small = golden::golden_trace();
  TraceArtifact large = small;
  // Larger than the writer's buffer, so the digest is fed by several writes.
  for (int copy = 0; copy < 40; ++copy) {
    large.actions.insert(large.actions.end(), small.actions.begin(), small.actions.end());
  }
  // The digest must equal the SHA-256 of the written text plus its trailing newline, for both
  // sizes; the last check ties it to the stored fixture's bytes.
  for (const TraceArtifact* trace : {&small, &large}) {
    Result<std::string> digest = trace_artifact_digest(*trace);
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(digest.value(), artifact::sha256_hex(write_json(*trace) + "\n"));
  }
  EXPECT_EQ(trace_artifact_digest(small).value(),
            artifact::sha256_hex(read_file(golden::fixture_path("golden_trace.json"))));
}

TEST(TraceDocument, FiniteTimesOfAnyMagnitudeNeverBecomeNull) {
  // Times are written in a form that reads back to the same value; extreme
  // finite values take the exponent form, never null.
  TraceArtifact trace = golden::golden_trace();
  // Values at both ends of the double range, including the smallest positive subnormal 5e-324,
  // plus negative zero and a fraction that needs many digits.
  const double times[] = {1e300, -1e300, 5e-324, 1e-7, 1.5e16, -0.0, 123456789.123};
  for (double t : times) {
    SCOPED_TRACE(t);
    TraceArtifact edited = trace;
    edited.actions[0].t_ms = t;
    edited.actions[0].effects[0].at = t;
    edited.actions[0].effects[0].end = t;
    edited.timeline->t0 = t;
    edited.timeline->presence[0].end_ms = t;
    // Visits and the TSV are rebuilt from the edited actions, so the full read's consistency
    // checks still pass.
    edited.visits = split_visits(edited.actions, vocab::Thresholds{});
    edited.tsv = render_trace_tsv(edited.actions);
    const std::string written = write_json(edited);
    for (std::string_view key : {"\"t_ms\":null", "\"at\":null", "\"end\":null", "\"t0\":null",
                                 "\"end_ms\":null", "\"start_ms\":null"}) {
      EXPECT_EQ(written.find(key), std::string::npos) << key;
    }
    Result<TraceArtifact> read = read_trace_artifact(written);
    ASSERT_TRUE(read.ok()) << read.error().chain_text();
    // The rewrite must match the text as well as the value; only the text comparison can tell -0.0
    // from 0.0.
    EXPECT_EQ(write_json(read.value()), written);
    EXPECT_EQ(read.value(), edited);
  }
}

TEST(TraceDocument, IsReadWithoutATreeOfTheWholeText) {
  // About 2 MB of rows; the first row refused, so the read ends at once.
  TraceArtifact trace = golden::golden_trace();
  const std::vector<Action> rows = trace.actions;
  // Grows by 100 copies of the original rows at a time until the written document passes 2 MiB.
  while (write_json(trace).size() < (std::size_t{2} << 20)) {
    for (int copy = 0; copy < 100; ++copy) {
      trace.actions.insert(trace.actions.end(), rows.begin(), rows.end());
    }
  }
  trace.visits = split_visits(trace.actions, vocab::Thresholds{});
  trace.tsv = render_trace_tsv(trace.actions);
  const std::string complete = write_json(trace) + "\n";
  std::string refused = complete;
  // 11 is the length of "actions":[, so "1," becomes the first element and the read must fail on
  // it before reaching the rest.
  refused.insert(refused.find("\"actions\":[") + 11, "1,");
  {
    test::HeapMeter meter;
    Result<TraceArtifact> read = read_trace_artifact(refused);
    ASSERT_FALSE(read.ok());
    EXPECT_THAT(read.error().chain_text(),
                ::testing::HasSubstr("invalid type: integer `1`, expected struct Action"));
    // A read that stops at the first row must peak under 64 KiB, far below the document's size, so
    // the text is not parsed into a tree first.
    EXPECT_LT(meter.peak_bytes(), 64u << 10);
  }
  // A whole read holds the rows it returns, and never a tree beside them.
  test::HeapMeter meter;
  Result<TraceArtifact> read = read_trace_artifact(complete);
  ASSERT_TRUE(read.ok()) << read.error().chain_text();
  EXPECT_EQ(read->actions.size(), trace.actions.size());
  // This meter starts after the first one is destroyed at the closing brace. A peak within 1.25
  // times the bytes still live after the read means little beyond the returned rows was ever held.
  EXPECT_LT(static_cast<double>(meter.peak_bytes()),
            1.25 * static_cast<double>(meter.live_bytes()));
}

// The smallest body the reader accepts: every required member with empty collections; document()
// prepends the schema_version and kind header.
constexpr std::string_view minimal_body =
    R"("compiler_version":7,"app":"a","recording_digest":"r","vocab_digest":"v","actions":[],)"
    R"("coverage":{"events":0,"duplicates":0,"uninterpreted":{},"malformed":{},"opaque_mounts":{}},)"
    R"("visits":[],"tsv":"t")";

std::string document(std::string_view members) {
  return R"({"schema_version":3,"kind":"trace",)" + std::string(members) + "}";
}

TEST(TraceDocument, ReaderMessages) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // "" when the document reads
  };
  const std::string body(minimal_body);
  // Replaces the first occurrence of from in the minimal body and wraps the result as a document.
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string out = body;
    out.replace(out.find(from), from.size(), to);
    return document(out);
  };
  // The coverage array form takes 8 elements and the visit array form 6: fewer give an invalid
  // length and more give trailing characters. A null timeline is accepted, but a repeated timeline
  // key is not.
  const Case cases[] = {
      {"plain", document(body), ""},
      {"array top level", "[3,\"trace\"]", "invalid type: sequence, expected struct TraceArtifact"},
      {"app and tsv missing",
       document(R"("compiler_version":7,"recording_digest":"r","vocab_digest":"v","actions":[])"),
       "missing field `app`"},
      {"tsv missing",
       document(R"("compiler_version":7,"app":"a","recording_digest":"r","vocab_digest":"v",)"
                R"("actions":[])"),
       "missing field `tsv`"},
      {"app twice", document(body + R"(,"app":"b")"), "duplicate field `app`"},
      {"kind missing", R"({"schema_version":3,)" + std::string(body) + "}", "missing field `kind`"},
      {"fractional compiler version", replace("\"compiler_version\":7", "\"compiler_version\":7.0"),
       "invalid type: floating point `7.0`, expected u32"},
      {"compiler version too large",
       replace("\"compiler_version\":7", "\"compiler_version\":4294967296"),
       "invalid value: integer `4294967296`, expected u32"},
      {"compiler version 8", replace("\"compiler_version\":7", "\"compiler_version\":8"), ""},
      {"coverage null",
       replace(
           R"({"events":0,"duplicates":0,"uninterpreted":{},"malformed":{},"opaque_mounts":{}})",
           "null"),
       "invalid type: null, expected struct Coverage"},
      {"coverage short array",
       replace(
           R"({"events":0,"duplicates":0,"uninterpreted":{},"malformed":{},"opaque_mounts":{}})",
           "[3,0,{},{}]"),
       "invalid length 4, expected struct Coverage with 8 elements"},
      {"coverage long array",
       replace(
           R"({"events":0,"duplicates":0,"uninterpreted":{},"malformed":{},"opaque_mounts":{}})",
           "[3,0,{},{},{},{},0,false,1]"),
       "trailing characters"},
      {"coverage key twice", replace("\"duplicates\":0", "\"duplicates\":0,\"events\":1"),
       "duplicate field `events`"},
      {"coverage key missing", replace("\"duplicates\":0,", ""), "missing field `duplicates`"},
      {"count map not an object", replace("\"malformed\":{}", "\"malformed\":[]"),
       "invalid type: sequence, expected a map"},
      {"screenshot_only null",
       replace("\"opaque_mounts\":{}", "\"opaque_mounts\":{},\"screenshot_only\":null"),
       "invalid type: null, expected a boolean"},
      {"actions not an array", replace("\"actions\":[]", "\"actions\":{}"),
       "invalid type: map, expected a sequence"},
      {"action not an object", replace("\"actions\":[]", "\"actions\":[1]"),
       "invalid type: integer `1`, expected struct Action"},
      {"visit not a record", replace("\"visits\":[]", "\"visits\":[true]"),
       "invalid type: boolean `true`, expected struct Visit"},
      {"visit short array", replace("\"visits\":[]", R"("visits":[["e1","e4",0,250,0]])"),
       "invalid length 5, expected struct Visit with 6 elements"},
      {"visit long array", replace("\"visits\":[]", R"("visits":[["e1","e4",0,250,0,5,6]])"),
       "trailing characters"},
      {"visit bad ref", replace("\"visits\":[]", R"("visits":[["x1","e4",0,250,0,5]])"),
       "not a trace ref: x1"},
      {"visit negative start", replace("\"visits\":[]", R"("visits":[["e1","e4",0,250,-1,5]])"),
       "invalid value: integer `-1`, expected usize"},
      {"visit key twice",
       replace("\"visits\":[]",
               R"("visits":[{"first_ref":"e1","last_ref":"e4","start_ms":0,"end_ms":250,)"
               R"("start":0,"end":5,"start":1}])"),
       "duplicate field `start`"},
      {"visit key missing",
       replace("\"visits\":[]",
               R"("visits":[{"first_ref":"e1","last_ref":"e4","start_ms":0,"start":0,"end":5}])"),
       "missing field `end_ms`"},
      {"timeline null", replace("\"visits\":[]", "\"visits\":[],\"timeline\":null"), ""},
      {"timeline twice",
       replace("\"visits\":[]", "\"visits\":[],\"timeline\":null,\"timeline\":null"),
       "duplicate field `timeline`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<TraceArtifact> read = read_document(c.text);
    EXPECT_EQ(failure(read), c.want);
    if (!read.ok()) {
      EXPECT_TRUE(std::holds_alternative<JsonError>(read.error().cause()));
      EXPECT_THAT(read.error().message(), ::testing::HasSubstr(" at line 1 column "));
    }
  }
}

TEST(TraceDocument, ReaderDefaultsAndDropsWhatItDoesNotList) {
  // No coverage and no visits, a null timeline, the header last and an
  // unlisted key: read, then written back in the plain form.
  const std::string text =
      R"({"extra":[1,{"x":null}],"compiler_version":7,"app":"a","recording_digest":"r",)"
      R"("vocab_digest":"v","actions":[],"timeline":null,"tsv":"t","kind":"trace",)"
      R"("schema_version":3})";
  Result<TraceArtifact> read = read_document(text);
  ASSERT_TRUE(read.ok()) << read.error().chain_text();
  EXPECT_EQ(write_json(read.value()), document(minimal_body));

  // Count maps are rebuilt in byte order; a repeated label keeps its last count.
  const std::string counted = document(
      R"("compiler_version":7,"app":"a","recording_digest":"r","vocab_digest":"v","actions":[],)"
      R"("coverage":[3,0,{"iframe":1,"embed":1,"Canvas":4,"iframe":3,"canvas":1},{},{}],"tsv":"t")");
  Result<TraceArtifact> coverage = read_document(counted);
  ASSERT_TRUE(coverage.ok()) << coverage.error().chain_text();
  std::string written;
  json::Writer writer(written);
  writer.begin_object();
  serialize_coverage(coverage.value().coverage, writer);
  writer.end_object();
  // Byte order puts Canvas before canvas and embed before iframe, and the repeated iframe keeps
  // its later count of 3.
  EXPECT_EQ(written,
            R"({"coverage":{"events":3,"duplicates":0,"uninterpreted":{"Canvas":4,"canvas":1,)"
            R"("embed":1,"iframe":3},"malformed":{},"opaque_mounts":{}}})");
}

TEST(TraceDocument, VisitWrittenAndReadInBothForms) {
  // The fields are, in order, first and last ref, start and end times, then start and end.
  const Visit visit{TraceRef{1}, TraceRef{4}, 0, 250, 0, 5};
  std::string written;
  json::Writer writer(written);
  writer.begin_object();
  const Visit visits[] = {visit};
  serialize_visits(visits, writer);
  writer.end_object();
  EXPECT_EQ(written,
            R"({"visits":[{"first_ref":"e1","last_ref":"e4","start_ms":0.0,"end_ms":250.0,)"
            R"("start":0,"end":5}]})");

  // The six-element array lists the same fields in written order and reads to the same visit.
  const std::string from_array = document(
      R"("compiler_version":7,"app":"a","recording_digest":"r","vocab_digest":"v","actions":[],)"
      R"("visits":[["e1","e4",0,250,0,5]],"tsv":"t")");
  Result<TraceArtifact> read = read_document(from_array);
  ASSERT_TRUE(read.ok()) << read.error().chain_text();
  ASSERT_EQ(read.value().visits.size(), 1u);
  EXPECT_EQ(read.value().visits[0], visit);
}

}  // namespace
}  // namespace corvane::trace
