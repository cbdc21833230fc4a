/*
 * Checks split_visits and read_trace_artifact. split_visits cuts trace rows into visits where the
 * time gap between non-idle rows reaches thresholds.visit_gap_ms. read_trace_artifact rejects an
 * artifact whose versions, visits or TSV disagree with its actions. Failure cases are the golden
 * fixture's text with one spot replaced. Each asserts both the ArtifactError kind and the start of
 * the error chain.
 */
#include <fstream>
#include <limits>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/trace/trace.h"
#include "golden_trace.h"

namespace corvane::trace {
namespace {

using golden::row;

Action click_at(std::uint32_t ref, double t_ms) {
  Press press;
  press.target.target = "T";
  return row(ref, t_ms, ClickDetail{press});
}

// An idle row. Runs of these alone form no visit.
Action idle_at(std::uint32_t ref, double t_ms) { return row(ref, t_ms, IdleDetail{1}); }

TEST(SplitVisits, CutsAtTheGapAndCoversEveryRow) {
  struct Case {
    std::string name;
    std::vector<Action> rows;
    std::vector<Visit> want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A Visit holds its first and last non-idle refs, their times, and the half-open row range
  // start..end. Idle rows count in the range but not in the refs: the leading idle row at index 0
  // belongs to the first visit, whose first_ref is still 2. A gap of 60000 stays within one visit,
  // while gaps of 1940000 and exactly 1800000 each start a new one.
  const Case cases[] = {
      {"no rows", {}, {}},
      {"only idle rows", {idle_at(1, 0), idle_at(2, 5)}, {}},
      {"one row", {click_at(1, 7)}, {Visit{TraceRef{1}, TraceRef{1}, 7, 7, 0, 1}}},
      {"gap below the limit keeps one visit; at the limit starts a new one",
       {click_at(1, 0), click_at(2, 60000), click_at(3, 2000000), click_at(4, 3800000)},
       {Visit{TraceRef{1}, TraceRef{2}, 0, 60000, 0, 2},
        Visit{TraceRef{3}, TraceRef{3}, 2000000, 2000000, 2, 3},
        Visit{TraceRef{4}, TraceRef{4}, 3800000, 3800000, 3, 4}}},
      {"idle rows join the visit before them, leading ones the first",
       {idle_at(1, 0), click_at(2, 10), idle_at(3, 11), click_at(4, 1900000), idle_at(5, 1900001)},
       {Visit{TraceRef{2}, TraceRef{2}, 10, 10, 0, 3},
        Visit{TraceRef{4}, TraceRef{4}, 1900000, 1900000, 3, 5}}},
      {"a time that is not a number starts a new visit",
       {click_at(1, 0), click_at(2, nan), click_at(3, 5)},
       {Visit{TraceRef{1}, TraceRef{1}, 0, 0, 0, 1},
        Visit{TraceRef{2}, TraceRef{2}, nan, nan, 1, 2},
        Visit{TraceRef{3}, TraceRef{3}, 5, 5, 2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Visit> got = split_visits(c.rows, vocab::Thresholds{});
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].first_ref, c.want[i].first_ref);
      EXPECT_EQ(got[i].last_ref, c.want[i].last_ref);
      // NaN never equals itself, so NaN times are compared by isnan, and end_ms is compared only
      // when a number is wanted.
      EXPECT_EQ(std::isnan(got[i].start_ms), std::isnan(c.want[i].start_ms));
      if (!std::isnan(c.want[i].start_ms)) {
        EXPECT_EQ(got[i].start_ms, c.want[i].start_ms);
      }
      if (!std::isnan(c.want[i].end_ms)) {
        EXPECT_EQ(got[i].end_ms, c.want[i].end_ms);
      }
      EXPECT_EQ(got[i].start, c.want[i].start);
      EXPECT_EQ(got[i].end, c.want[i].end);
    }
  }

  // With a 10ms limit, 0 to 9.5 stays together, while the exact 10ms gap from 9.5 to 19.5 cuts,
  // giving two visits.
  vocab::Thresholds short_gap;
  short_gap.visit_gap_ms = 10;
  const std::vector<Action> rows = {click_at(1, 0), click_at(2, 9.5), click_at(3, 19.5)};
  EXPECT_EQ(split_visits(rows, short_gap).size(), 2u);
}

std::string golden_text() {
  // Read as binary so the text keeps the file's bytes and the replacements below find their exact
  // patterns.
  std::ifstream in(golden::fixture_path("golden_trace.json"), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces only the first match. A missing pattern fails the test and leaves the text unchanged.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

const ArtifactError* artifact_error(const Error& error) { return error.find<ArtifactError>(); }

TEST(ReadTraceArtifact, ChecksVersionVisitsAndTsvInOrder) {
  using Kind = ArtifactError::Kind;
  struct Case {
    std::string name;
    std::string text;
    Kind kind;
    std::string chain;
  };
  const std::string text = golden_text();
  // The fixture's two visits. Rows 0 to 9 fall under e1..e9, with the idle e10 at index 9 inside
  // the range; row 10 stands alone under e11.
  const std::string first_visit =
      R"({"first_ref":"e1","last_ref":"e9","start_ms":0.0,"end_ms":2750.0,"start":0,"end":10})";
  const std::string second_visit =
      R"({"first_ref":"e11","last_ref":"e11","start_ms":2000000.0,"end_ms":2000000.0,"start":10,"end":11})";
  auto with_visits = [&](std::string_view visits) {
    return replaced(text, first_visit + "," + second_visit, visits);
  };
  // A visit must match its rows' times and its last non-idle ref, and must cover a non-empty range
  // within the rows. Visits are checked before the TSV, so the case with both faults reports the
  // visit. Of several bad visits, the first is named. The TSV is compared whole, so one changed or
  // missing byte fails.
  const Case cases[] = {
      {"compiler version 6", replaced(text, "\"compiler_version\":7", "\"compiler_version\":6"),
       Kind::compiler_version, "trace was compiled by compiler version 6; this build is version 7"},
      {"tsv edited by one byte", replaced(text, "window hidden", "window hiddeN"),
       Kind::tsv_mismatch, "trace TSV does not match its actions"},
      {"tsv without its last byte", replaced(text, "dead,thrash\"}", "dead,thras\"}"),
       Kind::tsv_mismatch, "trace TSV does not match its actions"},
      {"first row time changed",
       replaced(text, "{\"ref\":\"e1\",\"t_ms\":0.0", "{\"ref\":\"e1\",\"t_ms\":0.5"),
       Kind::invalid_visit, "trace visit 0 has invalid bounds or refs"},
      {"start equals end",
       with_visits(
           R"({"first_ref":"e1","last_ref":"e1","start_ms":0.0,"end_ms":0.0,"start":0,"end":0})"),
       Kind::invalid_visit, "trace visit 0 has invalid bounds or refs"},
      {"end past the rows",
       with_visits(first_visit + R"(,{"first_ref":"e11","last_ref":"e11","start_ms":2000000.0,)"
                                 R"("end_ms":2000000.0,"start":10,"end":12})"),
       Kind::invalid_visit, "trace visit 1 has invalid bounds or refs"},
      {"only idle rows",
       with_visits(
           R"({"first_ref":"e10","last_ref":"e10","start_ms":2751.0,"end_ms":2751.0,"start":9,"end":10})"),
       Kind::invalid_visit, "trace visit 0 has invalid bounds or refs"},
      {"last ref wrong",
       with_visits(
           R"({"first_ref":"e1","last_ref":"e10","start_ms":0.0,"end_ms":2750.0,"start":0,"end":10})"),
       Kind::invalid_visit, "trace visit 0 has invalid bounds or refs"},
      {"two bad visits name the first",
       with_visits(
           first_visit +
           R"(,{"first_ref":"e1","last_ref":"e1","start_ms":0.0,"end_ms":0.0,"start":3,"end":2},)"
           R"({"first_ref":"e1","last_ref":"e1","start_ms":0.0,"end_ms":0.0,"start":0,"end":0})"),
       Kind::invalid_visit, "trace visit 1 has invalid bounds or refs"},
      {"bad visit found before the tsv",
       replaced(replaced(text, "window hidden", "window hiddeN"), "\"end\":11}", "\"end\":12}"),
       Kind::invalid_visit, "trace visit 1 has invalid bounds or refs"},
      {"array artifact", "[3,\"trace\"]", Kind::json,
       "invalid Trace artifact: invalid type: sequence, expected struct TraceArtifact"},
      {"recording artifact", R"({"schema_version":1,"kind":"recording"})", Kind::wrong_kind,
       "expected a Trace artifact, got Recording"},
      {"schema version 2", replaced(text, "\"schema_version\":3", "\"schema_version\":2"),
       Kind::schema_version, "unsupported Trace schema version 2 (this build reads 3)"},
      {"body error", replaced(text, "\"kind\":\"idle\"", "\"kind\":\"Idle\""), Kind::json,
       "invalid Trace artifact: unknown variant `Idle`, expected one of"},
      {"trailing text", text + "x", Kind::json, "invalid Trace artifact: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<TraceArtifact> read = read_trace_artifact(c.text);
    ASSERT_FALSE(read.ok());
    ASSERT_NE(artifact_error(read.error()), nullptr);
    EXPECT_EQ(artifact_error(read.error())->kind, c.kind);
    EXPECT_THAT(read.error().chain_text(), ::testing::StartsWith(c.chain));
  }
}

// Prepending an idle row and renumbering refs from 1 keeps refs in row order. The re-split visit
// then starts at index 0 but its first ref is 2, the first non-idle row. The artifact, written
// with a trailing newline after the JSON, reads back equal.
TEST(ReadTraceArtifact, AcceptsIdleRowsAtTheEdgesOfAVisit) {
  TraceArtifact trace = golden::golden_trace();
  trace.actions.insert(trace.actions.begin(), idle_at(0, 0));
  for (std::size_t i = 0; i < trace.actions.size(); ++i) {
    trace.actions[i].ref = TraceRef{static_cast<std::uint32_t>(i + 1)};
  }
  trace.visits = split_visits(trace.actions, vocab::Thresholds{});
  ASSERT_EQ(trace.visits.front().start, 0u);
  ASSERT_EQ(trace.visits.front().first_ref, TraceRef{2});
  trace.tsv = render_trace_tsv(trace.actions);
  Result<TraceArtifact> read = read_trace_artifact(golden::write_json(trace) + "\n");
  ASSERT_TRUE(read.ok()) << read.error().chain_text();
  EXPECT_EQ(read.value(), trace);

  // A trace without visits passes the visit check.
  trace.visits.clear();
  EXPECT_TRUE(read_trace_artifact(golden::write_json(trace)).ok());
}

}  // namespace
}  // namespace corvane::trace
