// The session of `run`: reading an earlier session artifact back, the reuse
// and regating of its analyses, and the narration of each visit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/analysis/analysis.h"
#include "core/trace/trace.h"
#include "core/vocab/load.h"
#include "support/files.h"

namespace corvane::analysis {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The stored web analysis (as the analysis writer wrote it) inside a session
// artifact's visit list, after `edit` replaced one text of it.
std::string session_with(std::string analysis, std::string_view from = "",
                         std::string_view to = "") {
  // `EXPECT_NE` fails the test if the fixture no longer contains `from`; without it, a case whose
  // edit silently did nothing could still pass. Only the first occurrence is replaced.
  if (!from.empty()) {
    const std::size_t at = analysis.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) analysis.replace(at, from.size(), to);
  }
  while (!analysis.empty() && analysis.back() == '\n') analysis.pop_back();
  // Visit 0 holds only a prepared request and visit 1 holds the analysis, so a good read yields
  // exactly one previous analysis.
  return "{\"schema_version\":1,\"kind\":\"session\",\"source\":{\"provider\":\"file\"},"
         "\"visits\":[{\"visit\":0,\"via\":\"narrated\",\"request\":{}},{\"visit\":1,"
         "\"via\":\"narrated\",\"analysis\":" +
         analysis + "}]}";
}

const std::string& stored_analysis() {
  // Read once and reused by every test; the string lives for the rest of the run.
  static const std::string text = test_support::read_fixture("analysis/web.analysis.json");
  return text;
}

TEST(ReadPreviousSession, ReadsBackWhatTheWriterWrote) {
  Result<std::vector<PreviousAnalysis>> previous =
      read_previous_session(session_with(stored_analysis()));
  ASSERT_TRUE(previous.ok()) << previous.error().chain_text();
  ASSERT_EQ(previous->size(), 1u);  // the prepared request's entry gives none
  const PreviousAnalysis& analysis = previous->front();
  EXPECT_EQ(analysis.gate_version, 1u);
  EXPECT_FALSE(analysis.model.has_value());
  ASSERT_TRUE(analysis.answer.has_value());

  // Written again, summary and check are the stored bytes.
  std::string written;
  {
    json::Writer out(written);
    out.begin_object();
    out.key("summary");
    serialize_session_summary(analysis.summary, out);
    out.key("check");
    serialize_check(analysis.check, out);
    out.end_object();
  }
  // The fixture must have the summary, then the check, then ",\"gate_version\"". The slice between
  // the first two markers is what the writer produced for those two fields.
  const std::size_t summary = stored_analysis().find("\"summary\":");
  const std::size_t gate = stored_analysis().find(",\"gate_version\"");
  EXPECT_EQ(written, "{" + stored_analysis().substr(summary, gate - summary) + "}");
}

// These are accepted as they stand: a missing or null model, an unknown key in place of "answer",
// a step without a surface, extra keys holding nested values, friction in array form, and a
// confidence of 7.
TEST(ReadPreviousSession, AcceptsWhatOlderAndNewerWritersLeaveOrAdd) {
  struct Case {
    std::string_view name;
    std::string_view from;
    std::string to;
  };
  const Case cases[] = {
      {"no gate version", ",\"gate_version\":1", ""},
      {"model null", ",\"gate_version\":1", ",\"model\":null,\"gate_version\":1"},
      {"model given", ",\"gate_version\":1",
       ",\"model\":{\"model\":\"m\",\"attempts\":2,\"tokens_in\":3,\"tokens_out\":4,\"cost_usd\":1}"
       ","
       "\"gate_version\":1"},
      {"no answer", ",\"answer\":", ",\"later\":"},
      {"step without surface", ",\"surface\":\"product\",\"changes\":[]", ",\"changes\":[]"},
      {"added keys", "\"who\":", "\"mood\":[1,{\"x\":null}],\"who\":"},
      {"friction as an array",
       "{\"refs\":[\"e6\"],\"kind\":\"confusion_loop\",\"what\":\"Went back to product 42 2.7 s "
       "after opening the cart\",\"why\":\"Hypothesis: the cart did not show the item\","
       "\"severity\":\"degrading\"}",
       "[[\"e6\"],\"confusion_loop\",\"w\",null,{\"degrading\":null}]"},
      {"confidence above 1", "\"confidence\":0.6", "\"confidence\":7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<PreviousAnalysis>> previous =
        read_previous_session(session_with(stored_analysis(), c.from, c.to));
    ASSERT_TRUE(previous.ok()) << previous.error().chain_text();
    ASSERT_EQ(previous->size(), 1u);
  }
  // Here gate_version is replaced by a model object and not written at all, yet it reads back as
  // 1, so an absent gate version counts as version 1.
  Result<std::vector<PreviousAnalysis>> model =
      read_previous_session(session_with(stored_analysis(), ",\"gate_version\":1",
                                         ",\"model\":{\"model\":\"m\",\"attempts\":2,\"tokens_in\":"
                                         "3,\"tokens_out\":4,\"cost_usd\":1}"));
  ASSERT_TRUE(model.ok());
  EXPECT_EQ(model->front().model, (ModelUsage{"m", 2, 3, 4, 1.0}));
  EXPECT_EQ(model->front().gate_version, 1u);
}

// A single bad value anywhere fails the whole read. The error always starts with "invalid Session
// artifact: ", carries a line-1 position and wraps an ArtifactError. Counts must be non-negative
// integers, feature and obstacle must be present even when null, refs need the "e" prefix, and
// duplicate keys, unknown flags and null floats are refused.
TEST(ReadPreviousSession, RefusesTheWholeFileOnAnyBadValue) {
  struct Case {
    std::string_view name;
    std::string_view from;
    std::string to;
    std::string error;  // after "invalid Session artifact: "
  };
  const Case cases[] = {
      {"count as float", "\"actions\":3", "\"actions\":3.0",
       "invalid type: floating point `3.0`, expected usize"},
      {"negative count", "\"changes\":0}", "\"changes\":-1}",
       "invalid value: integer `-1`, expected usize"},
      {"step without feature", "\"feature\":null,\"outcome\":\"no_effect\"",
       "\"outcome\":\"no_effect\"", "missing field `feature`"},
      {"task without obstacle", "\"obstacle\":null,", "", "missing field `obstacle`"},
      {"ref without e", "{\"ref\":\"e5\"", "{\"ref\":\"5\"", "not a trace ref: 5"},
      {"task as an array", "\"tasks\":[{\"goal\"", "\"tasks\":[[\"goal\"],{\"goal\"",
       "invalid type: sequence, expected struct ValidatedTask"},
      {"duplicate step key", "\"action\":\"Clicked the product image\"",
       "\"action\":\"a\",\"action\":\"b\"", "duplicate field `action`"},
      {"model without cost", ",\"gate_version\":1",
       ",\"model\":{\"model\":\"m\",\"attempts\":2,\"tokens_in\":3,\"tokens_out\":4}",
       "missing field `cost_usd`"},
      {"unknown flag", "\"flags\":[\"thrash\"]", "\"flags\":[\"sad\"]", "unknown variant `sad`"},
      {"float null", "\"bad_ref_ratio\":0.1111111111111111", "\"bad_ref_ratio\":null",
       "invalid type: null, expected f64"},
      {"no request digest", "\"request_digest\":", "\"digest\":", "missing field `request_digest`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<PreviousAnalysis>> previous =
        read_previous_session(session_with(stored_analysis(), c.from, c.to));
    ASSERT_FALSE(previous.ok());
    EXPECT_THAT(previous.error().chain_text(), StartsWith("invalid Session artifact: " + c.error));
    EXPECT_THAT(previous.error().chain_text(), HasSubstr(" at line 1 column "));
    EXPECT_NE(previous.error().find<ArtifactError>(), nullptr);
  }
}

// The kind and schema version are checked first, with their own messages. Missing "visits" and
// trailing text after the object are reported with a position. A trailing newline is accepted, and
// visits with a null or absent analysis add no entries.
TEST(ReadPreviousSession, ChecksTheHeaderAndTheTopLevel) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"schema_version\":1,\"kind\":\"trace\",\"visits\":[]}",
       "expected a Session artifact, got Trace"},
      {"{\"schema_version\":2,\"kind\":\"session\",\"visits\":[]}",
       "unsupported Session schema version 2 (this build reads 1)"},
      {"{\"schema_version\":1,\"kind\":\"session\"}",
       "invalid Session artifact: missing field `visits` at line 1 column 37"},
      {"{\"schema_version\":1,\"kind\":\"session\",\"visits\":[]} x",
       "invalid Session artifact: trailing characters at line 1 column 51"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    Result<std::vector<PreviousAnalysis>> previous = read_previous_session(text);
    ASSERT_FALSE(previous.ok());
    EXPECT_EQ(previous.error().chain_text(), error);
  }
  Result<std::vector<PreviousAnalysis>> empty = read_previous_session(
      "{\"schema_version\":1,\"kind\":\"session\",\"visits\":[{\"analysis\":null},{}]}\n");
  ASSERT_TRUE(empty.ok()) << empty.error().chain_text();
  EXPECT_TRUE(empty->empty());
}

// Nesting a million levels deep, whether at the top, under visits, under an analysis, in a known
// text field or under an unknown key, must produce an ArtifactError with the usual prefix rather
// than a result.
TEST(ReadPreviousSession, EndsCleanlyOnInputAMillionLevelsDeep) {
  constexpr std::size_t million = 1'000'000;
  const std::string arrays = std::string(million, '[') + std::string(million, ']');
  const std::string header = "{\"schema_version\":1,\"kind\":\"session\",";
  const std::pair<std::string_view, std::string> cases[] = {
      {"the document", arrays},
      {"the visits", header + "\"visits\":" + arrays + "}"},
      {"an analysis", header + "\"visits\":[{\"analysis\":" + arrays + "}]}"},
      {"a summary text",
       session_with(stored_analysis(), "\"who\":\"", "\"who\":" + arrays + ",\"x\":\"")},
      {"a key the reader does not know",
       session_with(stored_analysis(), "\"who\":", "\"mood\":" + arrays + ",\"who\":")},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    Result<std::vector<PreviousAnalysis>> previous = read_previous_session(text);
    ASSERT_FALSE(previous.ok());
    EXPECT_NE(previous.error().find<ArtifactError>(), nullptr);
    EXPECT_THAT(previous.error().chain_text(), StartsWith("invalid Session artifact"));
  }
}

// --- reuse inside narrate

class Reuse : public ::testing::Test {
 protected:
  // Loads the fixture vocabulary and trace, using a trace digest of 64 'a's. It prepares the
  // whole-trace request to learn its digest and stamps that digest onto the stored analysis, so
  // that `base` matches the current request; without this step no reuse case would match.
  void SetUp() override {
    Result<vocab::LoadedVocabulary> vocabulary =
        vocab::load_vocabulary(test_support::fixture_path("compile/shop.yaml"));
    ASSERT_TRUE(vocabulary.ok()) << vocabulary.error().chain_text();
    const std::string text = test_support::read_fixture("compile/web.trace.json");
    Result<trace::TraceArtifact> trace = trace::read_trace_artifact(text);
    ASSERT_TRUE(trace.ok()) << trace.error().chain_text();
    Result<NarrationInputs> loaded = load_narration_inputs(
        std::move(vocabulary).value(), std::move(trace).value(), std::string(64, 'a'), {});
    ASSERT_TRUE(loaded.ok()) << loaded.error().chain_text();
    inputs = std::make_unique<NarrationInputs>(std::move(loaded).value());
    Result<NarrationRequest> request = prepare_narration(*inputs, std::nullopt);
    ASSERT_TRUE(request.ok());
    digest = request->request.provenance.request_digest;
    Result<std::vector<PreviousAnalysis>> stored =
        read_previous_session(session_with(stored_analysis()));
    ASSERT_TRUE(stored.ok());
    base = stored->front();
    base.request_digest = digest;
  }

  std::unique_ptr<NarrationInputs> inputs;
  std::string digest;
  PreviousAnalysis base;
};

// The unusable entry is the first with the current digest, and it alone is consulted. It has no
// answer to regate and an old gate version, so narration falls back to preparing the request even
// though `base` follows it.
TEST_F(Reuse, OnlyTheFirstAnalysisOfTheRequestCounts) {
  PreviousAnalysis unusable = base;  // another gate version and no answer
  unusable.gate_version = 0;
  unusable.answer.reset();
  const std::vector<PreviousAnalysis> previous = {unusable, base};
  Result<NarrationResult> result = narrate(*inputs, std::nullopt, PrepareOnly{}, previous);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->source, AnalysisSource::narrated);
  EXPECT_TRUE(std::holds_alternative<PreparedRequest>(result->record));
}

// `other` has a different digest and is skipped. `copied` matches at the current gate version, so
// it is reused without reading the response, and "not json" causes no failure. The new provenance
// replaces the old, while the stored summary, model and missing answer are kept.
TEST_F(Reuse, CopiesWithTheNewProvenanceAndRegatesWithTheOldUsage) {
  PreviousAnalysis copied = base;
  copied.answer.reset();
  copied.model = ModelUsage{"m", 1, 2, 3, 0.5};
  copied.summary.who = "as stored";
  PreviousAnalysis other = base;
  other.request_digest = std::string(64, '0');
  Result<NarrationResult> reused =
      narrate(*inputs, std::nullopt, GivenResponse{"not json"}, std::vector{other, copied});
  ASSERT_TRUE(reused.ok()) << reused.error().chain_text();
  EXPECT_EQ(reused->source, AnalysisSource::reused);
  const AnalysisRecord& record = std::get<AnalysisRecord>(reused->record);
  EXPECT_EQ(record.provenance.request_digest, digest);
  EXPECT_EQ(record.provenance.trace_digest, std::string(64, 'a'));
  EXPECT_EQ(record.summary.who, "as stored");
  EXPECT_EQ(record.model, copied.model);
  EXPECT_FALSE(record.answer.has_value());

  // An older gate version with a stored answer is regated. The gate runs again on that answer,
  // which gives a new summary and the current gate_version, while the old model usage and answer
  // are carried over.
  PreviousAnalysis older = base;
  older.gate_version = 0;
  older.summary.who = "as stored";
  older.model = ModelUsage{"m", 2, 5, 6, 0.25};
  Result<NarrationResult> regated =
      narrate(*inputs, std::nullopt, PrepareOnly{}, std::vector{older});
  ASSERT_TRUE(regated.ok()) << regated.error().chain_text();
  EXPECT_EQ(regated->source, AnalysisSource::regated);
  const AnalysisRecord& gated = std::get<AnalysisRecord>(regated->record);
  EXPECT_NE(gated.summary.who, "as stored");  // the gate's summary of the answer
  EXPECT_EQ(gated.model, older.model);
  EXPECT_EQ(gated.answer, older.answer);
  EXPECT_EQ(gated.gate_version, gate_version);
}

TEST_F(Reuse, NarrateEachVisitNamesTheVisitThatFailed) {
  // The fixture trace has one visit. Visit 5 is the first failure, and its error is wrapped with
  // "narrating visit 5: ".
  const std::vector<std::uint64_t> visits = {0, 5, 6};
  Result<std::vector<SessionVisit>> entries =
      narrate_each_visit(*inputs, visits, PrepareOnly{}, {});
  ASSERT_FALSE(entries.ok());
  EXPECT_EQ(entries.error().chain_text(),
            "narrating visit 5: the trace has 1 visits; --visit 5 is out of range");
  // A span holding only visit 0 succeeds and gives one entry for that visit.
  Result<std::vector<SessionVisit>> one =
      narrate_each_visit(*inputs, {visits.data(), 1}, PrepareOnly{}, {});
  ASSERT_TRUE(one.ok());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ(one->front().visit, 0u);
}

}  // namespace
}  // namespace corvane::analysis
