// The trace document: header, scalar members, actions, coverage, visits,
// the timeline when there is one, and the TSV, in that order.
#include <string>
#include <string_view>
#include <vector>

#include "core/artifact/artifact.h"
#include "core/trace/json_support.h"
#include "core/trace/render.h"
#include "core/trace/trace_json.h"
#include "core/trace/visits.h"

namespace corvane::trace {

using json::Member;
using json::ReadContext;
using json::Value;
using json::Writer;
using support::store;

namespace {

void write_count_map(Writer& out, std::string_view key, const CountMap& counts) {
  out.key(key);
  out.begin_object();
  for (const auto& [label, count] : counts) {
    out.key(label);
    out.u64(count);
  }
  out.end_object();
}

}  // namespace

void serialize_visits(std::span<const Visit> visits, Writer& out) {
  out.key("visits");
  out.begin_array();
  for (const Visit& visit : visits) {
    out.begin_object();
    out.key("first_ref");
    out.string(trace_ref_text(visit.first_ref));
    out.key("last_ref");
    out.string(trace_ref_text(visit.last_ref));
    out.key("start_ms");
    out.f64(visit.start_ms);
    out.key("end_ms");
    out.f64(visit.end_ms);
    out.key("start");
    out.u64(visit.start);
    out.key("end");
    out.u64(visit.end);
    out.end_object();
  }
  out.end_array();
}

void serialize_coverage(const Coverage& coverage, Writer& out) {
  out.key("coverage");
  out.begin_object();
  out.key("events");
  out.u64(coverage.events);
  out.key("duplicates");
  out.u64(coverage.duplicates);
  write_count_map(out, "uninterpreted", coverage.uninterpreted);
  write_count_map(out, "malformed", coverage.malformed);
  write_count_map(out, "opaque_mounts", coverage.opaque_mounts);
  if (!coverage.extensions.empty()) write_count_map(out, "extensions", coverage.extensions);
  if (coverage.unlocated_snapshots != 0) {
    out.key("unlocated_snapshots");
    out.u64(coverage.unlocated_snapshots);
  }
  if (coverage.screenshot_only) {
    out.key("screenshot_only");
    out.boolean(true);
  }
  out.end_object();
}

void serialize_trace_artifact(const TraceArtifact& trace, Writer& out) {
  out.begin_object();
  artifact::serialize_header(trace.header, out);
  out.key("compiler_version");
  out.u64(trace.compiler_version);
  out.key("app");
  out.string(trace.app);
  out.key("recording_digest");
  out.string(trace.recording_digest);
  out.key("vocab_digest");
  out.string(trace.vocab_digest);
  serialize_trace_actions(trace.actions, out);
  serialize_coverage(trace.coverage, out);
  serialize_visits(trace.visits, out);
  if (trace.timeline) serialize_timeline(*trace.timeline, out);
  out.key("tsv");
  out.string(trace.tsv);
  out.end_object();
}

Result<std::string> trace_artifact_digest(const TraceArtifact& trace) {
  // The same body and newline that publication writes, into a hash alone.
  return artifact::artifact_digest([&](Writer& out) -> Status {
    serialize_trace_artifact(trace, out);
    return Done{};
  });
}

Result<std::string> write_trace_artifact(const TraceArtifact& trace,
                                         std::optional<std::string_view> target) {
  return artifact::publish_artifact(target, [&](Writer& out) -> Status {
    serialize_trace_artifact(trace, out);
    return Done{};
  });
}

Status write_trace_artifact_only(const TraceArtifact& trace,
                                 std::optional<std::string_view> target) {
  return artifact::publish_artifact_unhashed(target, [&](Writer& out) -> Status {
    serialize_trace_artifact(trace, out);
    return Done{};
  });
}

// ---------------------------------------------------------------------------
// Reading

namespace {

constexpr Field<Visit> visit_fields[] = {
    {"first_ref", via<&Visit::first_ref, support::read_trace_ref>},
    {"last_ref", via<&Visit::last_ref, support::read_trace_ref>},
    {"start_ms", into<&Visit::start_ms>},
    {"end_ms", into<&Visit::end_ms>},
    {"start", via<&Visit::start, support::read_usize>},
    {"end", via<&Visit::end, support::read_usize>},
};
constexpr Record<Visit> visit_record{"Visit", visit_fields, support::record_options(true)};

Result<Visit> read_visit(const Value& v, const ReadContext& ctx) {
  return json::read_record(v, ctx, visit_record);
}

// A count map is rebuilt in label order; a repeated label takes its last count.
Result<CountMap> read_count_map(const Value& v, const ReadContext& ctx) {
  Result<std::span<const Member>> members = json::read_map(v, ctx);
  if (!members.ok()) return std::move(members.error());
  CountMap counts;
  for (const Member& m : members.value()) {
    Result<std::uint64_t> count = json::read_u64(m.value, ctx);
    if (!count.ok()) return std::move(count.error());
    counts.insert_or_assign(m.key.str(), count.value());
  }
  return counts;
}

constexpr Field<Coverage> coverage_fields[] = {
    {"events", into<&Coverage::events>},
    {"duplicates", into<&Coverage::duplicates>},
    {"uninterpreted", via<&Coverage::uninterpreted, read_count_map>},
    {"malformed", via<&Coverage::malformed, read_count_map>},
    {"opaque_mounts", via<&Coverage::opaque_mounts, read_count_map>},
    {"extensions", via<&Coverage::extensions, read_count_map>, Need::optional},
    {"unlocated_snapshots", into<&Coverage::unlocated_snapshots>, Need::optional},
    {"screenshot_only", into<&Coverage::screenshot_only>, Need::optional},
};
constexpr Record<Coverage> coverage_record{"Coverage", coverage_fields,
                                           support::record_options(true)};

Result<Coverage> read_coverage(const Value& v, const ReadContext& ctx) {
  return json::read_record(v, ctx, coverage_record);
}

// Keys the document does not list, the header's included, are skipped here
// and read by the header's own reader.
constexpr Field<TraceArtifact> trace_fields[] = {
    {"compiler_version", into<&TraceArtifact::compiler_version>},
    {"app", into<&TraceArtifact::app>},
    {"recording_digest", into<&TraceArtifact::recording_digest>},
    {"vocab_digest", into<&TraceArtifact::vocab_digest>},
    {"actions", via<&TraceArtifact::actions, support::read_list<Action, deserialize_action>>},
    {"coverage", via<&TraceArtifact::coverage, read_coverage>, Need::optional},
    {"visits", via<&TraceArtifact::visits, support::read_list<Visit, read_visit>>, Need::optional},
    {"timeline", via<&TraceArtifact::timeline, read_timeline>, Need::optional},
    {"tsv", into<&TraceArtifact::tsv>},
};
constexpr Record<TraceArtifact> trace_record{"TraceArtifact", trace_fields,
                                             support::record_options(false)};

}  // namespace

Result<TraceArtifact> deserialize_trace_artifact(const Value& v, const ReadContext& ctx) {
  TraceArtifact trace;
  if (Status s = json::read_record(v, ctx, trace_record, trace); !s.ok()) {
    return std::move(s.error());
  }
  Result<artifact::Header> header = artifact::deserialize_flattened_header(v, ctx);
  if (!header.ok()) return std::move(header.error());
  trace.header = header.value();
  return trace;
}

Result<TraceArtifact> read_trace_artifact(std::string_view text) {
  constexpr artifact::ArtifactKind kind = artifact::ArtifactKind::trace;
  if (Result<artifact::Header> header = artifact::check_artifact_header(text, kind); !header.ok()) {
    return std::move(header.error());
  }

  json::ReadOptions options;
  options.keep_duplicate_keys = true;
  options.record_offsets = true;
  Result<json::Value> document = json::parse(text, options);
  if (!document.ok()) return artifact::invalid_artifact_error(kind, std::move(document.error()));
  Result<TraceArtifact> read =
      deserialize_trace_artifact(document.value(), json::ReadContext::of_text(text));
  if (!read.ok()) return artifact::invalid_artifact_error(kind, std::move(read.error()));
  TraceArtifact& trace = read.value();

  if (trace.compiler_version != compiler_version) {
    return artifact::compiler_version_error(trace.compiler_version, compiler_version);
  }
  std::span<const Action> rows = trace.actions;
  for (std::size_t i = 0; i < trace.visits.size(); ++i) {
    const Visit& visit = trace.visits[i];
    // Times compare as numbers, so a NaN never matches.
    std::optional<Visit> expected = visit.start < visit.end && visit.end <= rows.size()
                                        ? visit_over(rows, visit.start, visit.end)
                                        : std::nullopt;
    const bool valid = expected && visit.first_ref == expected->first_ref &&
                       visit.last_ref == expected->last_ref &&
                       visit.start_ms == expected->start_ms && visit.end_ms == expected->end_ms;
    if (!valid) return artifact::invalid_visit_error(i);
  }
  if (render_trace_tsv(rows) != trace.tsv) return artifact::tsv_mismatch_error();
  return std::move(read.value());
}

Result<StoredTrace> load_trace_artifact(std::string_view path) {
  Result<std::string> bytes = artifact::read_path_or_stdin(path);
  if (!bytes.ok()) return std::move(bytes).error();
  Result<TraceArtifact> stored = read_trace_artifact(bytes.value());
  if (!stored.ok()) {
    return std::move(stored).error().with_context("loading trace " + std::string(path));
  }
  return StoredTrace{std::move(stored).value(), artifact::sha256_hex(bytes.value())};
}

}  // namespace corvane::trace
