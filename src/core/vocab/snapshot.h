// The vocabulary snapshot artifact: a vocabulary with its content digest and
// a record of where it came from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/artifact/header.h"
#include "core/json/json.h"
#include "core/result.h"
#include "core/vocab/model.h"

namespace corvane::vocab {

// One source file: its file name and the SHA-256 of its bytes as read.
struct SourceDigest {
  std::string name;
  std::string sha256;

  friend bool operator==(const SourceDigest&, const SourceDigest&) = default;
};

struct VocabularyProvenance {
  std::string config_digest;                   // SHA-256 of the product config's bytes
  std::optional<std::string> source_revision;  // written as null when absent
  std::vector<SourceDigest> sources;           // in the order given
  json::Value generator;                       // carried unchanged
};

struct VocabularySnapshotArtifact {
  artifact::Header header = artifact::header_of(artifact::ArtifactKind::vocabulary_snapshot);
  std::string content_digest;  // vocabulary_digest of `vocabulary`
  VocabularyProvenance provenance;
  Vocabulary vocabulary;
};

// SHA-256 of the vocabulary's canonical JSON (no newline), as digest text.
std::string vocabulary_digest(const Vocabulary& vocabulary);

// A snapshot of `vocabulary` with this build's header and its content digest.
VocabularySnapshotArtifact new_vocabulary_snapshot(Vocabulary vocabulary,
                                                   VocabularyProvenance provenance);

// Writes the snapshot object (header, content_digest, provenance and the
// canonical vocabulary) without the final newline.
void serialize_vocabulary_snapshot(const VocabularySnapshotArtifact& snapshot, json::Writer& out);

// Publishes the snapshot as compact JSON plus "\n" to `out_path` (atomically)
// or, without a path, to standard output. Returns the SHA-256 of every byte
// written, newline included (not the content digest). Fails as publication
// fails; the output path is then untouched.
Result<std::string> write_vocabulary_snapshot(const VocabularySnapshotArtifact& snapshot,
                                              std::optional<std::string_view> out_path);

// True when a parsed document is to be read as a snapshot: an object holding
// the key "vocabulary".
bool is_vocabulary_snapshot(const json::Value& document);

// Reads a snapshot document: header (kind, then schema version), body, then
// the content digest against the vocabulary as read. Every failure is an
// ArtifactError (Json, WrongKind, SchemaVersion, DigestMismatch); the caller
// wraps it. Checks neither the version nor the surface ids.
Result<VocabularySnapshotArtifact> read_vocabulary_snapshot(const json::Value& document);

}  // namespace corvane::vocab
