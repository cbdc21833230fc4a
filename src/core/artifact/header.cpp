/*
 * Maps each artifact kind to its JSON name, display name and schema version through one table
 * indexed by the enum, and reads and writes the two-field header that opens every artifact. Two
 * readers share the field names: scan_header pulls the header out of raw text while the rest of
 * the object is only scanned, and deserialize_flattened_header picks the same fields out of an
 * object already parsed. check_header compares kind, then version, and the error builders give
 * each ArtifactError variant its cause and message.
 */
#include "core/artifact/header.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/json/record.h"
#include "core/utf8/utf8.h"

namespace corvane::artifact {

namespace {

// One row of the kind table: the name written in "kind", the name shown in messages, and the
// single schema version accepted and written.
struct KindInfo {
  std::string_view name;
  std::string_view display;
  std::uint32_t schema_version;
};

// Indexed by ArtifactKind.
constexpr KindInfo kind_table[artifact_kind_count] = {
    {"recording", "Recording", 1},
    {"trace", "Trace", 3},
    {"analysis_request", "AnalysisRequest", 2},
    {"analysis", "Analysis", 2},
    {"vocabulary_snapshot", "VocabularySnapshot", 1},
    {"vocabulary_check", "VocabularyCheck", 1},
    {"vocabulary_extract", "VocabularyExtract", 1},
    {"recording_page", "RecordingPage", 2},
    {"session", "Session", 1},
};

// Spelled out entry by entry so artifact_kind_names can return a span over a constexpr array in
// enum order; a new kind needs its name added here too, or its slot stays an empty string_view.
constexpr std::array<std::string_view, artifact_kind_count> kind_names = {
    kind_table[0].name, kind_table[1].name, kind_table[2].name,
    kind_table[3].name, kind_table[4].name, kind_table[5].name,
    kind_table[6].name, kind_table[7].name, kind_table[8].name,
};

// Indexes the table with no bounds check, so `kind` must be one of the declared enumerators.
const KindInfo& info(ArtifactKind kind) { return kind_table[static_cast<std::size_t>(kind)]; }

// Exact byte comparison in enum order: "trace" gives index 1, while "Trace" or "trace " gives
// nullopt.
std::optional<ArtifactKind> find_kind(std::string_view name) {
  for (std::size_t i = 0; i < artifact_kind_count; ++i) {
    if (kind_table[i].name == name) return static_cast<ArtifactKind>(i);
  }
  return std::nullopt;
}

// The lossy conversion keeps non-UTF-8 bytes out of the message; the expected names are listed in
// enum order.
std::string unknown_kind_message(std::string_view bytes) {
  return json::unknown_variant_message(utf8::lossy(bytes), artifact_kind_names());
}

// Reads an unsigned 32-bit integer at the reader's position. Containers are
// refused before they are read, as a type error.
Result<std::uint32_t> read_u32_text(json::Reader& reader) {
  // Peeking first refuses an object or array at its opening byte as a type error instead of
  // parsing the whole container.
  char c = reader.peek();
  std::size_t start = reader.offset();
  if (c == '{') return reader.error_at("invalid type: map, expected u32", start);
  if (c == '[') return reader.error_at("invalid type: sequence, expected u32", start);
  Result<json::Value> value = reader.read_value();
  if (!value.ok()) return std::move(value.error());
  // The value's offset is reset to where it began, and the context covers the whole text, so a
  // range error from read_u32 points at the value's start.
  value->set_offset(start);
  return json::read_u32(*value, json::ReadContext::of_text(reader.text()));
}

// Pull handlers for the two header fields: each reads one value at the reader's position into the
// header and passes any reader error on unchanged.
Status pull_version(json::Reader& reader, Header& out) {
  Result<std::uint32_t> read = read_u32_text(reader);
  if (!read.ok()) return std::move(read.error());
  out.schema_version = *read;
  return Done{};
}

Status pull_kind(json::Reader& reader, Header& out) {
  Result<ArtifactKind> read = read_artifact_kind(reader);
  if (!read.ok()) return std::move(read.error());
  out.kind = *read;
  return Done{};
}

// The header at the start of an artifact's text. Undeclared keys (the body)
// are only scanned: well-formed at any depth, never built. A repeated key
// points at the last byte read, a missing field or short array at the
// closing bracket, a value of the wrong type where it starts.
constexpr json::PullField<Header> pull_header_fields[] = {
    {"schema_version", pull_version},
    {"kind", pull_kind},
};
// Only the duplicate-key position differs from the default record options.
constexpr json::RecordOptions pull_header_options = [] {
  json::RecordOptions options;
  options.duplicate_at = json::At::last_read;
  return options;
}();
constexpr json::PullRecord<Header> pull_header_record{"Header", pull_header_fields,
                                                      pull_header_options};

// The reader's finish step runs after the record, so the text must be one complete value with the
// header inside it.
Result<Header> scan_header(json::Reader& reader) {
  Header header;
  Status read = json::read_record(reader, pull_header_record, header);
  if (!read.ok()) return std::move(read.error());
  Status finished = reader.finish();
  if (!finished.ok()) return std::move(finished.error());
  return header;
}

// Adapts the parsed-value kind reader to the signature a Field handler needs.
Status read_kind_field(const json::Value& value, const json::ReadContext& ctx, Header& out) {
  Result<ArtifactKind> read = read_artifact_kind(value, ctx);
  if (!read.ok()) return std::move(read.error());
  out.kind = *read;
  return Done{};
}

// The header among the entries of an artifact object read whole: errors
// point at the offending value, a missing field at the object's start.
constexpr json::Field<Header> header_fields[] = {
    {"schema_version", json::into<&Header::schema_version>},
    {"kind", read_kind_field},
};
// Not positional, so the two fields are found wherever they stand among the entries.
constexpr json::RecordOptions flattened_header_options = [] {
  json::RecordOptions options;
  options.positional = false;
  options.missing_at = json::At::start;
  return options;
}();
constexpr json::Record<Header> flattened_header_record{"Header", header_fields,
                                                       flattened_header_options};

}  // namespace

// A span over a static array, valid for the whole run of the program.
std::span<const std::string_view> artifact_kind_names() { return kind_names; }

// Each of these three is a table lookup by enum value.
std::string_view kind_name(ArtifactKind kind) { return info(kind).name; }
std::string_view display_name(ArtifactKind kind) { return info(kind).display; }
std::uint32_t schema_version_of(ArtifactKind kind) { return info(kind).schema_version; }

// Writes only these two entries; the caller has opened the object and writes the body and the
// closing brace after them.
void serialize_header(const Header& header, json::Writer& out) {
  out.key("schema_version");
  out.u64(header.schema_version);
  out.key("kind");
  out.string(kind_name(header.kind));
}

Result<ArtifactKind> match_artifact_kind_name(std::string_view name) {
  if (std::optional<ArtifactKind> kind = find_kind(name)) return *kind;
  return json::make_error(unknown_kind_message(name));
}

// The bytes are matched as given, with no JSON unescaping.
Result<ArtifactKind> parse_artifact_kind(std::string_view bytes) {
  return match_artifact_kind_name(bytes);
}

// The returned index equals the enum value because artifact_kind_names follows declaration order.
Result<ArtifactKind> read_artifact_kind(json::Reader& reader) {
  Result<std::size_t> index =
      json::read_unit_variant(reader, artifact_kind_names(), &unknown_kind_message);
  if (!index.ok()) return std::move(index.error());
  return static_cast<ArtifactKind>(*index);
}

// Same index-to-enum mapping as above, through the record helpers' enum reader.
Result<ArtifactKind> read_artifact_kind(const json::Value& value, const json::ReadContext& ctx) {
  Result<std::size_t> index = json::read_enum(value, ctx, artifact_kind_names());
  if (!index.ok()) return std::move(index.error());
  return static_cast<ArtifactKind>(*index);
}

Status check_header(const Header& header, ArtifactKind expected) {
  // The kind is compared before the version: a recording handed to the trace
  // reader is reported as the wrong kind whatever its version.
  if (header.kind != expected) return wrong_kind_error(expected, header.kind);
  // A trace header with version 2 gives "unsupported Trace schema version 2 (this build reads 3)".
  std::uint32_t supported = schema_version_of(expected);
  if (header.schema_version != supported) {
    return schema_version_error(expected, header.schema_version, supported);
  }
  return Done{};
}

Result<Header> check_artifact_header(std::string_view text, ArtifactKind expected) {
  // Recording artifacts hold DOM trees of any depth.
  json::Reader reader(text, json::ReadOptions::unlimited_depth());
  Result<Header> header = scan_header(reader);
  // Only scan failures are wrapped as Json errors; kind and version errors from check_header come
  // back as built.
  if (!header.ok()) return invalid_artifact_error(expected, std::move(header.error()));
  Status checked = check_header(*header, expected);
  if (!checked.ok()) return std::move(checked.error());
  return header;
}

Result<Header> deserialize_flattened_header(std::span<const json::Member> entries,
                                            const json::Value& object,
                                            const json::ReadContext& ctx) {
  // Collecting pointers lets read_members take the entries as a list, repeated keys included, so a
  // duplicate is reported instead of silently overwritten.
  std::vector<const json::Member*> members;
  members.reserve(entries.size());
  for (const json::Member& entry : entries) members.push_back(&entry);
  Header header;
  Status read = json::read_members<Header>(members, object, ctx, flattened_header_record, header);
  if (!read.ok()) return std::move(read.error());
  return header;
}

Result<Header> deserialize_flattened_header(const json::Value& object,
                                            const json::ReadContext& ctx) {
  // Passes all of the object's members; the overload above lets a caller hand over a subset.
  return deserialize_flattened_header(object.members(), object, ctx);
}

// ---------------------------------------------------------------------------
// ArtifactError

namespace {
// Every builder below goes through here, so each error carries an ArtifactError cause naming its
// variant.
Error artifact_error(ArtifactError::Kind kind, std::string message) {
  return Error(ArtifactError{kind}, std::move(message));
}
}  // namespace

Error wrong_kind_error(ArtifactKind expected, ArtifactKind found) {
  // wrong_kind_error(trace, recording) gives "expected a Trace artifact, got Recording".
  return artifact_error(ArtifactError::Kind::wrong_kind,
                        "expected a " + std::string(display_name(expected)) + " artifact, got " +
                            std::string(display_name(found)));
}

Error schema_version_error(ArtifactKind kind, std::uint32_t found, std::uint32_t supported) {
  return artifact_error(ArtifactError::Kind::schema_version,
                        "unsupported " + std::string(display_name(kind)) + " schema version " +
                            std::to_string(found) + " (this build reads " +
                            std::to_string(supported) + ")");
}

Error compiler_version_error(std::uint32_t found, std::uint32_t supported) {
  return artifact_error(ArtifactError::Kind::compiler_version,
                        "trace was compiled by compiler version " + std::to_string(found) +
                            "; this build is version " + std::to_string(supported));
}

Error digest_mismatch_error() {
  return artifact_error(ArtifactError::Kind::digest_mismatch,
                        "vocabulary snapshot content does not match its digest");
}

Error invalid_visit_error(std::uint64_t index) {
  return artifact_error(ArtifactError::Kind::invalid_visit,
                        "trace visit " + std::to_string(index) + " has invalid bounds or refs");
}

Error tsv_mismatch_error() {
  return artifact_error(ArtifactError::Kind::tsv_mismatch, "trace TSV does not match its actions");
}

// A syntax error while reading a session becomes "invalid Session artifact" wrapped over the
// reader's own error and position.
Error invalid_artifact_error(ArtifactKind expected, Error reader_error) {
  return std::move(reader_error)
      .wrap(ArtifactError{ArtifactError::Kind::json},
            "invalid " + std::string(display_name(expected)) + " artifact");
}

}  // namespace corvane::artifact
