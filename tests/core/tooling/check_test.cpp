// `vocab check`: warnings, the citation and template forms, the report as
// written, and the command's failures.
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

using testing::outcome;
using testing::read_file;
using testing::TempDir;

// Two apps; chrome with and without an app; a list holding "*".
constexpr std::string_view vocabulary_yaml = R"(version: 1
apps:
  web:
    project: 7
    host: https://eu.posthog.com
    audience: editors
  admin:
    project: 8
    host: https://eu.posthog.com
    audience: staff
surfaces:
  - {id: web.home, app: web, route: /, name: Home, source: "app/routes/_index.tsx:3"}
  - {id: web.doc, app: web, route: "/d/:doc", name: Document}
  - {id: admin.users, app: admin, route: /users, name: Users}
features:
  - {id: web.nav, surface: "*", app: web, name: Navigation}
  - {id: stray, surface: "*", name: Stray chrome}
  - {id: listed, surface: ["*"], name: Listed star}
  - {id: lost, surface: "*", name: "Lost \"chrome\""}
)";

// Reports a parse failure as a test failure but returns an empty vocabulary, so the caller keeps
// running.
vocab::Vocabulary parse(std::string_view text) {
  Result<vocab::Vocabulary> v = vocab::parse_vocabulary_text(text);
  EXPECT_TRUE(v.ok()) << outcome(v);
  return v.ok() ? std::move(v.value()) : vocab::Vocabulary{};
}

// Of the four "*" features, web.nav has an app and listed uses a one-element list, so only stray
// and lost warn, in feature order. The warnings name features by id, so lost's quoted name does
// not appear.
TEST(CollectVocabularyWarnings, OnlyTheSingleStarWithoutAnApp) {
  EXPECT_THAT(collect_vocabulary_warnings(parse(vocabulary_yaml)),
              ::testing::ElementsAre(
                  "feature stray is app chrome (surface \"*\") without an app: it never matches",
                  "feature lost is app chrome (surface \"*\") without an app: it never matches"));
}

// A colon followed by one or more ASCII digits up to the end is removed, once only: "a.tsx:12:5"
// keeps ":12", ":12" becomes empty, and a bare colon or mixed letters stay.
TEST(StripLineSuffix, RemovesOneTrailingLineNumber) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"app/routes/a.tsx:12", "app/routes/a.tsx"},
      {"a.tsx:12:5", "a.tsx:12"},
      {"a.tsx:", "a.tsx:"},
      {"a.tsx:x1", "a.tsx:x1"},
      {"a.tsx:1x", "a.tsx:1x"},
      {":12", ""},
      {"a.tsx", "a.tsx"},
      {"", ""},
      {"a:\xd9\xa3", "a:\xd9\xa3"},  // an Arabic-Indic digit is not an ASCII digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(strip_line_suffix(c.text), c.want);
  }
}

// A "{" starts a placeholder that ends at the next "}", at another "{" or at the end of the text,
// and each placeholder becomes "{}". In "{a{b}c}", "{a" and "{b}" give "{}{}" and "c}" stays; a
// "}" with no opener is kept.
TEST(NormalizeTemplate, EveryPlaceholderBecomesEmptyBraces) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"{a}{b}", "{}{}"},
      {"a}b", "a}b"},
      {"Open {doc", "Open {}"},
      {"{a{b}c}", "{}{}c}"},
      {"Open {doc}", "Open {}"},
      {"Open {name} now", "Open {} now"},
      {"no placeholder", "no placeholder"},
      {"", ""},
      {"\xc3\xa9{\xc3\xa9}\xc3\xa9", "\xc3\xa9{}\xc3\xa9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_template(c.text), c.want);
  }
}

// The report's apps in the vocabulary's order, web before admin, as compact JSON.
std::string apps_json() {
  return R"("apps":{"web":{"project":7,"host":"https://eu.posthog.com","audience":"editors"},)"
         R"("admin":{"project":8,"host":"https://eu.posthog.com","audience":"staff"}})";
}

TEST(VocabCheck, WritesTheReportWithoutAnExtractKey) {
  TempDir dir;
  std::string vocab_path = dir.put("vocab.yaml", vocabulary_yaml);
  VocabCheckOptions options;
  options.vocab = vocab_path;
  options.out = dir.file("check.json");
  Status checked = vocab_check(options);
  ASSERT_TRUE(checked.ok()) << outcome(checked);
  // The sha256 is over the raw vocabulary file text, surfaces and features are counts, and the
  // warnings are those collect_vocabulary_warnings gives. There is no extract key because no
  // extract was given.
  std::string want =
      R"({"schema_version":1,"kind":"vocabulary_check","sha256":")" +
      artifact::sha256_hex(vocabulary_yaml) + "\"," + apps_json() +
      R"(,"surfaces":3,"features":4,"warnings":[)"
      R"("feature stray is app chrome (surface \"*\") without an app: it never matches",)"
      R"("feature lost is app chrome (surface \"*\") without an app: it never matches"]})"
      "\n";
  EXPECT_EQ(read_file(dir.file("check.json")), want);
  // Published by a rename: no temporary file stays behind.
  EXPECT_THAT(dir.entries(), ::testing::ElementsAre("check.json", "vocab.yaml"));
}

// Strict is on and the vocabulary has two warnings, yet the check passes: without an extract,
// strict fails nothing.
TEST(VocabCheck, StrictWithoutAnExtractNeverFails) {
  TempDir dir;
  VocabCheckOptions options;
  options.vocab = dir.put("vocab.yaml", vocabulary_yaml);
  options.strict = true;
  options.out = dir.file("check.json");
  Status checked = vocab_check(options);
  EXPECT_TRUE(checked.ok()) << outcome(checked);
}

TEST(VocabCheck, FailuresAndWhatTheyLeave) {
  TempDir dir;
  std::string good = dir.put("vocab.yaml", vocabulary_yaml);
  std::string bad = dir.put("bad.yaml", "version: 2\napps: {}\nsurfaces: []\n");
  struct Case {
    std::string name;
    std::string vocab;
    std::string out;
    std::string want;
  };
  // Read failures start "reading <path>", load failures "loading vocabulary <path>", and a missing
  // output directory is named by its path.
  const Case cases[] = {
      {"missing vocabulary", dir.file("none.yaml"), dir.file("out.json"),
       "reading " + dir.file("none.yaml") + ": No such file or directory (os error 2)"},
      {"invalid vocabulary", bad, dir.file("out.json"),
       "loading vocabulary " + bad + ": unsupported vocabulary version 2 (this build reads 1)"},
      {"missing output directory", good, dir.file("nowhere/out.json"),
       "output directory does not exist: " + dir.file("nowhere")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VocabCheckOptions options;
    options.vocab = c.vocab;
    options.out = c.out;
    EXPECT_EQ(outcome(vocab_check(options)), c.want);
  }
  // Nothing was written by any of them.
  EXPECT_THAT(dir.entries(), ::testing::ElementsAre("bad.yaml", "vocab.yaml"));
}

}  // namespace
}  // namespace corvane::tooling
