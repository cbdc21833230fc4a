// The artifact header: the nine artifact kinds with their one schema version
// each, the "schema_version"/"kind" pair that opens every artifact object,
// the strict header check every artifact reader runs first, and the errors of
// reading an artifact back.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/result.h"

namespace corvane::artifact {

// Enumerators are spelled like their JSON names; the order is fixed (it is
// the order of the names in the unknown-variant message).
enum class ArtifactKind : std::uint8_t {
  recording,
  trace,
  analysis_request,
  analysis,
  vocabulary_snapshot,
  vocabulary_check,
  vocabulary_extract,
  recording_page,
  session,
};

inline constexpr std::size_t artifact_kind_count = 9;

// Every kind in declaration order.
inline constexpr std::array<ArtifactKind, artifact_kind_count> all_artifact_kinds = {
    ArtifactKind::recording,
    ArtifactKind::trace,
    ArtifactKind::analysis_request,
    ArtifactKind::analysis,
    ArtifactKind::vocabulary_snapshot,
    ArtifactKind::vocabulary_check,
    ArtifactKind::vocabulary_extract,
    ArtifactKind::recording_page,
    ArtifactKind::session,
};

// The JSON names of the kinds in declaration order.
std::span<const std::string_view> artifact_kind_names();

// The name an artifact carries in "kind" ("vocabulary_snapshot").
std::string_view kind_name(ArtifactKind kind);
// The name messages show ("VocabularySnapshot"); never written to artifacts.
std::string_view display_name(ArtifactKind kind);
// The one schema version this build writes and reads for the kind.
std::uint32_t schema_version_of(ArtifactKind kind);

struct Header {
  std::uint32_t schema_version = 0;
  ArtifactKind kind = ArtifactKind::recording;

  friend bool operator==(const Header&, const Header&) = default;
};

// The header of a new artifact of `kind`: its kind with this build's version.
inline Header header_of(ArtifactKind kind) { return Header{schema_version_of(kind), kind}; }

// Writes "schema_version":N,"kind":"name" as the first two entries of the
// object just opened on `out`. N is the header's own version.
void serialize_header(const Header& header, json::Writer& out);

// The kind whose JSON name equals `name` byte for byte. Anything else fails
// with the reader's unknown-variant message listing the nine names (bytes
// that are not UTF-8 are shown as U+FFFD). No position is attached.
Result<ArtifactKind> match_artifact_kind_name(std::string_view name);
// The same for the raw bytes of a JSON string.
Result<ArtifactKind> parse_artifact_kind(std::string_view bytes);

// Reads a kind from artifact text at the reader's position: a JSON string
// naming it, or an object with exactly that one key whose value is null.
// Errors carry the reader's position.
Result<ArtifactKind> read_artifact_kind(json::Reader& reader);
// The same from a parsed value (messages as the record helpers give them).
Result<ArtifactKind> read_artifact_kind(const json::Value& value, const json::ReadContext& ctx);

// Checks a header read back against `expected`: the kind first (WrongKind,
// whatever the version), then the schema version (SchemaVersion).
Status check_header(const Header& header, ArtifactKind expected);

// Reads the whole text as one JSON value, keeping only its header, then
// checks the kind and the schema version against `expected`. The body is
// scanned, never built, at any depth. Fails with an ArtifactError: Json
// ("invalid {} artifact" over the reader's error), WrongKind, SchemaVersion.
Result<Header> check_artifact_header(std::string_view text, ArtifactKind expected);

// Reads the header from the entries of an artifact object read in one pass
// (repeated keys kept): the "schema_version" and "kind" entries wherever they
// stand. Checks neither kind nor version. Fails with the reader's error
// (duplicate or missing field, wrong type), without an ArtifactError.
Result<Header> deserialize_flattened_header(std::span<const json::Member> entries,
                                            const json::Value& object,
                                            const json::ReadContext& ctx);
Result<Header> deserialize_flattened_header(const json::Value& object,
                                            const json::ReadContext& ctx);

// ---------------------------------------------------------------------------
// ArtifactError: each builds the Error of one variant (cause ArtifactError).

// "expected a {} artifact, got {}"
Error wrong_kind_error(ArtifactKind expected, ArtifactKind found);
// "unsupported {} schema version {} (this build reads {})"
Error schema_version_error(ArtifactKind kind, std::uint32_t found, std::uint32_t supported);
// "trace was compiled by compiler version {}; this build is version {}"
Error compiler_version_error(std::uint32_t found, std::uint32_t supported);
// "vocabulary snapshot content does not match its digest"
Error digest_mismatch_error();
// "trace visit {} has invalid bounds or refs" (0-based position of the visit)
Error invalid_visit_error(std::uint64_t index);
// "trace TSV does not match its actions"
Error tsv_mismatch_error();
// "invalid {} artifact" over the JSON reader's error, which stays in the chain.
Error invalid_artifact_error(ArtifactKind expected, Error reader_error);

}  // namespace corvane::artifact
