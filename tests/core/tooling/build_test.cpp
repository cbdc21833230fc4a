// `vocab build`: the config and source reading with its order of failures,
// the candidate path and the snapshot it writes, the model request's user
// message and the reading of a model's answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/artifact/artifact.h"
#include "core/tooling/tooling.h"
#include "core/vocab/vocab.h"
#include "tooling_test_support.h"

namespace corvane::tooling {
namespace {

using ::testing::ElementsAre;
using testing::outcome;
using testing::read_file;
using testing::TempDir;

// Raw text whose sha256 becomes config_digest in the expected provenance, so every byte here,
// spacing included, is part of the expected snapshot.
constexpr std::string_view config_yaml = R"(product: Docs
apps:
  web: {project: 7, host: https://eu.posthog.com, audience: editors}
  admin: {project: 8, host: https://eu.posthog.com, audience: staff}
)";

// The config's apps, listed the other way round.
constexpr std::string_view candidate_yaml = R"(version: 1
apps:
  admin: {project: 8, host: https://eu.posthog.com, audience: staff}
  web: {project: 7, host: https://eu.posthog.com, audience: editors}
surfaces:
  - {id: web.home, app: web, route: /, name: Home}
)";

// A build over files of one scratch directory.
struct BuildFixture {
  TempDir dir;
  VocabBuildOptions options;

  // Writes the config, two sources and a candidate. out names a file not yet created in the same
  // directory, so each test reads exactly what its build wrote.
  BuildFixture() {
    options.config = dir.put("docs.yaml", config_yaml);
    options.sources = {dir.put("a.tsx", "export const x = 1;\n"), dir.put("b.ts", "y")};
    options.candidate = dir.put("candidate.yaml", candidate_yaml);
    options.out = dir.file("snapshot.json");
  }
};

// Expected snapshot bytes: compact, keys in the order schema_version, kind, content_digest,
// provenance, vocabulary, with one trailing line feed. The digest and vocabulary JSON come from
// the vocab library, so what is checked is the layout.
std::string snapshot_text(const vocab::Vocabulary& vocabulary, std::string_view provenance) {
  return R"({"schema_version":1,"kind":"vocabulary_snapshot","content_digest":")" +
         vocab::vocabulary_digest(vocabulary) + R"(","provenance":)" + std::string(provenance) +
         R"(,"vocabulary":)" + vocab::vocabulary_json(vocabulary) + "}\n";
}

TEST(VocabBuild, CandidateBecomesASnapshotWithItsProvenance) {
  BuildFixture f;
  f.options.model = "some/model";  // the candidate wins; no client, no key
  Status built = vocab_build(f.options);
  ASSERT_TRUE(built.ok()) << outcome(built);
  // The candidate lists admin then web, the config web then admin, and the build still succeeds,
  // so the apps are compared without regard to order.
  Result<vocab::Vocabulary> candidate = vocab::parse_vocabulary_text(candidate_yaml);
  ASSERT_TRUE(candidate.ok());
  // The config digest is over the raw file text, and source_revision is null when unset. Each
  // source is named by its file name with the sha256 of its bytes, in the order given.
  std::string provenance = R"({"config_digest":")" + artifact::sha256_hex(config_yaml) +
                           R"(","source_revision":null,"sources":[{"name":"a.tsx","sha256":")" +
                           artifact::sha256_hex("export const x = 1;\n") +
                           R"("},{"name":"b.ts","sha256":")" + artifact::sha256_hex("y") +
                           R"("}],"generator":{"mode":"validated_candidate"}})";
  EXPECT_EQ(read_file(f.dir.file("snapshot.json")), snapshot_text(*candidate, provenance));
}

TEST(VocabBuild, SnapshotCandidateGetsTheNewProvenance) {
  BuildFixture f;
  f.options.source_revision = "first";
  ASSERT_TRUE(vocab_build(f.options).ok());
  // The snapshot just written is itself a valid candidate.
  std::string first = read_file(f.dir.file("snapshot.json"));
  // The first snapshot, its provenance included, is the new candidate. Only its vocabulary is
  // kept; the provenance is rebuilt from this build's revision and sources.
  f.options.candidate = f.dir.put("candidate.json", first);
  f.options.source_revision = "second";
  // b.ts stays, a.tsx goes and c.tsx is added, so the expected provenance lists b.ts then c.tsx.
  f.options.sources = {f.options.sources[1], f.dir.put("c.tsx", "z")};
  f.options.out = f.dir.file("again.json");
  Status built = vocab_build(f.options);
  ASSERT_TRUE(built.ok()) << outcome(built);

  // The vocabulary went through a snapshot and back unchanged, so the same YAML gives the expected
  // digest and body.
  Result<vocab::Vocabulary> candidate = vocab::parse_vocabulary_text(candidate_yaml);
  ASSERT_TRUE(candidate.ok());
  std::string provenance = R"({"config_digest":")" + artifact::sha256_hex(config_yaml) +
                           R"(","source_revision":"second","sources":[{"name":"b.ts","sha256":")" +
                           artifact::sha256_hex("y") + R"("},{"name":"c.tsx","sha256":")" +
                           artifact::sha256_hex("z") +
                           R"("}],"generator":{"mode":"validated_candidate"}})";
  EXPECT_EQ(read_file(f.dir.file("again.json")), snapshot_text(*candidate, provenance));
}

TEST(VocabBuild, SourcesWithOneNameBothStay) {
  BuildFixture f;
  std::filesystem::create_directory(f.dir.file("one"));
  std::filesystem::create_directory(f.dir.file("two"));
  // Both files are named index.ts; the provenance lists both in order rather than merging them by
  // name.
  f.options.sources = {f.dir.put("one/index.ts", "1"), f.dir.put("two/index.ts", "2")};
  ASSERT_TRUE(vocab_build(f.options).ok());
  std::string written = read_file(f.dir.file("snapshot.json"));
  EXPECT_THAT(written, ::testing::HasSubstr(R"("sources":[{"name":"index.ts","sha256":")" +
                                            artifact::sha256_hex("1") +
                                            R"("},{"name":"index.ts","sha256":")" +
                                            artifact::sha256_hex("2") + "\"}]"));
}

// When a case breaks two things, want names the one checked first. The config is read before any
// source, sources are checked before the candidate, and the candidate's version before its apps.
TEST(VocabBuild, FailuresComeInOrderAndWriteNothing) {
  struct Case {
    std::string name;
    std::function<void(BuildFixture&)> change;
    std::string want;  // "{dir}" stands for the scratch directory
  };
  // The config's apps in reverse order, but web's host differs, so this must still count as
  // different apps.
  const std::string wrong_host = R"(version: 1
apps:
  admin: {project: 8, host: https://eu.posthog.com, audience: staff}
  web: {project: 7, host: https://us.posthog.com, audience: editors}
surfaces: []
)";
  // Read failures end with the system's error text and number, in the form this suffix shows.
  const std::string enoent = ": No such file or directory (os error 2)";
  // The source ending in .. is reported as a directory that cannot be read, not as a path with no
  // file name, so a source is read before its name is taken. A bare scalar config reports the same
  // null as a config without apps.
  const Case cases[] = {
      {"config unreadable before a bad source",
       [](BuildFixture& f) {
         f.options.config = f.dir.file("none.yaml");
         // A source that is not UTF-8 is added too, but it is never reported because the config
         // fails first.
         f.options.sources.push_back(f.dir.put("logo.png", "\x89PNG\xff"));
       },
       "reading {dir}/none.yaml" + enoent},
      {"two documents",
       [](BuildFixture& f) { f.options.config = f.dir.put("c.yaml", "apps: {}\n---\napps: {}\n"); },
       "config is not YAML/JSON: deserializing from YAML containing more than one document is "
       "not supported"},
      {"empty config", [](BuildFixture& f) { f.options.config = f.dir.put("c.yaml", ""); },
       "config is not YAML/JSON: EOF while parsing a value"},
      {"config of comments only",
       [](BuildFixture& f) { f.options.config = f.dir.put("c.yaml", "# nothing\n\n"); },
       "config is not YAML/JSON: EOF while parsing a value"},
      {"no apps",
       [](BuildFixture& f) { f.options.config = f.dir.put("c.yaml", "product: Docs\n"); },
       "config must define apps: invalid type: null, expected a map"},
      {"apps as a list",
       [](BuildFixture& f) { f.options.config = f.dir.put("c.yaml", "apps: [web]\n"); },
       "config must define apps: invalid type: sequence, expected a map"},
      {"config a scalar", [](BuildFixture& f) { f.options.config = f.dir.put("c.yaml", "apps\n"); },
       "config must define apps: invalid type: null, expected a map"},
      {"bad source before a bad candidate",
       [](BuildFixture& f) {
         // The byte 0xff cannot occur in UTF-8, so this source fails. The candidate below would
         // fail its version check, but it is reached only after the sources.
         f.options.sources.push_back(f.dir.put("logo.png", "\x89PNG\xff"));
         f.options.candidate = f.dir.put("c.yaml", "version: 3\n");
       },
       "source logo.png is not UTF-8"},
      {"source path ending in ..",
       [](BuildFixture& f) { f.options.sources.push_back(f.dir.path() + "/.."); },
       "reading {dir}/..: Is a directory (os error 21)"},
      {"missing source",
       [](BuildFixture& f) { f.options.sources.push_back(f.dir.file("none.ts")); },
       "reading {dir}/none.ts" + enoent},
      {"bad vocabulary before an apps mismatch",
       [](BuildFixture& f) {
         // Version 2 with no apps would also mismatch the config's apps; the version is reported,
         // so it is checked first.
         f.options.candidate = f.dir.put("c.yaml", "version: 2\napps: {}\nsurfaces: []\n");
       },
       "unsupported vocabulary version 2 (this build reads 1)"},
      {"another host",
       [&](BuildFixture& f) { f.options.candidate = f.dir.put("c.yaml", wrong_host); },
       "vocabulary apps differ from the config's"},
      {"one app fewer",
       [](BuildFixture& f) {
         // Apps come after surfaces here and one app is missing: a subset of the config's apps is
         // not accepted.
         f.options.candidate = f.dir.put(
             "c.yaml",
             "version: 1\nsurfaces: []\napps:\n  web: {project: 7, host: https://eu.posthog.com, "
             "audience: editors}\n");
       },
       "vocabulary apps differ from the config's"},
      {"unreadable candidate",
       [](BuildFixture& f) { f.options.candidate = f.dir.file("none.yaml"); },
       "reading {dir}/none.yaml" + enoent},
      {"neither candidate nor model", [](BuildFixture& f) { f.options.candidate.reset(); },
       "--model is required without --candidate"},
      {"missing output directory",
       [](BuildFixture& f) { f.options.out = f.dir.file("nowhere/s.json"); },
       "output directory does not exist: {dir}/nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuildFixture f;
    c.change(f);
    std::string want = c.want;
    // Replaces every "{dir}" in want with the scratch path; 5 is the length of "{dir}".
    for (std::size_t at; (at = want.find("{dir}")) != std::string::npos;) {
      want.replace(at, 5, f.dir.path());
    }
    Status built = vocab_build(f.options);
    EXPECT_EQ(outcome(built), want);
    // No failing build may leave snapshot.json behind, whatever stage failed.
    EXPECT_FALSE(std::filesystem::exists(f.dir.file("snapshot.json")));
  }
}

// The typed cause can be found in the error chain with find<VocabularyError>, so callers can
// branch on kind instead of the message text. A list for apps gives config_apps, and a one-app
// candidate with another host and audience gives apps_differ.
TEST(VocabBuild, ErrorsKeepTheirTypedCause) {
  BuildFixture f;
  f.options.config = f.dir.put("c.yaml", "apps: [web]\n");
  Status built = vocab_build(f.options);
  ASSERT_FALSE(built.ok());
  const VocabularyError* cause = built.error().find<VocabularyError>();
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->kind, VocabularyError::Kind::config_apps);

  BuildFixture g;
  g.options.candidate = g.dir.put(
      "c.yaml", "version: 1\nsurfaces: []\napps:\n  web: {project: 7, host: h, audience: a}\n");
  built = vocab_build(g.options);
  ASSERT_FALSE(built.ok());
  cause = built.error().find<VocabularyError>();
  ASSERT_NE(cause, nullptr);
  EXPECT_EQ(cause->kind, VocabularyError::Kind::apps_differ);
}

// Takes the last named path component: trailing slashes, empty components and a trailing . are
// skipped. A path ending in .., a root or an empty path has no name.
TEST(SourceFileName, FinalNamedComponentOrNone) {
  struct Case {
    std::string_view path;
    std::string_view want;  // "" for no name
  };
  const Case cases[] = {
      {"a/b.tsx", "b.tsx"},
      {"b.tsx", "b.tsx"},
      {"-", "-"},
      {"a/b.tsx/", "b.tsx"},
      {"a/./", "a"},
      {"a//b", "b"},
      {"a/..", ""},
      {"..", ""},
      {".", ""},
      {"/", ""},
      {"", ""},
      {"dir/\xff\x61.ts", "\xef\xbf\xbd\x61.ts"},
  };
  // The last case shows a byte that is not UTF-8 turned into U+FFFD, the bytes EF BF BD, rather
  // than an error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<std::string> name = source_file_name(c.path);
    // An empty want means the call must fail with the no-name message.
    if (c.want.empty()) {
      EXPECT_EQ(outcome(name), "source path has no file name");
    } else {
      ASSERT_TRUE(name.ok());
      EXPECT_EQ(*name, c.want);
    }
  }
}

// The message is "Config:", the compact config, and "Sources:". Each source then follows as an
// empty line, "File: " with its name, its text and a line feed.
TEST(VocabularyUserMessage, ConfigThenEverySourceAsRead) {
  Result<json::Value> config = json::parse(R"({"apps":{}})");
  ASSERT_TRUE(config.ok());
  const ReadSource sources[] = {{"a.tsx", "x"}, {"b.ts", "y"}};
  EXPECT_EQ(vocabulary_user_message(*config, sources),
            "Config:\n{\"apps\":{}}\nSources:\n\nFile: a.tsx\nx\n\nFile: b.ts\ny\n");
  // A text that ends in a line feed is followed by an empty line; keys stay
  // in document order.
  Result<json::Value> ordered = json::parse(R"({"z": 1, "apps": {"b": null}})");
  // Whitespace in the parsed config is dropped on output, but its key order is not changed.
  ASSERT_TRUE(ordered.ok());
  const ReadSource one[] = {{"c.ts", "line\n"}};
  EXPECT_EQ(vocabulary_user_message(*ordered, one),
            "Config:\n{\"z\":1,\"apps\":{\"b\":null}}\nSources:\n\nFile: c.ts\nline\n\n");
}

// YAML is refused here even though vocabulary files may be YAML. 30 is the length of the "model
// vocabulary is not JSON: " prefix that precedes the parser's own text.
TEST(ParseModelVocabulary, JsonOnlyPlainOrSnapshot) {
  EXPECT_EQ(outcome(parse_model_vocabulary("version: 1\napps: {}\n")).substr(0, 30),
            "model vocabulary is not JSON: ");
  Result<vocab::Vocabulary> plain =
      parse_model_vocabulary(R"({"version":1,"apps":{},"surfaces":[]})");
  EXPECT_TRUE(plain.ok()) << outcome(plain);
  EXPECT_EQ(outcome(parse_model_vocabulary(R"({"version":2,"apps":{},"surfaces":[]})")),
            "unsupported vocabulary version 2 (this build reads 1)");
  // A snapshot-shaped answer is read as a snapshot, digest and all.
  EXPECT_EQ(outcome(parse_model_vocabulary(
                R"({"schema_version":1,"kind":"vocabulary_snapshot","content_digest":"0",)"
                R"("provenance":{"config_digest":"","sources":[],"generator":null},)"
                R"("vocabulary":{"version":1,"apps":{},"surfaces":[]}})")),
            "invalid vocabulary snapshot: vocabulary snapshot content does not match its digest");
}

}  // namespace
}  // namespace corvane::tooling
