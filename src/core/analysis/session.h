// The session of `run`: one entry per narrated visit, the session artifact
// that holds them beside the recording's source and the whole trace, and the
// analyses an earlier session artifact offers for reuse.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/analysis/model.h"
#include "core/analysis/narrate.h"
#include "core/json/json.h"
#include "core/recording/recording_artifact.h"
#include "core/result.h"
#include "core/trace/model.h"

namespace corvane::analysis {

// One narrated visit of a session.
struct SessionVisit {
  std::uint64_t visit = 0;
  AnalysisSource via = AnalysisSource::narrated;
  std::variant<PreparedRequest, AnalysisRecord> record;
};

struct SessionArtifact {
  recording::RecordingSource source;
  trace::TraceArtifact trace;
  std::vector<SessionVisit> visits;
};

// The whole session object, header first: "source", "trace" (the trace
// artifact object), "visits" [{"visit", "via", "request" or "analysis"}].
void serialize_session_artifact(const SessionArtifact& session, json::Writer& out);

// Publishes the session artifact (compact JSON and "\n") to `out`, or to
// standard output when absent.
Status write_session_artifact(const SessionArtifact& session, std::optional<std::string_view> out);

// Narrates each visit of `visits` in order with the same inputs, source and
// previous analyses. The first failure ends the loop, wrapped in "narrating
// visit {index}"; the entries gathered so far are dropped.
Result<std::vector<SessionVisit>> narrate_each_visit(const NarrationInputs& inputs,
                                                     std::span<const std::uint64_t> visits,
                                                     const AnswerSource& source,
                                                     std::span<const PreviousAnalysis> previous);

// The analyses held by a session artifact's visit entries, in file order
// (entries holding prepared requests give none). Fails with the header's
// ArtifactError, or "invalid session artifact" over the reading error with
// its line and column.
Result<std::vector<PreviousAnalysis>> read_previous_session(std::string_view text);

// read_previous_session of the session artifact stored at `path` ("-":
// standard input); its failures get the context "loading previous session
// {path}", reading failures come back unchanged.
Result<std::vector<PreviousAnalysis>> load_previous_session(std::string_view path);

// The stored summary and check of an analysis, read back as written.
Result<SessionSummary> read_session_summary(const json::Value& v, const json::ReadContext& ctx);
Result<Check> read_check(const json::Value& v, const json::ReadContext& ctx);

}  // namespace corvane::analysis
