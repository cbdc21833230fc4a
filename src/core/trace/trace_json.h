// The exact JSON form of the trace document and its strict readers.
//
// Writers write compact JSON straight into a json::Writer (a string, an
// output file, standard output or a digest sink all get the same bytes); a
// failure of the writer's sink is kept by the writer and returned by its
// finish(). The member writers write their key and its value into the object
// being written.
//
// Readers take a value parsed from the artifact text with repeated keys kept
// (json::ReadOptions::keep_duplicate_keys) and offsets recorded, and the
// text's ReadContext; every failure is one JSON reader error (cause
// JsonError) with the message the trace format fixes and its position.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/result.h"
#include "core/trace/model.h"

namespace corvane::trace {

// ---------------------------------------------------------------------------
// Effects

// One effect as a JSON object.
void serialize_effect(const Effect& effect, json::Writer& out);
// The member "row" with its RowKey object.
void serialize_row_key(const RowKey& row, json::Writer& out);
// The member "op" with the op's name.
void serialize_change_op(ChangeOp op, json::Writer& out);
void serialize_text_op(TextOp op, json::Writer& out);
void serialize_overlay_op(OverlayOp op, json::Writer& out);

Result<Effect> deserialize_effect(const json::Value& v, const json::ReadContext& ctx);
Result<RowKey> deserialize_row_key(const json::Value& v, const json::ReadContext& ctx);
Result<ChangeOp> deserialize_change_op(const json::Value& v, const json::ReadContext& ctx);
Result<TextOp> deserialize_text_op(const json::Value& v, const json::ReadContext& ctx);
Result<OverlayOp> deserialize_overlay_op(const json::Value& v, const json::ReadContext& ctx);

// ---------------------------------------------------------------------------
// Actions

// The member "actions" with the array of the actions.
void serialize_trace_actions(std::span<const Action> actions, json::Writer& out);
// One action as a JSON object.
void serialize_action(const Action& action, json::Writer& out);
// The keys of a press and of a node target, into the action object being written.
void serialize_press(const Press& press, json::Writer& out);
void serialize_node_target(const NodeTarget& target, json::Writer& out);
// The member "flags" with the array of the flags' names (also used for the
// flagged rows of an analysis).
void serialize_flags(std::span<const SignalKind> flags, json::Writer& out);

Result<Action> deserialize_action(const json::Value& v, const json::ReadContext& ctx);
// A list of signal kinds: an array of names (or one-key objects holding null).
Result<std::vector<SignalKind>> read_signal_kinds(const json::Value& v,
                                                  const json::ReadContext& ctx);

// ---------------------------------------------------------------------------
// Timeline

// The member "timeline" with the timeline object.
void serialize_timeline(const Timeline& timeline, json::Writer& out);
void serialize_span_list(std::string_view key, std::span<const Span> spans, json::Writer& out);
void serialize_focus_spans(std::span<const FocusSpan> spans, json::Writer& out);
void serialize_capture(const Capture& capture, json::Writer& out);
void serialize_session_link(std::string_view key, const SessionLink& link, json::Writer& out);

// A timeline in object or array form (a "timeline" value other than null).
Result<Timeline> read_timeline(const json::Value& v, const json::ReadContext& ctx);

// ---------------------------------------------------------------------------
// The document

// The whole trace artifact as one compact JSON object (no newline).
void serialize_trace_artifact(const TraceArtifact& trace, json::Writer& out);
// The members "visits" and "coverage".
void serialize_visits(std::span<const Visit> visits, json::Writer& out);
void serialize_coverage(const Coverage& coverage, json::Writer& out);

// Reads the document's top-level value at the reader's position, in one pass
// (the reader keeps repeated keys and records offsets); nothing after the
// value is looked at. Checks neither the compiler version, the visits nor
// the TSV (read_trace_artifact does).
Result<TraceArtifact> deserialize_trace_artifact(json::Reader& reader);

// Reads a stored trace artifact strictly: the header (kind trace, schema 3),
// the document, the compiler version (7), every visit's bounds, refs and
// times against its rows, and the TSV re-rendered from the rows, which must
// equal the stored one byte for byte. Fails with an ArtifactError.
Result<TraceArtifact> read_trace_artifact(std::string_view text);

// The SHA-256 (lower-case hexadecimal) of the bytes a trace artifact is
// written as, the final newline included, computed without holding them.
Result<std::string> trace_artifact_digest(const TraceArtifact& trace);

// Publishes the trace artifact to `target` (absent: standard output), the
// final newline included, and returns the digest of the bytes written.
Result<std::string> write_trace_artifact(const TraceArtifact& trace,
                                         std::optional<std::string_view> target);
// The same bytes, for a caller with no use for the digest: nothing is hashed.
Status write_trace_artifact_only(const TraceArtifact& trace,
                                 std::optional<std::string_view> target);

// A stored trace artifact read from a file ("-": standard input) with the
// digest of its bytes exactly as read.
struct StoredTrace {
  TraceArtifact trace;
  std::string digest;
};

// Reads and checks the trace artifact stored at `path` as read_trace_artifact
// does; its failures get the context "loading trace {path}", reading
// failures come back unchanged.
Result<StoredTrace> load_trace_artifact(std::string_view path);

}  // namespace corvane::trace
