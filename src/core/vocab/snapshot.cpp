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

// The single kind used for the header, the kind check and every error this file wraps.
constexpr ArtifactKind snapshot_kind = ArtifactKind::vocabulary_snapshot;

using json::Field;
using json::into;
using json::Need;
using json::Record;

constexpr Field<SourceDigest> source_fields[] = {
    {"name", into<&SourceDigest::name>},
    {"sha256", into<&SourceDigest::sha256>},
};
constexpr Record<SourceDigest> source_record{"SourceDigest", source_fields, record_options(true)};

}  // namespace
}  // namespace corvane::vocab

namespace corvane::json {
// Lets into<&VocabularyProvenance::sources> read each list element through source_record. It must
// be declared in corvane::json and before provenance_fields, hence the reopened namespaces.
template <>
struct Convert<vocab::SourceDigest>
    : vocab::detail::RecordConvert<vocab::SourceDigest, vocab::source_record> {};
}  // namespace corvane::json

namespace corvane::vocab {
namespace {

// Of these keys only source_revision is marked optional.
constexpr Field<VocabularyProvenance> provenance_fields[] = {
    {"config_digest", into<&VocabularyProvenance::config_digest>},
    {"source_revision", into<&VocabularyProvenance::source_revision>, Need::optional},
    {"sources", into<&VocabularyProvenance::sources>},
    {"generator", into<&VocabularyProvenance::generator>},
};
constexpr Record<VocabularyProvenance> provenance_record{"VocabularyProvenance", provenance_fields,
                                                         record_options(true)};

// The body's keys; the header's two are read on their own, before the body.
constexpr Field<VocabularySnapshotArtifact> body_fields[] = {
    {"content_digest", into<&VocabularySnapshotArtifact::content_digest>},
    {"provenance",
     +[](const Value& v, const json::ReadContext& ctx, VocabularySnapshotArtifact& out) {
       return json::read_record(v, ctx, provenance_record, out.provenance);
     }},
    {"vocabulary",
     +[](const Value& v, const json::ReadContext&,
         VocabularySnapshotArtifact& out) -> corvane::Status {
       // The vocabulary reader's own error is returned unchanged, and the read context goes
       // unused.
       Result<Vocabulary> vocabulary = read_vocabulary(v);
       if (!vocabulary.ok()) return std::move(vocabulary.error());
       out.vocabulary = std::move(vocabulary.value());
       return Done{};
     }},
};
constexpr Record<VocabularySnapshotArtifact> body_record{"VocabularySnapshotArtifact", body_fields,
                                                         record_options(false)};

Error invalid_snapshot(Error reader_error) {
  return artifact::invalid_artifact_error(snapshot_kind, std::move(reader_error));
}

}  // namespace

// Hashing the canonical JSON means equal vocabularies give equal digests whatever text they were
// read from.
std::string vocabulary_digest(const Vocabulary& vocabulary) {
  return artifact::sha256_hex(vocabulary_json(vocabulary));
}

VocabularySnapshotArtifact new_vocabulary_snapshot(Vocabulary vocabulary,
                                                   VocabularyProvenance provenance) {
  VocabularySnapshotArtifact snapshot;
  snapshot.header = artifact::header_of(snapshot_kind);
  // The digest is taken before the vocabulary is moved into the snapshot, so it hashes the real
  // content.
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
  // The key is always written; an absent revision appears as null.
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
  // The writer comes from publish_artifact; the digest or the failure it returns is passed
  // straight on.
  return artifact::publish_artifact(out_path, [&](json::Writer& out) -> corvane::Status {
    serialize_vocabulary_snapshot(snapshot, out);
    return Done{};
  });
}

bool is_vocabulary_snapshot(const json::Value& document) {
  // Only the key is checked; kind and version are left to read_vocabulary_snapshot.
  return document.is_object() && document.find("vocabulary") != nullptr;
}

Result<VocabularySnapshotArtifact> read_vocabulary_snapshot(const json::Value& document) {
  if (!document.is_object()) return invalid_snapshot(invalid_type(document, "a map"));

  // The header alone first, kind before version, both read before either is
  // compared; a missing key reads as null.
  static const Value absent;
  // A missing key is passed on as the static null value, so the kind and version readers report it
  // as a wrong type.
  const Value* kind_value = document.find("kind");
  const Value* version_value = document.find("schema_version");
  Result<ArtifactKind> kind =
      artifact::read_artifact_kind(kind_value ? *kind_value : absent, context());
  if (!kind.ok()) return invalid_snapshot(std::move(kind.error()));
  Result<std::uint32_t> version =
      json::read_u32(version_value ? *version_value : absent, context());
  if (!version.ok()) return invalid_snapshot(std::move(version.error()));
  // Kind and version mismatches are returned as their own errors, without the invalid_snapshot
  // wrapping that parse failures get.
  if (kind.value() != snapshot_kind) return artifact::wrong_kind_error(snapshot_kind, kind.value());
  const std::uint32_t supported = artifact::schema_version_of(snapshot_kind);
  if (version.value() != supported) {
    return artifact::schema_version_error(snapshot_kind, version.value(), supported);
  }

  VocabularySnapshotArtifact snapshot;
  // The header is rebuilt from the values just checked.
  snapshot.header = artifact::Header{version.value(), kind.value()};
  corvane::Status body = json::read_record(document, context(), body_record, snapshot);
  if (!body.ok()) return invalid_snapshot(std::move(body.error()));

  // The digest is of the canonical form of what was read, so layout and
  // ignored keys do not matter, but every change of content does.
  if (vocabulary_digest(snapshot.vocabulary) != snapshot.content_digest) {
    // This is reached only after the whole body has been read, so a malformed body reports its
    // parse error rather than a mismatch.
    return artifact::digest_mismatch_error();
  }
  return snapshot;
}

}  // namespace corvane::vocab
