// The vocabulary snapshot artifact: building, writing and strict reading.
#include "core/vocab/snapshot.h"

#include <array>
#include <utility>

#include "core/artifact/digest.h"
#include "core/artifact/publish.h"
#include "core/vocab/read_support.h"
#include "core/vocab/records.h"

namespace corvane::vocab {

namespace {

using namespace detail;
using artifact::ArtifactKind;

constexpr ArtifactKind snapshot_kind = ArtifactKind::vocabulary_snapshot;

constexpr std::array<FieldSpec, 2> source_fields = {{{"name", true}, {"sha256", true}}};

Result<SourceDigest> read_source_digest(const Value& v) {
  SourceDigest source;
  corvane::Status s = read_struct(v, {"SourceDigest", source_fields}, nullptr,
                                  [&](std::size_t i, const Value& value) {
                                    return store(value, i == 0 ? source.name : source.sha256);
                                  });
  if (!s.ok()) return std::move(s.error());
  return source;
}

constexpr std::array<FieldSpec, 4> provenance_fields = {{
    {"config_digest", true},
    {"source_revision", false},
    {"sources", true},
    {"generator", true},
}};

Result<VocabularyProvenance> read_provenance(const Value& v) {
  VocabularyProvenance p;
  corvane::Status s = read_struct(v, {"VocabularyProvenance", provenance_fields}, nullptr,
                                  [&](std::size_t i, const Value& value) -> corvane::Status {
                                    switch (i) {
                                      case 0:
                                        return store(value, p.config_digest);
                                      case 1:
                                        return store(value, p.source_revision);
                                      case 2: {
                                        Result<std::vector<SourceDigest>> sources =
                                            read_list<SourceDigest>(value, read_source_digest);
                                        if (!sources.ok()) return std::move(sources.error());
                                        p.sources = std::move(sources.value());
                                        return Done{};
                                      }
                                      default:
                                        p.generator = value;
                                        return Done{};
                                    }
                                  });
  if (!s.ok()) return std::move(s.error());
  return p;
}

// The body's keys; the header's two are read on their own, before the body.
constexpr std::array<FieldSpec, 3> body_fields = {
    {{"content_digest", true}, {"provenance", true}, {"vocabulary", true}}};

Error invalid_snapshot(Error reader_error) {
  return artifact::invalid_artifact_error(snapshot_kind, std::move(reader_error));
}

}  // namespace

std::string vocabulary_digest(const Vocabulary& vocabulary) {
  return artifact::sha256_hex(vocabulary_json(vocabulary));
}

VocabularySnapshotArtifact new_vocabulary_snapshot(Vocabulary vocabulary,
                                                   VocabularyProvenance provenance) {
  VocabularySnapshotArtifact snapshot;
  snapshot.header = artifact::header_of(snapshot_kind);
  snapshot.content_digest = vocabulary_digest(vocabulary);
  snapshot.provenance = std::move(provenance);
  snapshot.vocabulary = std::move(vocabulary);
  return snapshot;
}

void serialize_vocabulary_snapshot(const VocabularySnapshotArtifact& snapshot, json::Writer& out) {
  out.begin_object();
  artifact::serialize_header(snapshot.header, out);
  out.key("content_digest");
  out.string(snapshot.content_digest);
  out.key("provenance");
  out.begin_object();
  const VocabularyProvenance& p = snapshot.provenance;
  out.key("config_digest");
  out.string(p.config_digest);
  out.key("source_revision");
  if (p.source_revision) {
    out.string(*p.source_revision);
  } else {
    out.null();
  }
  out.key("sources");
  out.begin_array();
  for (const SourceDigest& source : p.sources) {
    out.begin_object();
    out.key("name");
    out.string(source.name);
    out.key("sha256");
    out.string(source.sha256);
    out.end_object();
  }
  out.end_array();
  out.key("generator");
  out.value(p.generator);
  out.end_object();
  out.key("vocabulary");
  write_vocabulary_json(snapshot.vocabulary, out);
  out.end_object();
}

Result<std::string> write_vocabulary_snapshot(const VocabularySnapshotArtifact& snapshot,
                                              std::optional<std::string_view> out_path) {
  return artifact::publish_artifact(out_path, [&](json::Writer& out) -> corvane::Status {
    serialize_vocabulary_snapshot(snapshot, out);
    return Done{};
  });
}

bool is_vocabulary_snapshot(const json::Value& document) {
  return document.is_object() && document.find("vocabulary") != nullptr;
}

Result<VocabularySnapshotArtifact> read_vocabulary_snapshot(const json::Value& document) {
  if (!document.is_object()) return invalid_snapshot(invalid_type(document, "a map"));

  // The header alone first, kind before version, both read before either is
  // compared; a missing key reads as null.
  static const Value absent;
  const Value* kind_value = document.find("kind");
  const Value* version_value = document.find("schema_version");
  Result<ArtifactKind> kind =
      artifact::read_artifact_kind(kind_value ? *kind_value : absent, context());
  if (!kind.ok()) return invalid_snapshot(std::move(kind.error()));
  Result<std::uint32_t> version =
      json::read_u32(version_value ? *version_value : absent, context());
  if (!version.ok()) return invalid_snapshot(std::move(version.error()));
  if (kind.value() != snapshot_kind) return artifact::wrong_kind_error(snapshot_kind, kind.value());
  const std::uint32_t supported = artifact::schema_version_of(snapshot_kind);
  if (version.value() != supported) {
    return artifact::schema_version_error(snapshot_kind, version.value(), supported);
  }

  VocabularySnapshotArtifact snapshot;
  snapshot.header = artifact::Header{version.value(), kind.value()};
  corvane::Status body = read_object(document, body_fields, Undeclared::skip, nullptr,
                                     [&](std::size_t i, const Value& value) -> corvane::Status {
                                       switch (i) {
                                         case 0:
                                           return store(value, snapshot.content_digest);
                                         case 1: {
                                           Result<VocabularyProvenance> p = read_provenance(value);
                                           if (!p.ok()) return std::move(p.error());
                                           snapshot.provenance = std::move(p.value());
                                           return Done{};
                                         }
                                         default: {
                                           Result<Vocabulary> v = read_vocabulary(value);
                                           if (!v.ok()) return std::move(v.error());
                                           snapshot.vocabulary = std::move(v.value());
                                           return Done{};
                                         }
                                       }
                                     });
  if (!body.ok()) return invalid_snapshot(std::move(body.error()));

  // The digest is of the canonical form of what was read, so layout and
  // ignored keys do not matter, but every change of content does.
  if (vocabulary_digest(snapshot.vocabulary) != snapshot.content_digest) {
    return artifact::digest_mismatch_error();
  }
  return snapshot;
}

}  // namespace corvane::vocab
