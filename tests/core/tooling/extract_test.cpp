/*
 * Tests the vocabulary extract artifact from both ends: the writer's exact one-record-per-line
 * JSON, the reader's tolerance of other shapes, the position reported for each parse failure, the
 * kind and version check done on load, literal kind names, and publishing to disk.
 * `sample_extract` and `sample_text` are a matched pair. The writer must turn the value into
 * exactly that text, and the reader must turn the text back into an equal value. `complete_with`
 * and `at_last` build the inputs and expected positions for the failure table.
 */
#include "core/tooling/extract.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <variant>

#include "tooling_test_support.h"

namespace corvane::tooling {
namespace {

using artifact::ArtifactKind;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fills every list: a rendered page route with a layout, a parameter route left at its defaults, a
// plain and a template literal, and one event. The 64-character runs are only copied into
// `sha256`; nothing here hashes file content.
VocabularyExtract sample_extract() {
  VocabularyExtract x;
  x.app = "web";
  x.files = {{"app/root.tsx", std::string(64, 'a')},
             {"app/routes/_index.tsx", std::string(64, 'b')}};
  ExtractedRoute index;
  index.route = "/";
  index.file = "app/routes/_index.tsx";
  index.renders = true;
  index.page = true;
  index.layouts = {"app/root.tsx"};
  ExtractedRoute user;
  user.route = "/users/:id";
  user.params = {"id"};
  user.file = "app/routes/users.$id.tsx";
  x.routes = {index, user};
  // Aggregate order is id, kind, value, template, at, routes, the same order the six-element array
  // form uses in the read tests.
  ExtractedLiteral plain{"93b59e2060cb", LiteralKind::testid,       "submit",
                         false,          "app/routes/_index.tsx:4", {"/"}};
  ExtractedLiteral templ{"0123456789ab", LiteralKind::text, "Open {name}",
                         true,           "app/root.tsx:10", {}};
  x.literals = {plain, templ};
  x.events = {{"app/routes/_index.tsx:7", "capture", "signup"}};
  return x;
}

// Header members sit on the first line, then each list key opens its own line with one record per
// line. Defaults are omitted: empty `params` and `layouts`, and a false `template`. `renders`,
// `page` and the literal's `routes` are written even when false or empty.
constexpr std::string_view sample_text =
    R"({"schema_version":1,"kind":"vocabulary_extract","app":"web","routes_from":"react-router-flat-routes",)"
    "\n"
    R"("files":[)"
    "\n"
    R"({"name":"app/root.tsx","sha256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},)"
    "\n"
    R"({"name":"app/routes/_index.tsx","sha256":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"})"
    "\n]"
    ",\n"
    R"("routes":[)"
    "\n"
    R"({"route":"/","file":"app/routes/_index.tsx","renders":true,"page":true,"layouts":["app/root.tsx"]},)"
    "\n"
    R"({"route":"/users/:id","params":["id"],"file":"app/routes/users.$id.tsx","renders":false,"page":false})"
    "\n]"
    ",\n"
    R"("literals":[)"
    "\n"
    R"({"id":"93b59e2060cb","kind":"testid","value":"submit","at":"app/routes/_index.tsx:4","routes":["/"]},)"
    "\n"
    R"({"id":"0123456789ab","kind":"text","value":"Open {name}","template":true,"at":"app/root.tsx:10","routes":[]})"
    "\n]"
    ",\n"
    R"("events":[)"
    "\n"
    R"({"at":"app/routes/_index.tsx:7","call":"capture","name":"signup"})"
    "\n]}\n";

// Byte-for-byte comparison, so any change to member order, spacing or line breaks in the writer
// fails here.
TEST(WriteVocabularyExtract, WritesOneRecordPerLine) {
  EXPECT_EQ(write_vocabulary_extract(sample_extract()), sample_text);
}

// With no records, the closing bracket stays on the key's line, `"files":[],`, instead of moving
// to a line of its own.
TEST(WriteVocabularyExtract, EmptyListsStayOnTheirKeyLine) {
  VocabularyExtract x;
  x.app = "a";
  EXPECT_EQ(write_vocabulary_extract(x),
            "{\"schema_version\":1,\"kind\":\"vocabulary_extract\",\"app\":\"a\","
            "\"routes_from\":\"react-router-flat-routes\",\n"
            "\"files\":[],\n\"routes\":[],\n\"literals\":[],\n\"events\":[]}\n");
}

TEST(WriteVocabularyExtract, EscapesOnlyQuotesBackslashesAndControls) {
  VocabularyExtract x;
  x.app = "q\"b\\t\tc\x01 e\x1b/\xE2\x80\xA8\xC3\xA9\x7F";
  std::string text = write_vocabulary_extract(x);
  EXPECT_THAT(text, HasSubstr(R"("app":"q\"b\\t\tc\u0001 e\u001b/)"
                              "\xE2\x80\xA8\xC3\xA9\x7F\""));
}

// Round trip: reading what was written gives an equal value, so writer and reader agree on every
// field, including the defaults the writer leaves out.
TEST(ReadVocabularyExtract, ReadsBackWhatWasWritten) {
  VocabularyExtract x = sample_extract();
  Result<VocabularyExtract> back = read_vocabulary_extract(write_vocabulary_extract(x));
  ASSERT_TRUE(back.ok()) << back.error().chain_text();
  EXPECT_EQ(*back, x);

  // Extra keys anywhere, whitespace around, records given as arrays and a
  // kind given as an object: the same value.
  std::string varied =
      " \n{\"extra\":{\"deep\":[1,2,{}]},\"app\":\"web\",\"kind\":{\"vocabulary_extract\":null},"
      "\"routes_from\":\"react-router-flat-routes\",\"schema_version\":1,"
      "\"files\":[[\"app/root.tsx\",\"" +
      std::string(64, 'a') +
      "\"],"
      "{\"x\":1,\"name\":\"app/routes/_index.tsx\",\"sha256\":\"" +
      std::string(64, 'b') +
      "\"}],"
      "\"routes\":[[\"/\",[],\"app/routes/_index.tsx\",true,true,[\"app/root.tsx\"]],"
      "[\"/users/:id\",[\"id\"],\"app/routes/users.$id.tsx\",false,false]],"
      "\"literals\":[{\"id\":\"93b59e2060cb\",\"kind\":{\"testid\":null},\"value\":\"submit\","
      "\"at\":\"app/routes/_index.tsx:4\",\"routes\":[\"/\"],\"more\":null},"
      "[\"0123456789ab\",\"text\",\"Open {name}\",true,\"app/root.tsx:10\",[]]],"
      "\"events\":[[\"app/routes/_index.tsx:7\",\"capture\",\"signup\"]]} \t\n";
  // In the array form, fields are in declaration order. The second route stops after `page`, so
  // `layouts` has a default. Kinds given as objects, like `{"vocabulary_extract":null}`, read as
  // their key.
  Result<VocabularyExtract> same = read_vocabulary_extract(varied);
  ASSERT_TRUE(same.ok()) << same.error().chain_text();
  EXPECT_EQ(*same, x);
}

// The reader takes the header and `routes_from` as given, with no kind or version check;
// `load_vocabulary_extract` does that check.
TEST(ReadVocabularyExtract, KeepsValuesAsTheyStand) {
  std::string text =
      R"({"schema_version":7,"kind":{"trace":{}},"app":"","routes_from":"other","files":[],)"
      R"("routes":[],"literals":[["x","prop","v"]],"events":[]})";
  // The literal array of three lacks `at`, which has no default.
  Result<VocabularyExtract> short_literal = read_vocabulary_extract(text);
  // The reported length counts the defaulted `template` slot. It is the index of the first missing
  // field without a default: 4 for `at` here, and 5 for `routes` in the five-element case below.
  ASSERT_FALSE(short_literal.ok());
  EXPECT_THAT(short_literal.error().message(),
              StartsWith("invalid length 4, expected struct ExtractedLiteral with 6 elements"));

  std::string fine =
      R"({"schema_version":7,"kind":{"trace":{}},"app":"","routes_from":"other","files":[],)"
      R"("routes":[],"literals":[],"events":[]})";
  Result<VocabularyExtract> read = read_vocabulary_extract(fine);
  ASSERT_TRUE(read.ok()) << read.error().chain_text();
  // A header kind written as `{"trace":{}}` is accepted, unlike a literal kind with a map value,
  // which fails with "expected unit".
  EXPECT_EQ(read->header, (artifact::Header{7, ArtifactKind::trace}));
  EXPECT_EQ(read->routes_from, "other");
}

// `header` must end with a comma because it is pasted straight before `"app"`. The result is one
// line, which `at_last` relies on.
std::string complete_with(std::string_view header, std::string_view literals = "[]") {
  return "{" + std::string(header) +
         R"("app":"web","routes_from":"r","files":[],"routes":[],"literals":)" +
         std::string(literals) + R"(,"events":[]})";
}

// " at line 1 column N" for the last byte of the last `anchor` in a
// one-line text: where the reader stopped.
std::string at_last(const std::string& text, std::string_view anchor) {
  // Columns are 1-based, so the 0-based start plus the anchor's length is the column of its last
  // byte. For "[1]" with anchor "[", that is 0 + 1 = column 1.
  return " at line 1 column " + std::to_string(text.rfind(anchor) + anchor.size());
}

// Each message must match exactly, position included, and each cause must be a `JsonError`. Header
// faults here come from parsing, not from the artifact check.
TEST(ReadVocabularyExtract, ReportsEachFailureWhereItStopped) {
  struct Case {
    std::string name;
    std::string text;
    std::string message;
    std::string anchor;  // empty: the message carries its position already
  };
  const std::string kinds =
      "one of `recording`, `trace`, `analysis_request`, `analysis`, `vocabulary_snapshot`, "
      "`vocabulary_check`, `vocabulary_extract`, `recording_page`, `session`";
  const std::string literal_kinds =
      "one of `testid`, `aria`, `title`, `placeholder`, `href`, `text`, `prop`";
  const std::string header = R"("schema_version":1,"kind":"trace",)";
  // Missing fields and a duplicate `kind` are reported at the closing brace, once the whole object
  // is read. A duplicate member is reported at the opening quote of its second value. A
  // seven-element literal fails as trailing characters at the extra element, not as a length
  // error.
  const Case cases[] = {
      {"empty input", "", "EOF while parsing a value at line 1 column 1", ""},
      {"top-level array", "[1]", "invalid type: sequence, expected struct VocabularyExtract", "["},
      {"missing routes_from", R"({"schema_version":1,"kind":"vocabulary_extract","app":"x"})",
       "missing field `routes_from`", "}"},
      // Members are tested before the header is read.
      {"missing members first", R"({"kind":"nope","kind":1})", "missing field `app`", "}"},
      {"duplicate kind",
       complete_with(R"("kind":"vocabulary_extract","schema_version":1,"kind":"trace",)"),
       "duplicate field `kind`", "}"},
      {"duplicate member", R"({"app":"a","app":"b"})", "duplicate field `app`", R"("app":")"},
      {"missing kind", complete_with(R"("schema_version":1,)"), "missing field `kind`", "}"},
      {"missing version", complete_with(R"("kind":"trace",)"), "missing field `schema_version`",
       "}"},
      {"unknown kind", complete_with(R"("schema_version":1,"kind":"vocab",)"),
       "unknown variant `vocab`, expected " + kinds, "}"},
      {"kind of another type", complete_with(R"("schema_version":1,"kind":3,)"),
       "invalid type: integer `3`, expected string or map", "}"},
      {"version too big", complete_with(R"("schema_version":4294967296,"kind":"trace",)"),
       "invalid value: integer `4294967296`, expected u32", "}"},
      {"literal kind unknown",
       complete_with(header, R"([{"id":"i","kind":"label","value":"v","at":"a:1","routes":[]}])"),
       "unknown variant `label`, expected " + literal_kinds, R"("label")"},
      {"literal kind as object with a value",
       complete_with(header,
                     R"([{"id":"i","kind":{"text":{}},"value":"v","at":"a:1","routes":[]}])"),
       "invalid type: map, expected unit", R"("text":{)"},
      {"literal of five", complete_with(header, R"([["i","text","v",false,"a:1"]])"),
       "invalid length 5, expected struct ExtractedLiteral with 6 elements", R"("a:1"])"},
      {"literal of three", complete_with(header, R"([["i","text","v"]])"),
       "invalid length 4, expected struct ExtractedLiteral with 6 elements", R"("v"])"},
      {"record too long", complete_with(header, R"([["i","text","v",false,"a:1",[],9]])"),
       "trailing characters", ",9"},
      {"wrong member type", R"({"app":5})", "invalid type: integer `5`, expected a string",
       R"("app":5)"},
      {"route not a record", R"({"routes":[5]})",
       "invalid type: integer `5`, expected struct ExtractedRoute", "[5"},
      {"trailing characters", complete_with(header) + " x", "trailing characters", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<VocabularyExtract> read = read_vocabulary_extract(c.text);
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(std::holds_alternative<JsonError>(read.error().cause()));
    std::string want = c.message;
    // An empty anchor adds nothing, as for the EOF case, whose message already ends with column 1.
    if (!c.anchor.empty()) want += at_last(c.text, c.anchor);
    EXPECT_EQ(read.error().chain_text(), want);
  }
}

// A parse failure is wrapped with "loading extract <name>: ". A wrong kind or version is a bare
// `ArtifactError` without that prefix. The trace text fails at column 60, its closing brace,
// because `routes_from` is missing.
TEST(LoadVocabularyExtract, ChecksKindAndVersionWithoutLoadingContext) {
  struct Case {
    std::string name;
    std::string text;
    std::string message;
    bool artifact_error;
  };
  const Case cases[] = {
      {"a trace artifact", R"({"schema_version":3,"kind":"trace","app":"web","actions":[]})",
       "loading extract x.json: missing field `routes_from` at line 1 column 60", false},
      {"another kind", complete_with(R"("schema_version":1,"kind":"trace",)"),
       "expected a VocabularyExtract artifact, got Trace", true},
      {"another version", complete_with(R"("schema_version":2,"kind":"vocabulary_extract",)"),
       "unsupported VocabularyExtract schema version 2 (this build reads 1)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument only shows up in the prefix of a parse failure.
    Result<VocabularyExtract> loaded = load_vocabulary_extract(c.text, "x.json");
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.error().chain_text(), c.message);
    EXPECT_EQ(std::holds_alternative<ArtifactError>(loaded.error().cause()), c.artifact_error);
  }
  // The writer's own header passes the load check, so what it writes and what load accepts agree
  // on kind and version.
  Result<VocabularyExtract> good =
      load_vocabulary_extract(write_vocabulary_extract(sample_extract()), "x.json");
  ASSERT_TRUE(good.ok()) << good.error().chain_text();
}

// Each listed name must match and map back to the same name. Matching is case-sensitive, so "Text"
// fails, and an empty name fails too.
TEST(MatchLiteralKind, AcceptsExactlyTheSevenNames) {
  for (std::string_view name : literal_kind_names()) {
    Result<LiteralKind> kind = match_literal_kind(name);
    ASSERT_TRUE(kind.ok());
    EXPECT_EQ(literal_kind_name(*kind), name);
  }
  EXPECT_FALSE(match_literal_kind("Text").ok());
  EXPECT_FALSE(match_literal_kind("").ok());
}

// Publishing goes through a temporary file named `.corvane-<n>-<n>.tmp` in the target's directory.
// On failure, the error names that temporary and no temporary file is left behind.
TEST(PublishVocabularyExtract, WritesTheTextOrNamesTheTemporaryFileThatFailed) {
  testing::TempDir dir;
  const std::string target = dir.file("x.json");
  Status published = publish_vocabulary_extract(sample_extract(), target);
  ASSERT_TRUE(published.ok()) << published.error().chain_text();
  EXPECT_EQ(testing::read_file(target), write_vocabulary_extract(sample_extract()));

  // A write that the file size limit refuses, as a full disk would.
  const std::string refused = dir.file("y.json");
  // A soft `RLIMIT_FSIZE` of 0 makes any write that grows a file fail with EFBIG, "File too
  // large", error 27.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit none = saved;
  none.rlim_cur = 0;
  // Exceeding the size limit also raises SIGXFSZ, which would end the test process by default.
  // Ignoring it lets the write return an error instead.
  sighandler_t previous = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered and the hard limit is kept, so restoring `saved` right after
  // the call is allowed.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  Status failed = publish_vocabulary_extract(sample_extract(), refused);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().chain_text(),
              ::testing::MatchesRegex("creating " + dir.path() +
                                      "/\\.corvane-[0-9]+-[0-9]+\\.tmp: File too large "
                                      "\\(os error 27\\)"));
  // Neither `y.json` nor the temporary file exists after the failed publish.
  EXPECT_THAT(dir.entries(), ::testing::ElementsAre("x.json"));  // no temporary file left
}

}  // namespace
}  // namespace corvane::tooling
