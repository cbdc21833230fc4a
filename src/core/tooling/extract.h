// The vocabulary_extract artifact: what `vocab extract` read from an app's
// source (files with digests, routes, visible literals, tracked events), its
// hand-formatted text with one record per line, and its strict reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/artifact/header.h"
#include "core/result.h"
#include "core/tooling/literal_kind.h"
#include "core/vocab/snapshot.h"

namespace corvane::tooling {

// A source file by display path and the SHA-256 of its bytes.
using SourceDigest = vocab::SourceDigest;

struct ExtractedRoute {
  std::string route;                // "/users/:id"
  std::vector<std::string> params;  // parameter names in segment order
  std::string file;                 // display path of the route module
  bool renders = false;             // the module has a default export
  bool page = false;
  std::vector<std::string> layouts;  // display paths, root module first

  friend bool operator==(const ExtractedRoute&, const ExtractedRoute&) = default;
};

struct ExtractedLiteral {
  std::string id;  // 12 lower-case hexadecimal characters
  LiteralKind kind = LiteralKind::testid;
  std::string value;                // whitespace collapsed
  bool is_template = false;         // written as "template"
  std::string at;                   // "{display path}:{line}"
  std::vector<std::string> routes;  // route paths reaching the file, ascending, once each

  friend bool operator==(const ExtractedLiteral&, const ExtractedLiteral&) = default;
};

struct ExtractedEvent {
  std::string at;    // "{display path}:{line}"
  std::string call;  // "capture" or "tryAddCustomEvent"
  std::string name;

  friend bool operator==(const ExtractedEvent&, const ExtractedEvent&) = default;
};

inline constexpr std::string_view flat_routes_convention = "react-router-flat-routes";

struct VocabularyExtract {
  artifact::Header header = artifact::header_of(artifact::ArtifactKind::vocabulary_extract);
  std::string app;
  std::string routes_from{flat_routes_convention};
  std::vector<SourceDigest> files;
  std::vector<ExtractedRoute> routes;
  std::vector<ExtractedLiteral> literals;
  std::vector<ExtractedEvent> events;

  friend bool operator==(const VocabularyExtract&, const VocabularyExtract&) = default;
};

// The artifact's whole text, ending in one line feed: the header, app and
// routes_from on the first line, each list key on a line of its own and each
// record on its own line. Never fails.
std::string write_vocabulary_extract(const VocabularyExtract& extract);

// Publishes that text to `target` (published atomically, its data synced
// before the rename) or, absent, to standard output.
Status publish_vocabulary_extract(const VocabularyExtract& extract,
                                  std::optional<std::string_view> target);

// Reads an extract text strictly: one JSON object whose six members must all
// be present (extra keys are skipped), records given as objects or arrays,
// only whitespace after it. The header is read but its kind and version are
// not compared. Fails with the JSON reader's error (" at line {} column {}").
Result<VocabularyExtract> read_vocabulary_extract(std::string_view bytes);

// The header checks of an extract read back: kind vocabulary_extract
// (WrongKind otherwise), then schema version 1 (SchemaVersion otherwise).
Status check_extract_header(const artifact::Header& header);

// What `vocab check --extract` does with the extract's bytes: the reader's
// failure under "loading extract {name}", then the header checks, whose
// ArtifactError carries no context.
Result<VocabularyExtract> load_vocabulary_extract(std::string_view bytes, std::string_view name);

}  // namespace corvane::tooling
