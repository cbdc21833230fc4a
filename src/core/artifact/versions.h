// The versions record: everything that decides whether a stored artifact or
// analysis can still be used by this build, printed as one JSON line.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/artifact/digest.h"
#include "core/artifact/header.h"
#include "core/json/json.h"
#include "core/result.h"

namespace corvane::artifact {

struct BuildVersions {
  std::string corvane;  // the program version
  // Every kind with its schema version, in the record's own order (not the
  // kinds' declaration order, not sorted).
  std::vector<std::pair<ArtifactKind, std::uint32_t>> schemas;
  std::uint32_t compiler = 0;
  std::uint32_t gate = 0;
  PromptDigest prompt;  // "narrate" over the built-in prompt and schema text
};

// The values that live in other areas (the program version, the trace
// compiler and answer gate versions, the embedded narration prompt and the
// answer schema text as stored) are passed in by the caller that sees them
// all; the schema versions and the prompt digest are computed here.
struct VersionSources {
  std::string_view program_version;
  std::uint32_t compiler_version = 0;
  std::uint32_t gate_version = 0;
  std::string_view system_prompt;
  std::string_view schema_text;
};

// The order of "schemas" in the record.
inline constexpr std::array<ArtifactKind, artifact_kind_count> versions_schema_order = {
    ArtifactKind::recording,
    ArtifactKind::recording_page,
    ArtifactKind::trace,
    ArtifactKind::analysis_request,
    ArtifactKind::analysis,
    ArtifactKind::session,
    ArtifactKind::vocabulary_snapshot,
    ArtifactKind::vocabulary_check,
    ArtifactKind::vocabulary_extract,
};

// Assembles the record. Cannot fail.
BuildVersions build_versions(const VersionSources& sources);

// The record as one compact object (no newline):
// {"corvane":..,"schemas":{..},"compiler":N,"gate":N,"prompt":{"name":..,"sha256":..}}
void serialize_versions(const BuildVersions& versions, json::Writer& out);

// Prints the record and "\n" on standard output (locked for the line) and
// flushes it. Fails only with the output's error, without context.
Status write_versions(const BuildVersions& versions);

}  // namespace corvane::artifact
