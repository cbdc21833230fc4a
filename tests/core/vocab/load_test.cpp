// Loading vocabularies from files (YAML, JSON, snapshots), the error chains
// of every failure, and the snapshot artifact written and read back.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "core/artifact/digest.h"
#include "core/vocab/vocab.h"
#include "vocab_test_support.h"

namespace corvane::vocab {
namespace {

using testing::fixture_path;
using ::testing::HasSubstr;
using testing::read_file;
using ::testing::StartsWith;
using Kind = VocabularyError::Kind;

// Failure and edge-case fixtures sit in the "load/" subdirectory, while the shared webshop
// fixtures are read with fixture_path directly.
std::string load_path(std::string_view name) { return fixture_path("load/" + std::string(name)); }

// Two digests are checked here: vocabulary_digest hashes the canonical JSON rendering, so YAML and
// JSON sources with the same content agree, while LoadedVocabulary::digest hashes the raw file.
TEST(LoadVocabulary, WebShopYamlAndJsonGiveTheSameContent) {
  Result<LoadedVocabulary> yaml = load_vocabulary(fixture_path("webshop.yaml"));
  Result<LoadedVocabulary> json = load_vocabulary(fixture_path("webshop.json"));
  ASSERT_TRUE(yaml.ok()) << yaml.error().chain_text();
  ASSERT_TRUE(json.ok()) << json.error().chain_text();
  const std::string canonical = read_file(fixture_path("webshop.canonical.json"));
  EXPECT_EQ(vocabulary_json(yaml->vocabulary), canonical);
  EXPECT_EQ(vocabulary_json(json->vocabulary), canonical);
  // Equal content digests follow from both loads rendering the identical canonical text compared
  // just above.
  EXPECT_EQ(vocabulary_digest(yaml->vocabulary), vocabulary_digest(json->vocabulary));
  // The content digest is the SHA-256 of exactly the canonical text, with nothing added around it.
  EXPECT_EQ(vocabulary_digest(yaml->vocabulary), artifact::sha256_hex(canonical));
  // The load digest is of the file's bytes, which differ.
  EXPECT_EQ(yaml->digest, artifact::sha256_hex(read_file(fixture_path("webshop.yaml"))));
  EXPECT_EQ(json->digest, artifact::sha256_hex(read_file(fixture_path("webshop.json"))));
  // Both files give the same vocabulary, yet their load digests differ because their bytes differ.
  EXPECT_NE(yaml->digest, json->digest);
  // Spot checks that parsed values are right, and not only their canonical rendering.
  EXPECT_EQ(yaml->vocabulary.thresholds.rage_clicks, 4u);
  EXPECT_EQ(yaml->vocabulary.error_text.size(), 3u);
}

// load_vocabulary wraps each failure in the context "loading vocabulary {path}: ", so the whole
// chain text is compared, and the innermost cause must be a VocabularyError of the listed kind.
TEST(LoadVocabulary, FailuresReadAsErrorChains) {
  struct Case {
    std::string_view file;
    Kind kind;
    std::string after_context;  // the chain after "loading vocabulary {path}: "
  };
  // Snapshot failures add "invalid vocabulary snapshot: ", and failures to decode the artifact
  // itself add a second, artifact-level prefix after it.
  const std::string snapshot = "invalid vocabulary snapshot: ";
  const std::string invalid_artifact = snapshot + "invalid VocabularySnapshot artifact: ";
  // version_2_repeated_surface reports version, not duplicate_surface, so the version check runs
  // first. snapshot_version_2 and snapshot_repeated_surface report their plain-vocabulary errors
  // with no snapshot prefix. The tampered, reordered and upper-digest files all end in one
  // mismatch message.
  const Case cases[] = {
      {"two_documents.yaml", Kind::syntax,
       "vocabulary is not YAML/JSON: deserializing from YAML containing more than one document "
       "is not supported"},
      {"unsupported_version.yaml", Kind::version,
       "unsupported vocabulary version 2 (this build reads 1)"},
      {"repeated_surface.yaml", Kind::duplicate_surface,
       "surface id home is declared more than once"},
      {"version_2_repeated_surface.yaml", Kind::version,
       "unsupported vocabulary version 2 (this build reads 1)"},
      {"missing_version.yaml", Kind::invalid, "invalid vocabulary: missing field `version`"},
      {"empty.yaml", Kind::invalid,
       "invalid vocabulary: invalid type: null, expected struct Vocabulary"},
      {"list_document.yaml", Kind::invalid,
       "invalid vocabulary: invalid type: string \"version\", expected u32"},
      {"plain_with_vocabulary_key.yaml", Kind::snapshot,
       invalid_artifact + "invalid type: null, expected string or map"},
      {"snapshot_tampered.json", Kind::snapshot,
       snapshot + "vocabulary snapshot content does not match its digest"},
      {"snapshot_reordered_surfaces.json", Kind::snapshot,
       snapshot + "vocabulary snapshot content does not match its digest"},
      {"snapshot_upper_digest.json", Kind::snapshot,
       snapshot + "vocabulary snapshot content does not match its digest"},
      {"snapshot_of_trace.json", Kind::snapshot,
       snapshot + "expected a VocabularySnapshot artifact, got Trace"},
      {"snapshot_schema_2.json", Kind::snapshot,
       snapshot + "unsupported VocabularySnapshot schema version 2 (this build reads 1)"},
      {"snapshot_unknown_kind.json", Kind::snapshot,
       invalid_artifact +
           "unknown variant `vocab`, expected one of `recording`, `trace`, `analysis_request`, "
           "`analysis`, `vocabulary_snapshot`, `vocabulary_check`, `vocabulary_extract`, "
           "`recording_page`, `session`"},
      {"snapshot_without_surfaces.json", Kind::snapshot,
       invalid_artifact + "missing field `surfaces`"},
      {"snapshot_without_generator.json", Kind::snapshot,
       invalid_artifact + "missing field `generator`"},
      {"snapshot_version_2.json", Kind::version,
       "unsupported vocabulary version 2 (this build reads 1)"},
      {"snapshot_repeated_surface.json", Kind::duplicate_surface,
       "surface id home is declared more than once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = load_path(c.file);
    Result<LoadedVocabulary> loaded = load_vocabulary(path);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().chain_text(), "loading vocabulary " + path + ": " + c.after_context);
    // cause() yields a variant, and get_if gives null when the innermost cause is another error
    // type, so the assertion stops the case before kind is read.
    const VocabularyError* cause = std::get_if<VocabularyError>(&loaded.error().cause());
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->kind, c.kind);
  }
}

// The parser's own wording after the prefix is not pinned down. Only the " at line " position
// marker and the syntax kind, found anywhere in the chain, are required.
TEST(LoadVocabulary, SyntaxErrorCarriesTheYamlPosition) {
  const std::string path = load_path("not_yaml.yaml");
  Result<LoadedVocabulary> loaded = load_vocabulary(path);
  ASSERT_FALSE(loaded.ok());
  EXPECT_THAT(loaded.error().chain_text(),
              StartsWith("loading vocabulary " + path + ": vocabulary is not YAML/JSON: "));
  EXPECT_THAT(loaded.error().chain_text(), HasSubstr(" at line "));
  EXPECT_EQ(loaded.error().find<VocabularyError>()->kind, Kind::syntax);
}

// Both snapshot layouts, snapshot.json and snapshot_relaid.json, must load; a later test shows
// that they also give the same canonical digest.
TEST(LoadVocabulary, ReadsTheseFilesWithoutError) {
  for (const char* file : {"one_document_with_marker.yaml", "kind_without_vocabulary.json",
                           "snapshot.json", "snapshot_relaid.json", "emoji_escapes.json"}) {
    SCOPED_TRACE(file);
    Result<LoadedVocabulary> loaded = load_vocabulary(load_path(file));
    EXPECT_TRUE(loaded.ok()) << loaded.error().chain_text();
  }
}

// The load succeeds with version 1, so a key repeated in a mapping is not an error and the later
// value replaces the earlier one.
TEST(LoadVocabulary, MappingGivingVersionTwiceTakesTheLaterValue) {
  Result<LoadedVocabulary> loaded = load_vocabulary(load_path("version_twice.yaml"));
  ASSERT_TRUE(loaded.ok()) << loaded.error().chain_text();
  EXPECT_EQ(loaded->vocabulary.version, 1u);
}

// 1e400 overflows a double, and the parser reports it as null, which fails the f64 type check
// instead of becoming infinity. parse_vocabulary_text adds no loading context, so the chain starts
// at "invalid vocabulary".
TEST(LoadVocabulary, ThresholdBeyondTheFloatRangeIsRefusedAsNull) {
  Result<Vocabulary> v =
      parse_vocabulary_text("version: 1\napps: {}\nsurfaces: []\nthresholds: {slow_ms: 1e400}\n");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().chain_text(), "invalid vocabulary: invalid type: null, expected f64");
}

// I/O failures keep only their own "reading {path}: " context and are not wrapped in "loading
// vocabulary", and find<IoError> still locates the I/O cause in the chain.
TEST(LoadVocabulary, ReadErrorsPassThroughWithoutTheLoadingContext) {
  const std::string path = load_path("no_such_file.yaml");
  Result<LoadedVocabulary> loaded = load_vocabulary(path);
  ASSERT_FALSE(loaded.ok());
  EXPECT_THAT(loaded.error().chain_text(), StartsWith("reading " + path + ": "));
  EXPECT_NE(loaded.error().find<IoError>(), nullptr);
}

TEST(LoadVocabulary, StandardInputIsNamedInTheContext) {
  // File descriptor 0 is saved, pointed at empty.yaml and restored before any assertion, so an
  // early return from a failed ASSERT cannot leave standard input redirected for later tests.
  const int saved = dup(0);
  ASSERT_GE(saved, 0);
  const int empty = open(load_path("empty.yaml").c_str(), O_RDONLY);
  ASSERT_GE(empty, 0);
  ASSERT_EQ(dup2(empty, 0), 0);
  // After dup2, descriptor 0 refers to the file on its own, so the extra descriptor can be closed
  // at once.
  close(empty);
  // The path "-" makes load_vocabulary read standard input.
  Result<LoadedVocabulary> loaded = load_vocabulary("-");
  dup2(saved, 0);
  close(saved);
  ASSERT_FALSE(loaded.ok());
  // An empty standard input fails like the empty.yaml fixture, and the context says "standard
  // input" instead of "-".
  EXPECT_EQ(loaded.error().chain_text(),
            "loading vocabulary standard input: invalid vocabulary: invalid type: null, expected "
            "struct Vocabulary");
}

// parse_vocabulary_text decides from the parsed document whether it is a snapshot or a plain
// vocabulary, and the chain shows which path was taken.
TEST(VocabularyDocument, TellsSnapshotsFromPlainVocabularies) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string chain;  // empty: loads
  };
  // A top-level array loads as a plain vocabulary, while an object carrying a "vocabulary" key is
  // taken as a snapshot even when its kind is null. Provenance decodes from a map or from an array
  // of at most four items. The last case gets past decoding and fails only on the digest "x".
  const Case cases[] = {
      {"array form", R"([1,{},[]])", ""},
      {"string", R"("vocabulary")",
       "invalid vocabulary: invalid type: string \"vocabulary\", expected struct Vocabulary"},
      {"number", "7", "invalid vocabulary: invalid type: integer `7`, expected struct Vocabulary"},
      {"kind null", R"({"kind":null,"schema_version":1,"vocabulary":{}})",
       "invalid vocabulary snapshot: invalid VocabularySnapshot artifact: invalid type: null, "
       "expected string or map"},
      // The kind is read before the version, and both before either is compared.
      {"negative version of another kind",
       R"({"kind":"trace","schema_version":-1,"vocabulary":{}})",
       "invalid vocabulary snapshot: invalid VocabularySnapshot artifact: invalid value: integer "
       "`-1`, expected u32"},
      {"content digest not a string",
       R"({"kind":"vocabulary_snapshot","schema_version":1,"content_digest":5,"provenance":{},"vocabulary":{}})",
       "invalid vocabulary snapshot: invalid VocabularySnapshot artifact: invalid type: integer "
       "`5`, expected a string"},
      {"content digest missing before provenance",
       R"({"kind":"vocabulary_snapshot","schema_version":1,"vocabulary":{"version":1,"apps":{},"surfaces":[]}})",
       "invalid vocabulary snapshot: invalid VocabularySnapshot artifact: missing field "
       "`content_digest`"},
      {"provenance without config digest",
       R"({"kind":"vocabulary_snapshot","schema_version":1,"content_digest":"x","provenance":{"sources":[],"generator":null},"vocabulary":{"version":1,"apps":{},"surfaces":[]}})",
       "invalid vocabulary snapshot: invalid VocabularySnapshot artifact: missing field "
       "`config_digest`"},
      {"source digest without sha256",
       R"({"kind":"vocabulary_snapshot","schema_version":1,"content_digest":"x","provenance":["c",null,[{"name":"a"}],null],"vocabulary":{"version":1,"apps":{},"surfaces":[]}})",
       "invalid vocabulary snapshot: invalid VocabularySnapshot artifact: missing field `sha256`"},
      {"provenance array of five",
       R"({"kind":"vocabulary_snapshot","schema_version":1,"content_digest":"x","provenance":["c",null,[],null,1],"vocabulary":{"version":1,"apps":{},"surfaces":[]}})",
       "invalid vocabulary snapshot: invalid VocabularySnapshot artifact: invalid length 5, "
       "expected fewer elements in array"},
      {"array-form provenance and a wrong digest",
       R"({"kind":"vocabulary_snapshot","schema_version":1,"content_digest":"x","provenance":["c","rev",[["a","b"]],{"mode":"model"}],"vocabulary":{"version":1,"apps":{},"surfaces":[]}})",
       "invalid vocabulary snapshot: vocabulary snapshot content does not match its digest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Vocabulary> v = parse_vocabulary_text(c.text);
    if (c.chain.empty()) {
      EXPECT_TRUE(v.ok()) << v.error().chain_text();
    } else {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error().chain_text(), c.chain);
    }
  }
}

// Each digest is 64 characters, the length of a SHA-256 hex string, and appears verbatim in the
// file head expected by the next test.
VocabularyProvenance sample_provenance() {
  VocabularyProvenance p;
  p.config_digest = std::string(64, 'a');
  p.sources = {{"routes.tsx", std::string(64, 'b')}, {"menu.tsx", std::string(64, 'c')}};
  p.generator = testing::document(R"({"mode":"model","requested_model":"m","model":null})");
  return p;
}

// Round trip: new_vocabulary_snapshot sets content_digest from the canonical text,
// write_vocabulary_snapshot returns the digest of the file it wrote, and reloading gives the same
// canonical text with that file digest as the load digest.
TEST(VocabularySnapshot, WrittenSnapshotLoadsBackWithItsDigest) {
  Result<LoadedVocabulary> shop = load_vocabulary(fixture_path("webshop.yaml"));
  ASSERT_TRUE(shop.ok()) << shop.error().chain_text();
  const std::string canonical = vocabulary_json(shop->vocabulary);

  VocabularySnapshotArtifact snapshot =
      new_vocabulary_snapshot(std::move(shop->vocabulary), sample_provenance());
  EXPECT_EQ(snapshot.content_digest, artifact::sha256_hex(canonical));

  testing::TempDir dir;
  const std::string path = dir.file("snapshot.json");
  Result<std::string> written = write_vocabulary_snapshot(snapshot, path);
  ASSERT_TRUE(written.ok()) << written.error().chain_text();
  const std::string file = read_file(path);

  // Fields are written in a fixed order: schema_version, kind, content_digest, provenance, and
  // then the vocabulary. An unset source_revision is written as null.
  const std::string head =
      R"({"schema_version":1,"kind":"vocabulary_snapshot","content_digest":")" +
      snapshot.content_digest + R"(","provenance":{"config_digest":")" + std::string(64, 'a') +
      R"(","source_revision":null,"sources":[{"name":"routes.tsx","sha256":")" +
      std::string(64, 'b') + R"("},{"name":"menu.tsx","sha256":")" + std::string(64, 'c') +
      R"("}],"generator":{"mode":"model","requested_model":"m","model":null}},"vocabulary":)";
  // The canonical vocabulary text is embedded unchanged, and the file ends with the closing brace
  // and a newline.
  EXPECT_EQ(file, head + canonical + "}\n");
  // The returned digest covers the whole file, newline included.
  EXPECT_EQ(written.value(), artifact::sha256_hex(file));
  // The file digest covers the wrapper and the provenance too, so it never equals the content
  // digest alone.
  EXPECT_NE(written.value(), snapshot.content_digest);

  Result<LoadedVocabulary> again = load_vocabulary(path);
  ASSERT_TRUE(again.ok()) << again.error().chain_text();
  EXPECT_EQ(vocabulary_json(again->vocabulary), canonical);
  EXPECT_EQ(again->digest, written.value());
}

// Two files laid out differently must reduce to the same canonical text and therefore to the same
// digest.
TEST(VocabularySnapshot, CommittedSnapshotsCarryTheCanonicalDigest) {
  // The digest in the committed file was computed from the canonical text
  // independently of this code.
  const std::string expected = "03622364fb965a451c90960fadf96ec3eb9d7ef582195bee0a607f73ca3b3348";
  // Each file is checked separately, and SCOPED_TRACE names the file in any failure.
  for (const char* file : {"snapshot.json", "snapshot_relaid.json"}) {
    SCOPED_TRACE(file);
    Result<LoadedVocabulary> loaded = load_vocabulary(load_path(file));
    ASSERT_TRUE(loaded.ok()) << loaded.error().chain_text();
    EXPECT_EQ(vocabulary_digest(loaded->vocabulary), expected);
  }
}

TEST(VocabularySnapshot, SurrogatePairEscapesSurviveSnapshotAndReload) {
  Result<LoadedVocabulary> loaded = load_vocabulary(load_path("emoji_escapes.json"));
  ASSERT_TRUE(loaded.ok()) << loaded.error().chain_text();
  // Escaped characters are compared as decoded UTF-8 bytes, not as escape text.
  ASSERT_EQ(loaded->vocabulary.surfaces.size(), 1u);
  EXPECT_EQ(loaded->vocabulary.surfaces[0].id, "\xf0\x9f\x98\x80");
  // apps is a sequence of id and app pairs, so the first app is reached through .second.
  EXPECT_EQ(loaded->vocabulary.apps[0].second.audience, "smile \xf0\x9f\x98\x80 \xc2\x85");
  const std::string canonical = vocabulary_json(loaded->vocabulary);

  // Only source_revision is set; the written file shows the defaults of the other fields: an empty
  // sources list and a null generator.
  VocabularyProvenance provenance;
  provenance.source_revision = "4f2a9c1";
  VocabularySnapshotArtifact snapshot =
      new_vocabulary_snapshot(std::move(loaded->vocabulary), std::move(provenance));
  testing::TempDir dir;
  const std::string path = dir.file("emoji.snapshot.json");
  ASSERT_TRUE(write_vocabulary_snapshot(snapshot, path).ok());
  EXPECT_THAT(read_file(path),
              HasSubstr(R"("source_revision":"4f2a9c1","sources":[],"generator":null)"));

  Result<LoadedVocabulary> again = load_vocabulary(path);
  ASSERT_TRUE(again.ok()) << again.error().chain_text();
  // Writing and reloading must leave the decoded characters unchanged, so the canonical text
  // matches the one taken before the snapshot.
  EXPECT_EQ(vocabulary_json(again->vocabulary), canonical);
}

TEST(VocabularySnapshot, SerializesTheSameBytesItPublishes) {
  Result<Vocabulary> v = parse_vocabulary_text(R"({"version":1,"apps":{},"surfaces":[]})");
  ASSERT_TRUE(v.ok());
  // An empty provenance is passed, so the expected text shows its defaults: an empty config_digest
  // and a null source_revision.
  VocabularySnapshotArtifact snapshot = new_vocabulary_snapshot(std::move(v.value()), {});
  std::string text;
  {
    // The text is read only after the writer's scope ends and finish() has succeeded.
    json::Writer out(text);
    serialize_vocabulary_snapshot(snapshot, out);
    ASSERT_TRUE(out.finish().ok());
  }
  // The canonical vocabulary lists features, terms, statuses, events and gaps as empty arrays,
  // even though the input text omitted them.
  EXPECT_EQ(
      text,
      R"({"schema_version":1,"kind":"vocabulary_snapshot","content_digest":")" +
          snapshot.content_digest +
          R"(","provenance":{"config_digest":"","source_revision":null,"sources":[],"generator":null},"vocabulary":{"version":1,"apps":{},"surfaces":[],"features":[],"terms":[],"statuses":[],"events":[],"gaps":[]}})");
  // The serialized snapshot must also parse back through parse_vocabulary_text, so its content
  // digest agrees with the embedded vocabulary.
  Result<Vocabulary> back = parse_vocabulary_text(text);
  EXPECT_TRUE(back.ok()) << back.error().chain_text();
}

// config_apps_error and answer_not_json_error put the JSON error's text after their own prefix,
// while apps_differ_error has no inner cause. Each carries its own VocabularyError kind.
TEST(VocabularyErrors, MessagesOfTheToolingVariants) {
  Error config = config_apps_error(json::make_error("missing field `apps`"));
  EXPECT_EQ(config.chain_text(), "config must define apps: missing field `apps`");
  EXPECT_EQ(std::get<VocabularyError>(config.cause()).kind, Kind::config_apps);
  Error answer = answer_not_json_error(json::make_error("expected value at line 1 column 1"));
  EXPECT_EQ(answer.chain_text(), "model vocabulary is not JSON: expected value at line 1 column 1");
  EXPECT_EQ(apps_differ_error().chain_text(), "vocabulary apps differ from the config's");
  EXPECT_EQ(std::get<VocabularyError>(apps_differ_error().cause()).kind, Kind::apps_differ);
}

}  // namespace
}  // namespace corvane::vocab
