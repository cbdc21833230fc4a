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
using json_support::store;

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
    {"first_ref", via<&Visit::first_ref, json_support::read_trace_ref>},
    {"last_ref", via<&Visit::last_ref, json_support::read_trace_ref>},
    {"start_ms", into<&Visit::start_ms>},
    {"end_ms", into<&Visit::end_ms>},
    {"start", via<&Visit::start, json_support::read_usize>},
    {"end", via<&Visit::end, json_support::read_usize>},
};
constexpr Record<Visit> visit_record{"Visit", visit_fields, json_support::record_options(true)};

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
                                           json_support::record_options(true)};

Result<Coverage> read_coverage(const Value& v, const ReadContext& ctx) {
  return json::read_record(v, ctx, coverage_record);
}

// One value at the reader's position, read whole with its offset, so that
// the messages of a record read from it point where it starts.
Result<Value> whole_value(json::Reader& r) {
  r.peek();
  const std::size_t at = r.offset();
  Result<Value> v = r.read_value();
  if (v.ok()) v.value().set_offset(at);
  return v;
}

// A member read whole and handed to its reader as a value.
template <json::FieldReader<TraceArtifact> Read>
Status pull_whole(json::Reader& r, TraceArtifact& out) {
  Result<Value> v = whole_value(r);
  if (!v.ok()) return std::move(v.error());
  return Read(v.value(), ReadContext::of_text(r.text()), out);
}

// The number of elements of the array at the reader's position, which is
// left where it was; the array is checked on the way.
Result<std::size_t> count_elements(json::Reader& r) {
  const std::size_t at = r.offset();
  if (Status begun = r.begin_array(); !begun.ok()) return std::move(begun.error());
  std::size_t count = 0;
  for (;;) {
    Result<bool> more = r.next_element();
    if (!more.ok()) return std::move(more.error());
    if (!more.value()) break;
    if (Status skipped = r.skip_value(); !skipped.ok()) return std::move(skipped.error());
    ++count;
  }
  r.seek(at);
  return count;
}

// A list read one element at a time, each element whole: the list is never
// a tree, so a long trace costs its rows rather than its text's tree. The
// elements are counted first, so the rows are held in a vector of their
// number rather than one grown by doubling (up to three times their size
// while it moves).
template <class T, Result<T> (*ReadItem)(const Value&, const ReadContext&),
          std::vector<T> TraceArtifact::*List>
Status pull_list(json::Reader& r, TraceArtifact& out) {
  const ReadContext ctx = ReadContext::of_text(r.text());
  if (r.peek() != '[') {
    Result<Value> v = whole_value(r);
    if (!v.ok()) return std::move(v.error());
    return json::invalid_type(v.value(), "a sequence", ctx);
  }
  Result<std::size_t> count = count_elements(r);
  if (!count.ok()) return std::move(count.error());
  if (Status begun = r.begin_array(); !begun.ok()) return begun;
  std::vector<T> items;
  for (;;) {
    Result<bool> more = r.next_element();
    if (!more.ok()) return std::move(more.error());
    if (!more.value()) break;
    Result<Value> v = whole_value(r);
    if (!v.ok()) return std::move(v.error());
    Result<T> item = ReadItem(v.value(), ctx);
    if (!item.ok()) return std::move(item.error());
    // Room for all of them once the first has read, so a list refused at
    // its first element costs nothing.
    if (items.empty()) items.reserve(count.value());
    items.push_back(std::move(item.value()));
  }
  out.*List = std::move(items);
  return Done{};
}

// The document's members in declaration order, which is the order in which
// missing ones are reported. Keys the table does not list are skipped, but
// for the header's, which are held until the object ends.
constexpr json::PullField<TraceArtifact> trace_fields[] = {
    {"compiler_version", pull_whole<into<&TraceArtifact::compiler_version>>},
    {"app", pull_whole<into<&TraceArtifact::app>>},
    {"recording_digest", pull_whole<into<&TraceArtifact::recording_digest>>},
    {"vocab_digest", pull_whole<into<&TraceArtifact::vocab_digest>>},
    {"actions", pull_list<Action, deserialize_action, &TraceArtifact::actions>},
    {"coverage", pull_whole<via<&TraceArtifact::coverage, read_coverage>>, Need::optional},
    {"visits", pull_list<Visit, read_visit, &TraceArtifact::visits>, Need::optional},
    {"timeline", pull_whole<via<&TraceArtifact::timeline, read_timeline>>, Need::optional},
    {"tsv", pull_whole<into<&TraceArtifact::tsv>>},
};

std::size_t trace_field_index(std::string_view key) {
  for (std::size_t i = 0; i < std::size(trace_fields); ++i) {
    if (trace_fields[i].key == key) return i;
  }
  return std::size(trace_fields);
}

}  // namespace

Result<TraceArtifact> deserialize_trace_artifact(json::Reader& reader) {
  const ReadContext ctx = ReadContext::of_text(reader.text());
  if (reader.peek() != '{') {
    // Only an object is a document: the value is read to name what it is.
    Result<Value> v = whole_value(reader);
    if (!v.ok()) return std::move(v.error());
    return json::invalid_type(v.value(), "struct TraceArtifact", ctx);
  }
  // A missing member is reported where the document starts, a repeated one
  // where its second value starts.
  const std::size_t start = reader.offset();
  if (Status begun = reader.begin_object(); !begun.ok()) return std::move(begun.error());
  TraceArtifact trace;
  bool seen[std::size(trace_fields)] = {};
  Value header_entries = Value::object();
  header_entries.set_offset(start);
  std::string scratch;
  for (;;) {
    std::string_view key;
    Result<bool> more = reader.next_member(key, scratch);
    if (!more.ok()) return std::move(more.error());
    if (!more.value()) break;
    const std::size_t index = trace_field_index(key);
    if (index == std::size(trace_fields)) {
      if (key == "schema_version" || key == "kind") {
        const std::string held_key(key);  // the key may live in `scratch`
        Result<Value> v = whole_value(reader);
        if (!v.ok()) return std::move(v.error());
        header_entries.append(held_key, std::move(v.value()));
      } else if (Status skipped = reader.skip_value(); !skipped.ok()) {
        return std::move(skipped.error());
      }
      continue;
    }
    if (seen[index]) {
      reader.peek();
      return json::make_error_at(json::duplicate_field_message(key), reader.text(),
                                 reader.offset());
    }
    seen[index] = true;
    if (Status read = trace_fields[index].read(reader, trace); !read.ok()) {
      return std::move(read.error());
    }
  }
  for (std::size_t i = 0; i < std::size(trace_fields); ++i) {
    if (trace_fields[i].need == Need::required && !seen[i]) {
      return json::make_error_at(json::missing_field_message(trace_fields[i].key), reader.text(),
                                 start);
    }
  }
  Result<artifact::Header> header = artifact::deserialize_flattened_header(header_entries, ctx);
  if (!header.ok()) return std::move(header.error());
  trace.header = header.value();
  return trace;
}

Result<TraceArtifact> read_trace_artifact(std::string_view text) {
  constexpr artifact::ArtifactKind kind = artifact::ArtifactKind::trace;
  if (Result<artifact::Header> header = artifact::check_artifact_header(text, kind); !header.ok()) {
    return std::move(header.error());
  }

  // The document is read as it comes (its lists skimmed once ahead to count
  // their elements): each row is read as a small tree of its own and kept
  // as a row, so no tree of the whole document is ever held.
  const json::ReadOptions options = json::ReadOptions::for_records();
  json::Reader reader(text, options);
  Result<TraceArtifact> read = deserialize_trace_artifact(reader);
  if (read.ok()) {
    if (Status finished = reader.finish(); !finished.ok()) read = std::move(finished.error());
  }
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
