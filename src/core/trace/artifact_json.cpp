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

using json::FieldSpec;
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

Result<Visit> read_visit(const Value& v, const ReadContext& ctx) {
  static constexpr FieldSpec fields[] = {{"first_ref", true}, {"last_ref", true},
                                         {"start_ms", true},  {"end_ms", true},
                                         {"start", true},     {"end", true}};
  Visit visit;
  Status s = json::read_record(v, ctx, "Visit", fields, [&](std::size_t i, const Value& f) {
    switch (i) {
      case 0:
        return store(support::read_trace_ref(f, ctx), visit.first_ref);
      case 1:
        return store(support::read_trace_ref(f, ctx), visit.last_ref);
      case 2:
        return store(json::read_f64(f, ctx), visit.start_ms);
      case 3:
        return store(json::read_f64(f, ctx), visit.end_ms);
      case 4:
        return store(support::read_usize(f, ctx), visit.start);
      default:
        return store(support::read_usize(f, ctx), visit.end);
    }
  });
  if (!s.ok()) return std::move(s.error());
  return visit;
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

Result<Coverage> read_coverage(const Value& v, const ReadContext& ctx) {
  static constexpr FieldSpec fields[] = {{"events", true},
                                         {"duplicates", true},
                                         {"uninterpreted", true},
                                         {"malformed", true},
                                         {"opaque_mounts", true},
                                         {"extensions", false},
                                         {"unlocated_snapshots", false},
                                         {"screenshot_only", false}};
  Coverage coverage;
  Status s = json::read_record(v, ctx, "Coverage", fields, [&](std::size_t i, const Value& f) {
    switch (i) {
      case 0:
        return store(json::read_u64(f, ctx), coverage.events);
      case 1:
        return store(json::read_u64(f, ctx), coverage.duplicates);
      case 2:
        return store(read_count_map(f, ctx), coverage.uninterpreted);
      case 3:
        return store(read_count_map(f, ctx), coverage.malformed);
      case 4:
        return store(read_count_map(f, ctx), coverage.opaque_mounts);
      case 5:
        return store(read_count_map(f, ctx), coverage.extensions);
      case 6:
        return store(json::read_u64(f, ctx), coverage.unlocated_snapshots);
      default:
        return store(json::read_bool(f, ctx), coverage.screenshot_only);
    }
  });
  if (!s.ok()) return std::move(s.error());
  return coverage;
}

}  // namespace

Result<TraceArtifact> deserialize_trace_artifact(const Value& v, const ReadContext& ctx) {
  if (!v.is_object()) return json::invalid_type(v, "struct TraceArtifact", ctx);
  static constexpr std::string_view keys[] = {"compiler_version", "app",      "recording_digest",
                                              "vocab_digest",     "actions",  "coverage",
                                              "visits",           "timeline", "tsv"};
  support::SeenKeys seen(keys);
  TraceArtifact trace;
  for (const Member& m : v.members()) {
    std::size_t index = seen.index_of(m.key);
    // Keys the document does not list, the header's included, are set aside.
    if (index == support::SeenKeys::npos) continue;
    if (Status s = seen.mark(index, m.value, ctx); !s.ok()) return std::move(s.error());
    const Value& f = m.value;
    Status s = Done{};
    switch (index) {
      case 0:
        s = store(json::read_u32(f, ctx), trace.compiler_version);
        break;
      case 1:
        s = store(json::read_string(f, ctx), trace.app);
        break;
      case 2:
        s = store(json::read_string(f, ctx), trace.recording_digest);
        break;
      case 3:
        s = store(json::read_string(f, ctx), trace.vocab_digest);
        break;
      case 4:
        s = support::read_list_into(f, ctx, trace.actions, deserialize_action);
        break;
      case 5:
        s = store(read_coverage(f, ctx), trace.coverage);
        break;
      case 6:
        s = support::read_list_into(f, ctx, trace.visits, read_visit);
        break;
      case 7:
        if (f.is_null()) {
          trace.timeline.reset();
        } else if (Result<Timeline> timeline = read_timeline(f, ctx); timeline.ok()) {
          trace.timeline = std::move(timeline.value());
        } else {
          s = std::move(timeline.error());
        }
        break;
      default:
        s = store(json::read_string(f, ctx), trace.tsv);
        break;
    }
    if (!s.ok()) return std::move(s.error());
  }
  if (Status s = seen.require({0, 1, 2, 3, 4, 8}, v, ctx); !s.ok()) return std::move(s.error());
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
    bool valid = visit.start < visit.end && visit.end <= rows.size();
    if (valid) {
      std::optional<VisitEdges> edges = non_idle_edges(rows, visit.start, visit.end);
      // Times compare as numbers, so a NaN never matches.
      valid = edges && visit.first_ref == rows[edges->first].ref &&
              visit.last_ref == rows[edges->last].ref &&
              visit.start_ms == rows[edges->first].t_ms && visit.end_ms == rows[edges->last].t_ms;
    }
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
