/*
 * Writes the session artifact as one JSON object: the session header, the recording source, the
 * trace, then a "visits" array with one object per visit holding either its prepared request or
 * its finished analysis. narrate_each_visit produces those visit entries by calling narrate once
 * per requested index, in the order given, and passes the same previous analyses to every call.
 */
#include "core/analysis/session.h"

#include <string>
#include <utility>

#include "core/analysis/records.h"
#include "core/artifact/artifact.h"
#include "core/trace/trace.h"

namespace corvane::analysis {

void serialize_session_artifact(const SessionArtifact& session, json::Writer& out) {
  out.begin_object();
  artifact::serialize_header(artifact::header_of(artifact::ArtifactKind::session), out);
  out.key("source");
  recording::serialize_recording_source(session.source, out);
  out.key("trace");
  trace::serialize_trace_artifact(session.trace, out);
  out.key("visits");
  out.begin_array();
  for (const SessionVisit& entry : session.visits) {
    out.begin_object();
    out.key("visit");
    out.u64(entry.visit);
    out.key("via");
    out.string(analysis_source_names[static_cast<std::size_t>(entry.via)]);
    // The entry's variant decides the key: a PreparedRequest goes under "request" and anything
    // else under "analysis". read_previous_session only reads "analysis", so request-only visits
    // give nothing back when the artifact is loaded again.
    if (const auto* request = std::get_if<PreparedRequest>(&entry.record)) {
      out.key("request");
      serialize_analysis_request(*request, out);
    } else {
      out.key("analysis");
      serialize_analysis(std::get<AnalysisRecord>(entry.record), out);
    }
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

// The callback always returns Done, so any failure comes from artifact::publish_artifact_unhashed
// itself.
Status write_session_artifact(const SessionArtifact& session, std::optional<std::string_view> out) {
  return artifact::publish_artifact_unhashed(out, [&session](json::Writer& writer) -> Status {
    serialize_session_artifact(session, writer);
    return Done{};
  });
}

// Entries keep the order of `visits`, and each entry records the source that narrate reports. The
// first visit that fails stops the loop, so no partial list is returned.
Result<std::vector<SessionVisit>> narrate_each_visit(const NarrationInputs& inputs,
                                                     std::span<const std::uint64_t> visits,
                                                     const AnswerSource& source,
                                                     std::span<const PreviousAnalysis> previous) {
  std::vector<SessionVisit> entries;
  entries.reserve(visits.size());
  for (std::uint64_t index : visits) {
    Result<NarrationResult> result = narrate(inputs, index, source, previous);
    if (!result.ok()) {
      // The visit index is added to the error so that a failure in a multi-visit run names the
      // visit.
      return std::move(result).error().with_context("narrating visit " + std::to_string(index));
    }
    entries.push_back(SessionVisit{index, result->source, std::move(result->record)});
  }
  return entries;
}

}  // namespace corvane::analysis
