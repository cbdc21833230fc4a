// `vocab check --extract`: each finding rule, the order and uniqueness of
// findings, the matcher table, and the report and failures of the command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/artifact/artifact.h"
#include "core/tooling/extract.h"
#include "core/tooling/tooling.h"
#include "core/vocab/vocab.h"
#include "tooling_test_support.h"

namespace corvane::tooling {
namespace {

using ::testing::ElementsAre;
using testing::outcome;
using testing::read_file;
using testing::TempDir;

// Every rule fires at least once against extract_of_web() below.
constexpr std::string_view vocabulary_yaml = R"(version: 1
apps:
  web: {project: 7, host: https://eu.posthog.com, audience: editors}
  admin: {project: 8, host: https://eu.posthog.com, audience: staff}
surfaces:
  - {id: web.home, app: web, route: /, name: Home, source: "app/routes/_index.tsx:3"}
  - {id: web.doc, app: web, route: "/d/:doc", name: Document, source: "app/routes/gone.tsx:12"}
  - {id: web.gone, app: web, route: /gone, name: Gone}
  - {id: admin.users, app: admin, route: /users, name: Users}
excluded_surfaces:
  - {app: web, route: /login, reason: sign-in only}
  - {app: admin, route: /about, reason: another app}
features:
  - id: web.nav
    surface: "*"
    app: web
    name: Navigation
    matchers: {href: [/settings, /d], data_attr: [x], role: [button], class_contains: [nav]}
  - id: web.open
    surface: web.doc
    name: Open
    source: "app/routes/d.$doc.tsx:12"
    matchers:
      text_template: ["Open {doc}", "Close {doc}"]
      text: [Save, Save, "Open {doc}", "Tab\there"]
      testid: [save-id, prop-id]
      aria_template: ["Edit {x}"]
  - {id: admin.list, surface: admin.users, name: List, matchers: {text: [Nope]}}
  - {id: listed, surface: ["*", web.home], name: Listed, source: missing.tsx}
  - {id: stray, surface: "*", name: Stray, matchers: {text: [Nope]}}
events:
  - {name: doc_opened, app: web}
  - {name: ghost, app: web}
  - {name: admin_only, app: admin}
)";

// Both the renders and page flags come from page. A layout passes false and so never counts as a
// page for route_without_surface.
ExtractedRoute route(std::string path, std::string file, bool page) {
  ExtractedRoute r;
  r.route = std::move(path);
  r.file = std::move(file);
  r.renders = page;
  r.page = page;
  return r;
}

ExtractedLiteral literal(LiteralKind kind, std::string value, bool is_template) {
  // Every literal shares one id and one location; the cases here vary only kind, value and the
  // template flag.
  return ExtractedLiteral{"0123456789ab", kind, std::move(value), is_template, "app/x.tsx:1", {}};
}

// The web extract behind the vocabulary above. It has four files with a dummy 64-character digest;
// routes with a duplicated /about, an excluded /login and a non-page /settings; literals that bear
// out some matchers and miss others; and one event.
VocabularyExtract extract_of_web() {
  VocabularyExtract x;
  x.app = "web";
  const std::string digest(64, 'a');
  x.files = {{"app/root.tsx", digest},
             {"app/routes/_index.tsx", digest},
             {"app/routes/about.tsx", digest},
             {"app/routes/d.$doc.tsx", digest}};
  x.routes = {
      route("/", "app/routes/_index.tsx", true),
      // Only an exclusion of another app: not covered. Listed twice, found once.
      route("/about", "app/routes/about.tsx", true), route("/about", "app/routes/about.tsx", true),
      route("/d/:doc", "app/routes/d.$doc.tsx", true),
      route("/login", "app/routes/login.tsx", true),         // excluded
      route("/settings", "app/routes/settings.tsx", false),  // a layout
  };
  x.literals = {
      literal(LiteralKind::href, "/settings", false),
      literal(LiteralKind::prop, "/d", false),  // href takes href literals only
      literal(LiteralKind::text, "Save", false),
      literal(LiteralKind::testid, "save-id", false),
      literal(LiteralKind::prop, "prop-id", false),
      literal(LiteralKind::prop, "Open {name}", true),
      literal(LiteralKind::text, "Open {doc}", true),  // a template: not the plain "Open {doc}"
      literal(LiteralKind::text, "Close {x}", false),  // plain: not the template "Close {doc}"
  };
  // Only doc_opened is sent, so ghost is reported. admin_only belongs to the admin app and is not
  // checked against a web extract.
  x.events = {{"app/routes/d.$doc.tsx:20", "capture", "doc_opened"}};
  return x;
}

// On a parse error the failure is recorded and an empty Vocabulary is returned, so the test goes
// on and fails on its own expectations.
vocab::Vocabulary parse(std::string_view text) {
  Result<vocab::Vocabulary> v = vocab::parse_vocabulary_text(text);
  EXPECT_TRUE(v.ok()) << outcome(v);
  return v.ok() ? std::move(v.value()) : vocab::Vocabulary{};
}

// Flattens a finding to "rule | subject | detail" so whole lists compare as strings.
std::string finding_line(const ExtractFinding& f) {
  return std::string(finding_rule_name(f.rule)) + " | " + f.subject + " | " + f.detail;
}

std::vector<std::string> finding_lines(const std::vector<ExtractFinding>& findings) {
  std::vector<std::string> lines;
  for (const ExtractFinding& f : findings) lines.push_back(finding_line(f));
  return lines;
}

// Findings are ordered by rule (route, surface, matcher, citation, event), then by subject (listed
// before web.doc), then by matcher key and value. The duplicated /about gives one finding, and the
// repeated Save is borne out and gives none. Citations of files in the extract, such as
// _index.tsx:3, raise nothing.
TEST(CheckAgainstExtract, EveryRuleInOrderEachFindingOnce) {
  EXPECT_THAT(
      finding_lines(check_against_extract(parse(vocabulary_yaml), extract_of_web())),
      ElementsAre(
          "route_without_surface | /about | app/routes/about.tsx renders this page; no surface "
          "or exclusion covers it",
          "surface_without_route | web.gone | the router defines no route /gone",
          "matcher_not_in_source | web.nav | href \"/d\" is written by no source file",
          "matcher_not_in_source | web.open | aria_template \"Edit {x}\" is written by no source "
          "file",
          "matcher_not_in_source | web.open | text \"Open {doc}\" is written by no source file",
          "matcher_not_in_source | web.open | text \"Tab\\there\" is written by no source file",
          "matcher_not_in_source | web.open | text_template \"Close {doc}\" is written by no "
          "source file",
          "citation_not_in_source | listed | cites missing.tsx, which no route imports",
          "citation_not_in_source | web.doc | cites app/routes/gone.tsx:12, which no route "
          "imports",
          "event_not_in_source | ghost | no source sends this event"));
}

TEST(CheckAgainstExtract, FeaturesOfTheApp) {
  // Chrome of another app and a feature on another app's surface are not
  // checked; chrome of this app is, and so is a feature without an app whose
  // list names one of this app's surfaces.
  constexpr std::string_view yaml = R"(version: 1
apps:
  web: {project: 7, host: h, audience: a}
  admin: {project: 8, host: h, audience: a}
surfaces:
  - {id: web.home, app: web, route: /, name: Home}
  - {id: admin.home, app: admin, route: /, name: Home}
features:
  - {id: a, surface: "*", app: admin, name: A, matchers: {text: [x]}}
  - {id: b, surface: admin.home, name: B, matchers: {text: [x]}}
  - {id: c, surface: "*", app: web, name: C, matchers: {text: [x]}}
  - {id: d, surface: [admin.home, web.home], name: D, matchers: {text: [x]}}
  - {id: e, surface: "*", name: E, matchers: {text: [x]}}
  - {id: f, surface: web.home, app: admin, name: F, matchers: {text: [x]}}
)";
  // There are no literals, so every checked feature yields a text finding. Only c and d appear,
  // which shows that a, b, e and f go unchecked.
  VocabularyExtract x;
  x.app = "web";
  x.routes = {route("/", "app/routes/_index.tsx", true)};
  EXPECT_THAT(finding_lines(check_against_extract(parse(yaml), x)),
              ElementsAre("matcher_not_in_source | c | text \"x\" is written by no source file",
                          "matcher_not_in_source | d | text \"x\" is written by no source file"));
}

// Each case pairs one matcher under key with one literal of kind. borne_out means the check
// returns no findings.
TEST(CheckAgainstExtract, MatcherKeysAndTheLiteralKindsThatBearThemOut) {
  struct Case {
    std::string_view key;
    LiteralKind kind;
    bool literal_is_template;
    bool borne_out;
  };
  const Case cases[] = {
      {"testid", LiteralKind::testid, false, true},
      {"testid", LiteralKind::prop, false, true},
      {"testid", LiteralKind::text, false, false},
      {"aria", LiteralKind::aria, false, true},
      {"aria", LiteralKind::prop, false, true},
      {"title", LiteralKind::title, false, true},
      {"title", LiteralKind::prop, false, true},
      {"placeholder", LiteralKind::placeholder, false, true},
      {"placeholder", LiteralKind::prop, false, true},
      {"placeholder", LiteralKind::title, false, false},
      {"href", LiteralKind::href, false, true},
      {"href", LiteralKind::prop, false, false},
      {"text", LiteralKind::text, false, true},
      {"text", LiteralKind::prop, false, true},
      {"text", LiteralKind::text, true, false},
      {"aria_template", LiteralKind::aria, true, true},
      {"aria_template", LiteralKind::prop, true, true},
      {"aria_template", LiteralKind::aria, false, false},
      {"text_template", LiteralKind::text, true, true},
      {"text_template", LiteralKind::prop, true, true},
      {"text_template", LiteralKind::title, true, false},
      {"title_template", LiteralKind::title, true, true},
      {"title_template", LiteralKind::prop, true, true},
      // Never checked, whatever the source holds.
      {"data_attr", LiteralKind::text, false, true},
      {"role", LiteralKind::text, false, true},
      {"class_contains", LiteralKind::text, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " by " + std::string(literal_kind_name(c.kind)) +
                 (c.literal_is_template ? " template" : ""));
    // Template keys get the value "Open {doc}"; plain keys get "Open".
    bool template_key = c.key.ends_with("_template");
    std::string yaml = R"(version: 1
apps: {web: {project: 7, host: h, audience: a}}
surfaces: [{id: web.home, app: web, route: /, name: Home}]
features:
  - {id: f, surface: web.home, name: F, matchers: {)" +
                       std::string(c.key) + ": [\"" + (template_key ? "Open {doc}" : "Open") +
                       "\"]}}\n";
    VocabularyExtract x;
    x.app = "web";
    x.routes = {route("/", "app/routes/_index.tsx", true)};
    // A template literal is always "Open {name}", yet it bears out the template matcher "Open
    // {doc}", so placeholder names need not agree. A plain literal repeats the matcher value
    // exactly, and still fails a template key.
    x.literals = {literal(
        c.kind, c.literal_is_template ? "Open {name}" : (template_key ? "Open {doc}" : "Open"),
        c.literal_is_template)};
    EXPECT_EQ(check_against_extract(parse(yaml), x).empty(), c.borne_out);
  }
}

TEST(QuoteMatcherValue, EscapesLikeADebugString) {
  EXPECT_EQ(quote_matcher_value("a\"b\\c\td\re\nf"), R"("a\"b\\c\td\re\nf")");
  EXPECT_EQ(quote_matcher_value(std::string_view("\0\x01\x7f", 3)), R"("\0\u{1}\u{7f}")");
  EXPECT_EQ(quote_matcher_value("\xc2\x85 \xc3\xa9"), "\"\\u{85} \xc3\xa9\"");
}

class CheckWithExtract : public ::testing::Test {
 protected:
  // The options point at the vocabulary and web extract written into the temporary directory.
  // Nothing creates check.json beforehand, so its existence shows whether a report was written.
  CheckWithExtract() {
    options_.vocab = dir_.put("vocab.yaml", vocabulary_yaml);
    extract_text_ = write_vocabulary_extract(extract_of_web());
    options_.extract = dir_.put("web.extract", extract_text_);
    options_.out = dir_.file("check.json");
  }

  // The report's opening, shared by every successful check here: header, the vocabulary's sha256,
  // apps, counts of 4 surfaces and 5 features, and the warning about stray.
  std::string report_prefix() const {
    return R"({"schema_version":1,"kind":"vocabulary_check","sha256":")" +
           artifact::sha256_hex(vocabulary_yaml) +
           R"(","apps":{"web":{"project":7,"host":"https://eu.posthog.com","audience":"editors"},)"
           R"("admin":{"project":8,"host":"https://eu.posthog.com","audience":"staff"}},)"
           R"("surfaces":4,"features":5,"warnings":["feature stray is app chrome (surface \"*\") )"
           R"(without an app: it never matches"])";
  }

  TempDir dir_;
  VocabCheckOptions options_;
  std::string extract_text_;
};

TEST_F(CheckWithExtract, ReportHoldsTheFindingsAfterTheWarnings) {
  Status checked = vocab_check(options_);
  ASSERT_TRUE(checked.ok()) << outcome(checked);
  // The extract section follows the warnings. It carries the sha256 of the extract file's text and
  // the findings in the same order as in the first test, and the report ends with a newline.
  std::string want =
      report_prefix() + R"(,"extract":{"app":"web","sha256":")" +
      artifact::sha256_hex(extract_text_) +
      R"(","findings":[)"
      R"({"rule":"route_without_surface","subject":"/about","detail":"app/routes/about.tsx renders this page; no surface or exclusion covers it"},)"
      R"({"rule":"surface_without_route","subject":"web.gone","detail":"the router defines no route /gone"},)"
      R"({"rule":"matcher_not_in_source","subject":"web.nav","detail":"href \"/d\" is written by no source file"},)"
      R"({"rule":"matcher_not_in_source","subject":"web.open","detail":"aria_template \"Edit {x}\" is written by no source file"},)"
      R"({"rule":"matcher_not_in_source","subject":"web.open","detail":"text \"Open {doc}\" is written by no source file"},)"
      R"({"rule":"matcher_not_in_source","subject":"web.open","detail":"text \"Tab\\there\" is written by no source file"},)"
      R"({"rule":"matcher_not_in_source","subject":"web.open","detail":"text_template \"Close {doc}\" is written by no source file"},)"
      R"({"rule":"citation_not_in_source","subject":"listed","detail":"cites missing.tsx, which no route imports"},)"
      R"({"rule":"citation_not_in_source","subject":"web.doc","detail":"cites app/routes/gone.tsx:12, which no route imports"},)"
      R"({"rule":"event_not_in_source","subject":"ghost","detail":"no source sends this event"}]}})"
      "\n";
  EXPECT_EQ(read_file(dir_.file("check.json")), want);
}

TEST_F(CheckWithExtract, StrictFailsOnlyAfterWritingTheReport) {
  options_.strict = true;
  // Ten findings under strict turn the result into a failure, but the report must already be on
  // disk.
  EXPECT_EQ(outcome(vocab_check(options_)),
            "the vocabulary disagrees with its source in 10 place(s); see the report");
  EXPECT_THAT(read_file(dir_.file("check.json")), ::testing::HasSubstr("\"findings\":[{"));

  // An extract the vocabulary fully bears out: an empty list, and success.
  VocabularyExtract clean;
  // /users has the surface admin.users, admin_only is sent, and the literal Nope bears out
  // admin.list's matcher, so no rule fires.
  clean.app = "admin";
  clean.routes = {route("/users", "app/routes/users.tsx", true)};
  clean.events = {{"app/routes/users.tsx:2", "capture", "admin_only"}};
  clean.literals = {literal(LiteralKind::text, "Nope", false)};
  options_.extract = dir_.put("admin.extract", write_vocabulary_extract(clean));
  Status checked = vocab_check(options_);
  ASSERT_TRUE(checked.ok()) << outcome(checked);
  EXPECT_THAT(read_file(dir_.file("check.json")), ::testing::EndsWith("\"findings\":[]}}\n"));
}

TEST_F(CheckWithExtract, ExtractFailuresWriteNothing) {
  VocabularyExtract mobile = extract_of_web();
  mobile.app = "mobile";
  std::string version_2 = extract_text_;
  // 18 is the length of "schema_version":1 including its quotes, so exactly that key and value are
  // replaced.
  version_2.replace(version_2.find("\"schema_version\":1"), 18, "\"schema_version\":2");
  struct Case {
    std::string name;
    std::string extract_path;
    std::string want;
  };
  // Each case fails while loading: the vocabulary has no app mobile, the schema version is wrong,
  // the text is not JSON, or the file is absent. Only prefixes are compared, because the JSON
  // error's own wording follows "loading extract ...: ".
  const Case cases[] = {
      {"app missing from the vocabulary",
       dir_.put("mobile.extract", write_vocabulary_extract(mobile)),
       "the vocabulary has no app mobile"},
      {"another schema version", dir_.put("v2.extract", version_2),
       "unsupported VocabularyExtract schema version 2 (this build reads 1)"},
      {"not JSON", dir_.put("bad.extract", "{"),
       "loading extract " + dir_.file("bad.extract") + ": "},
      {"unreadable", dir_.file("none.extract"),
       "reading " + dir_.file("none.extract") + ": No such file or directory (os error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options_.extract = c.extract_path;
    EXPECT_THAT(outcome(vocab_check(options_)), ::testing::StartsWith(c.want));
    // No report may exist after any of these failures, so a failed load never leaves a report
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("check.json")));
  }
}

}  // namespace
}  // namespace corvane::tooling
