// Loading a vocabulary: bytes to document, document to validated vocabulary.
#include "core/vocab/load.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "core/artifact/digest.h"
#include "core/artifact/input.h"
#include "core/vocab/records.h"
#include "core/vocab/snapshot.h"
#include "core/vocab/yaml.h"

namespace corvane::vocab {

namespace {

// Builds an error with no cause beneath it, for faults found by the validation here (version,
// duplicate ids, differing apps) rather than reported by a reader.
Error vocabulary_error(VocabularyError::Kind kind, std::string message) {
  return Error(VocabularyError{kind}, std::move(message));
}

// Takes `inner` by value and moves it into the chain, so the reader's own error stays beneath the
// VocabularyError and is not copied.
Error wrap(Error inner, VocabularyError::Kind kind, std::string message) {
  return std::move(inner).wrap(VocabularyError{kind}, std::move(message));
}

}  // namespace

Error vocabulary_syntax_error(Error yaml_error) {
  return wrap(std::move(yaml_error), VocabularyError::Kind::syntax, "vocabulary is not YAML/JSON");
}

Error invalid_vocabulary_error(Error reader_error) {
  return wrap(std::move(reader_error), VocabularyError::Kind::invalid, "invalid vocabulary");
}

Error vocabulary_snapshot_error(Error artifact_error) {
  return wrap(std::move(artifact_error), VocabularyError::Kind::snapshot,
              "invalid vocabulary snapshot");
}

Error config_apps_error(Error reader_error) {
  return wrap(std::move(reader_error), VocabularyError::Kind::config_apps,
              "config must define apps");
}

Error answer_not_json_error(Error reader_error) {
  return wrap(std::move(reader_error), VocabularyError::Kind::answer_not_json,
              "model vocabulary is not JSON");
}

Error apps_differ_error() {
  return vocabulary_error(VocabularyError::Kind::apps_differ,
                          "vocabulary apps differ from the config's");
}

Error vocabulary_version_error(std::uint32_t found, std::uint32_t supported) {
  return vocabulary_error(VocabularyError::Kind::version,
                          "unsupported vocabulary version " + std::to_string(found) +
                              " (this build reads " + std::to_string(supported) + ")");
}

Error duplicate_surface_error(std::string_view id) {
  return vocabulary_error(VocabularyError::Kind::duplicate_surface,
                          "surface id " + std::string(id) + " is declared more than once");
}

// The order is fixed: structure first, then version, then ids. A snapshot whose body reads but
// carries version 2 therefore fails as a version error, not a snapshot error, and duplicates are
// only looked for in a vocabulary of the supported version.
Result<Vocabulary> vocabulary_from_document(json::Value document) {
  Vocabulary vocabulary;
  if (is_vocabulary_snapshot(document)) {
    Result<VocabularySnapshotArtifact> snapshot = read_vocabulary_snapshot(document);
    if (!snapshot.ok()) return vocabulary_snapshot_error(std::move(snapshot.error()));
    vocabulary = std::move(snapshot.value().vocabulary);
  } else {
    Result<Vocabulary> plain = read_vocabulary(document);
    if (!plain.ok()) return invalid_vocabulary_error(std::move(plain.error()));
    vocabulary = std::move(plain.value());
  }
  if (vocabulary.version != supported_vocabulary_version) {
    return vocabulary_version_error(vocabulary.version, supported_vocabulary_version);
  }
  // The set holds views into the surfaces' own id strings; this works because the vocabulary is
  // not changed while the loop runs, and the set is gone before the vocabulary is returned.
  std::unordered_set<std::string_view> seen;
  seen.reserve(vocabulary.surfaces.size());
  for (const Surface& surface : vocabulary.surfaces) {
    // insert reports false for an id seen before, so the second occurrence is named: for ids a, b,
    // a the error names "a" when the third surface is reached.
    if (!seen.insert(surface.id).second) return duplicate_surface_error(surface.id);
  }
  return vocabulary;
}

// Only a failure of the YAML/JSON reader becomes a Syntax error; structural, version and duplicate
// failures come from vocabulary_from_document with their own kinds.
Result<Vocabulary> parse_vocabulary_text(std::string_view bytes) {
  Result<json::Value> document = read_yaml_or_json(bytes);
  if (!document.ok()) return vocabulary_syntax_error(std::move(document.error()));
  return vocabulary_from_document(std::move(document.value()));
}

Result<LoadedVocabulary> load_vocabulary(std::string_view name) {
  Result<std::string> bytes = artifact::read_path_or_stdin(name);
  // Read failures return as they are, without the "loading vocabulary" context that parse failures
  // get below.
  if (!bytes.ok()) return std::move(bytes.error());
  Result<Vocabulary> vocabulary = parse_vocabulary_text(bytes.value());
  if (!vocabulary.ok()) {
    return std::move(vocabulary.error())
        .with_context("loading vocabulary " + artifact::input_display_name(name));
  }
  // Digested only once the text proved to be a valid vocabulary.
  std::string digest = artifact::sha256_hex(bytes.value());
  // The digest covers the same bytes that were parsed, so it identifies exactly the text that
  // produced this vocabulary.
  return LoadedVocabulary{std::move(vocabulary.value()), std::move(digest)};
}

}  // namespace corvane::vocab
