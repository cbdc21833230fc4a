// Loading a vocabulary from bytes or a file, and the errors of loading,
// validating and building one (cause VocabularyError).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/result.h"
#include "core/vocab/model.h"

namespace corvane::vocab {

// The vocabulary version this build reads.
inline constexpr std::uint32_t supported_vocabulary_version = 1;

// --- VocabularyError: each builds the Error of one variant. The variant's
// message is its own text; the error it wraps stays in the chain below it.

// "vocabulary is not YAML/JSON" over the YAML reader's error.
Error vocabulary_syntax_error(Error yaml_error);
// "invalid vocabulary" over the JSON reader's error.
Error invalid_vocabulary_error(Error reader_error);
// "invalid vocabulary snapshot" over the ArtifactError.
Error vocabulary_snapshot_error(Error artifact_error);
// "config must define apps" over the JSON reader's error.
Error config_apps_error(Error reader_error);
// "model vocabulary is not JSON" over the JSON reader's error.
Error answer_not_json_error(Error reader_error);
// "vocabulary apps differ from the config's"
Error apps_differ_error();
// "unsupported vocabulary version {} (this build reads {})"
Error vocabulary_version_error(std::uint32_t found, std::uint32_t supported);
// "surface id {} is declared more than once"
Error duplicate_surface_error(std::string_view id);

// A vocabulary from a parsed document, plain or snapshot: a snapshot's header,
// body and content digest are checked (failures are Snapshot), a plain one is
// read whole (Invalid); then the version must be 1 and the surface ids unique.
Result<Vocabulary> vocabulary_from_document(json::Value document);

// Parses the bytes of a vocabulary text (YAML, JSON or a snapshot) and hands
// the value to vocabulary_from_document. A text that does not read is Syntax.
Result<Vocabulary> parse_vocabulary_text(std::string_view bytes);

struct LoadedVocabulary {
  Vocabulary vocabulary;
  std::string digest;  // SHA-256 of the file's bytes exactly as read
};

// Reads the file (or standard input for "-"), parses and validates it, and
// only then digests the bytes. Read errors pass through ("reading {}"); a
// VocabularyError comes under "loading vocabulary {}" (the path as given, or
// "standard input").
Result<LoadedVocabulary> load_vocabulary(std::string_view name);

}  // namespace corvane::vocab
