// The written form of the analysis records: the analysis_request and
// analysis objects (header first, compact, keys in their fixed order) and
// their publication as artifacts.
#pragma once

#include <optional>
#include <string_view>

#include "core/analysis/model.h"
#include "core/json/json.h"
#include "core/result.h"

namespace corvane::analysis {

// The provenance keys, into the object being written: "app",
// "trace_digest", "vocab_digest", "prompt", "request_digest", and "visit"
// only when a visit was selected.
void serialize_analysis_provenance(const AnalysisProvenance& provenance, json::Writer& out);

// The whole analysis_request object, header included (no newline).
void serialize_analysis_request(const PreparedRequest& request, json::Writer& out);

// The "summary" object and the "check" object of an analysis.
void serialize_session_summary(const SessionSummary& summary, json::Writer& out);
void serialize_check(const Check& check, json::Writer& out);
// The "model" object of an analysis.
void serialize_model_usage(const ModelUsage& usage, json::Writer& out);

// The whole analysis object, header included (no newline). "model" and
// "answer" are left out when absent; absent optional texts inside the
// summary are written as null.
void serialize_analysis(const AnalysisRecord& record, json::Writer& out);

// Publish the record as an artifact (compact JSON and "\n") to `out`, or to
// standard output when absent. Fail with the publication's error.
Status write_analysis_request(const PreparedRequest& request, std::optional<std::string_view> out);
Status write_analysis_artifact(const AnalysisRecord& record, std::optional<std::string_view> out);

}  // namespace corvane::analysis
