/*
 * Tests the vocabulary matcher: build_matcher turns a Vocabulary into a Matcher holding route
 * entries sorted for surface lookup, a candidate feature list per surface id, compiled templates
 * and normalized hrefs per feature, and error patterns, and match_surface and match_feature then
 * query that Matcher. Small builders make surfaces, features, matchers and elements with only the
 * fields a case needs. id_of folds a Result into an id, "(none)" or "(failed)", so every case
 * compares one string. FeatureFixture builds one matcher over two surfaces for a feature list and
 * matches element chains, target first, on a chosen surface.
 */
#include "core/vocab/matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::vocab {
namespace {

// The name copies the id, so cases need not set one.
Surface surface(std::string id, std::string app, std::string route) {
  Surface s;
  s.id = std::move(id);
  s.app = std::move(app);
  s.route = std::move(route);
  s.name = s.id;
  return s;
}

// The app defaults to none. A "*" feature without an app is never a candidate, as the last feature
// tests show.
Feature feature(std::string id, SurfaceSelector selector, Matchers matchers,
                std::optional<std::string> app = std::nullopt) {
  Feature f;
  f.id = std::move(id);
  f.surface = std::move(selector);
  f.app = std::move(app);
  f.name = f.id;
  f.matchers = std::move(matchers);
  return f;
}

Matchers with_testid(std::string v) {
  Matchers m;
  m.testid = {std::move(v)};
  return m;
}
Matchers with_text(std::string v) {
  Matchers m;
  m.text = {std::move(v)};
  return m;
}

// Defaults to a button tag with empty text. Other fields stay unset unless a case sets them.
ElementDescription element(std::string text = "") {
  ElementDescription e;
  e.tag = "button";
  e.text = std::move(text);
  return e;
}

// There are three outcomes: "(failed)" for an error result, "(none)" for a successful null
// pointer, and otherwise the id. The returned pointer stays valid only while the Surface or
// Feature it points to lives.
const char* id_of(const Result<const Surface*>& s) {
  if (!s.ok()) return "(failed)";
  return s.value() ? s.value()->id.c_str() : "(none)";
}
const char* id_of(const Result<const Feature*>& f) {
  if (!f.ok()) return "(failed)";
  return f.value() ? f.value()->id.c_str() : "(none)";
}

// --- Patterns ---------------------------------------------------------------

TEST(RoutePattern, PiecesAndParameters) {
  struct Case {
    std::string_view route;
    std::string_view pattern;
    std::vector<std::string_view> matches;
    std::vector<std::string_view> rejects;
  };
  // A piece starting with ":" becomes [^/]+, and a trailing "?" on it is dropped, so
  // "/docs/:slug?" still needs a value. A ":" inside a piece stays literal. Other regex
  // characters, "*" included, are escaped, and "/?$" allows one extra trailing slash, so the route
  // "/" gives "^//?$".
  const Case cases[] = {
      {"/projects/:id",
       "^/projects/[^/]+/?$",
       {"/projects/42", "/projects/42/", "/projects/日本"},
       {"/projects/", "/projects", "/projects/4/2"}},
      {"/", "^//?$", {"/", "//"}, {"", "/a"}},
      {"", "^/?$", {"", "/"}, {"//"}},
      {"/settings/", "^/settings//?$", {"/settings/", "/settings//"}, {"/settings"}},
      {"/docs/:slug?", "^/docs/[^/]+/?$", {"/docs/intro"}, {"/docs", "/docs/"}},
      {"/docs.old/*/:x",
       "^/docs\\.old/\\*/[^/]+/?$",
       {"/docs.old/*/a"},
       {"/docsxold/*/a", "/docs.old/x/a"}},
      {"/a:b/c", "^/a:b/c/?$", {"/a:b/c"}, {"/x/c"}},
      {"/(x)|[y]", "^/\\(x\\)\\|\\[y\\]/?$", {"/(x)|[y]"}, {"/x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    EXPECT_EQ(route_pattern_text(c.route), c.pattern);
    // value() assumes that every generated pattern compiles.
    support::Regex r = support::Regex::compile(route_pattern_text(c.route)).value();
    for (std::string_view path : c.matches) EXPECT_TRUE(r.is_match(path).value()) << path;
    for (std::string_view path : c.rejects) EXPECT_FALSE(r.is_match(path).value()) << path;
  }
}

TEST(TemplatePattern, PlaceholdersTakeOneLineOfText) {
  // One or more characters other than a line break: LF, CR, U+2028 or U+2029.
  const std::string any = "[^\\n\\r\\x{2028}\\x{2029}]+";
  struct Case {
    std::string_view text;
    std::string pattern;
    std::vector<std::string_view> matches;
    std::vector<std::string_view> rejects;
  };
  // Braces with nothing between them stay literal, and there is no brace escaping: in "{{key}}"
  // the span "{{key}" becomes one placeholder and the last "}" remains literal. "$", "(" and "."
  // are escaped, and the whole text is anchored.
  const Case cases[] = {
      {"Open {document}",
       "^Open " + any + "$",
       {"Open Q3 plan", "Open 日本"},
       {"Open ", "Open a\nb", "Open a\u2028b", "Open a\rb", "Reopen x"}},
      {"{n} selected", "^" + any + " selected$", {"12 selected"}, {"selected", " selected"}},
      {"Delete {a} and {b}",
       "^Delete " + any + " and " + any + "$",
       {"Delete x and y"},
       {"Delete x"}},
      {"Save", "^Save$", {"Save"}, {"Save all"}},
      {"Open {}", "^Open \\{\\}$", {"Open {}"}, {"Open x"}},
      {"Sort {{key}}", "^Sort " + any + "\\}$", {"Sort x}"}, {"Sort x"}},
      {"Cost: ${n} (est.)",
       "^Cost: \\$" + any + " \\(est\\.\\)$",
       {"Cost: $5 (est.)"},
       {"Cost: $5 (estx)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(template_pattern_text(c.text), c.pattern);
    // compile_templates yields one regex per template text, so each case checks exactly one
    // compiled pattern.
    std::vector<support::Regex> compiled =
        compile_templates(std::vector<std::string>{std::string(c.text)});
    ASSERT_EQ(compiled.size(), 1u);
    for (std::string_view text : c.matches) EXPECT_TRUE(compiled[0].is_match(text).value()) << text;
    for (std::string_view text : c.rejects)
      EXPECT_FALSE(compiled[0].is_match(text).value()) << text;
  }
}

// --- Surfaces ---------------------------------------------------------------

TEST(MatchSurface, RouteOrderAndApps) {
  Vocabulary v;
  v.surfaces = {
      surface("project", "web", "/projects/:id"),
      surface("project_new", "web", "/projects/new"),
      surface("home", "web", "/"),
      surface("home_again", "web", "/"),
      surface("admin_project_new", "admin", "/projects/new"),
      surface("two_params", "web", "/:team/:page"),
      surface("section_c", "web", "/:section/c"),
      surface("colon_literal", "web", "/a:b/c"),  // one ":" although no parameter
      surface("root_empty", "docs", ""),
  };
  // The vocabulary must stay alive while the matcher is used, because route entries refer to
  // surfaces by index into v.surfaces.
  const Matcher matcher = build_matcher(v);

  struct Case {
    std::string_view app;
    std::string_view path;
    std::string_view want;
  };
  const Case cases[] = {
      {"web", "/projects/new", "project_new"},  // fewer ":" wins over declaration order
      {"web", "/projects/7", "project"},
      {"web", "/projects/7/", "project"},
      {"web", "/projects/7?tab=1", "project"},  // a parameter piece also takes a query
      {"web", "/", "home"},                     // same route: the first declared wins
      {"admin", "/projects/new", "admin_project_new"},
      {"admin", "/projects/7", "(none)"},  // another app's surface is never returned
      {"web", "/team1/board", "two_params"},
      {"web", "/a:b/c", "section_c"},  // equal counts keep declaration order
      {"web", "/nowhere/at/all", "(none)"},
      {"docs", "", "root_empty"},
      {"docs", "/", "root_empty"},
      {"nope", "/", "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.app) + " " + std::string(c.path));
    EXPECT_STREQ(id_of(match_surface(matcher, c.app, c.path)), std::string(c.want).c_str());
  }

  // Sorted by colon count, stable.
  std::vector<std::string> order;
  // Entries are sorted across all apps together, not grouped by app. colon_literal counts its
  // literal ":" and sorts with the one-parameter routes, and two_params comes last with two
  // colons.
  for (const RouteEntry& entry : matcher.route_entries()) {
    order.push_back(v.surfaces[entry.surface_index].id);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"project_new", "home", "home_again",
                                             "admin_project_new", "root_empty", "project",
                                             "section_c", "colon_literal", "two_params"}));
}

// --- Candidates -------------------------------------------------------------

TEST(BuildMatcher, CandidateListsBySelectorThenAppWideFeatures) {
  Vocabulary v;
  v.surfaces = {surface("a", "web", "/a"), surface("b", "web", "/b"), surface("*", "web", "/star"),
                surface("c", "admin", "/c"), surface("lonely", "web", "/lonely")};
  v.features = {
      feature("chrome_web", SurfaceSelector::one("*"), with_testid("nav"), "web"),
      feature("on_a_and_b", SurfaceSelector::many({"a", "b", "a"}), with_testid("x")),
      feature("chrome_no_app", SurfaceSelector::one("*"), with_testid("nav")),
      feature("on_b", SurfaceSelector::one("b"), with_testid("y"), "admin"),
      feature("list_with_star", SurfaceSelector::many({"*"}), with_testid("z")),
      feature("on_nothing", SurfaceSelector::many({}), with_testid("w")),
      feature("chrome_admin", SurfaceSelector::one("*"), with_testid("nav"), "admin"),
  };
  // Trace for "b": features that name "b", in feature order (1 and then 3), and after them the "*"
  // features of b's app "web" (0). Feature 1 names "a" twice but appears once in a's list.
  // Features 2 (a "*" without an app) and 5 (an empty list) appear in no list.
  const Matcher matcher = build_matcher(v);
  using List = std::vector<std::uint32_t>;
  struct Case {
    std::string_view surface;
    std::optional<List> want;
  };
  const Case cases[] = {
      {"a", List{1, 0}}, {"b", List{1, 3, 0}},  // a feature's own app plays no part for ids
      {"*", List{4, 0}},  // "*" in a list names only a surface whose id is "*"
      {"c", List{6}},    {"lonely", List{0}},  {"unknown", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.surface);
    // candidates returns null only for an id that is no surface; a known surface with no features
    // gives an empty list.
    const List* got = matcher.candidates(c.surface);
    ASSERT_EQ(got != nullptr, c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    }
  }

  Vocabulary empty_features;
  empty_features.surfaces = {surface("a", "web", "/a")};
  const Matcher bare = build_matcher(empty_features);
  ASSERT_NE(bare.candidates("a"), nullptr);
  EXPECT_TRUE(bare.candidates("a")->empty());
}

// compiled_features runs parallel to v.features, index for index.
TEST(BuildMatcher, CompiledFeaturesFollowFeatureOrder) {
  Vocabulary v;
  v.surfaces = {surface("a", "web", "/a")};
  Matchers m;
  m.href = {"projects?tab=1", "https://elsewhere.example/x#y", "http://h:99999/"};
  m.text_template = {"Open {doc}"};
  m.aria_template = {"Close {x}", "Dismiss"};
  v.features = {feature("none", SurfaceSelector::one("a"), Matchers{}),
                feature("some", SurfaceSelector::one("a"), m)};
  // A feature whose matchers are unset still gets an entry, with every compiled list empty.
  v.features[0].matchers.reset();
  const Matcher matcher = build_matcher(v);
  ASSERT_EQ(matcher.compiled_features().size(), 2u);
  const CompiledFeature& none = matcher.compiled_features()[0];
  EXPECT_TRUE(none.aria_templates.empty() && none.text_templates.empty() &&
              none.title_templates.empty() && none.normalized_hrefs.empty());
  const CompiledFeature& some = matcher.compiled_features()[1];
  // A relative href gains a leading "/". An absolute URL keeps only its path and query, dropping
  // the host and fragment, and a URL whose port is out of range is kept unchanged.
  EXPECT_EQ(some.normalized_hrefs,
            (std::vector<std::string>{"/projects?tab=1", "/x", "http://h:99999/"}));
  ASSERT_EQ(some.aria_templates.size(), 2u);
  EXPECT_EQ(some.aria_templates[1].source(), "^Dismiss$");
  ASSERT_EQ(some.text_templates.size(), 1u);
  EXPECT_TRUE(some.title_templates.empty());
}

// --- Error texts ------------------------------------------------------------

TEST(ErrorPatterns, BuiltInWordsUnlessTheVocabularyGivesItsOwn) {
  // The length of the built-in pattern is pinned, so any edit to it shows up here.
  EXPECT_EQ(error_words_pattern.size(), 85u);
  Vocabulary v;
  // With no error_text in the vocabulary, exactly one built-in pattern is used.
  const Matcher builtin = build_matcher(v);
  ASSERT_EQ(builtin.error_patterns().size(), 1u);
  EXPECT_EQ(builtin.error_patterns()[0].source(), error_words_pattern);

  struct Case {
    std::string_view text;
    bool want;
  };
  // From the cases: words match whole and in any case, with either apostrophe and single spaces
  // between words. Longer words that contain a listed one ("errors", "failedover", "networkerror")
  // do not match, and an empty text matches nothing.
  const Case cases[] = {
      {"Upload failed", true},
      {"Couldn\u2019t save", true},
      {"Couldn't save", true},
      {"TRY AGAIN later", true},
      {"errors", false},
      {"failedover", false},
      {"Something went wrong.", true},
      {"Unable to connect", true},
      {"unable  to", false},
      {"Fehler: error_code", false},
      {"Ошибка error", true},
      {"networkerror", false},
      {"Payment FAILURE", true},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(builtin.error_patterns()[0].is_match(c.text).value(), c.want);
  }

  // Patterns given by the vocabulary replace the built-in ones entirely and keep their given order
  // and source text.
  v.error_text = {support::Regex::compile("declined").value(),
                  support::Regex::compile("(?i)^oops").value()};
  const Matcher own = build_matcher(v);
  ASSERT_EQ(own.error_patterns().size(), 2u);
  EXPECT_EQ(own.error_patterns()[0].source(), "declined");
  EXPECT_EQ(own.error_patterns()[1].source(), "(?i)^oops");
  EXPECT_FALSE(own.error_patterns()[0].is_match("Upload failed").value());
  EXPECT_FALSE(own.error_patterns()[1].is_match("Upload failed").value());
}

// --- Features ---------------------------------------------------------------

// A page with one surface and features of every kind, for table tests.
struct FeatureFixture {
  // The vocabulary is kept as a member, so it lives as long as the matcher built from it.
  Vocabulary v;
  Matcher matcher;

  explicit FeatureFixture(std::vector<Feature> features) {
    v.surfaces = {surface("board", "web", "/board"), surface("other", "web", "/other")};
    v.features = std::move(features);
    // The matcher is built only after the surfaces and features are in place.
    matcher = build_matcher(v);
  }

  // Element 0 of the chain is the target and later elements are its ancestors. The surface
  // defaults to "board", and nullopt means no surface is known.
  const char* match(std::vector<ElementDescription> chain,
                    std::optional<std::string_view> on = "board") const {
    return id_of(match_feature(matcher, on, chain));
  }
};

TEST(MatchFeature, KindPrecedenceBeatsChainPositionAndCandidateOrder) {
  Matchers text_export = with_text("Export");
  Matchers testid_toolbar = with_testid("toolbar");
  FeatureFixture f({feature("A_text", SurfaceSelector::one("board"), text_export),
                    feature("B_testid", SurfaceSelector::one("board"), testid_toolbar)});

  ElementDescription button = element("Export");
  ElementDescription toolbar = element();
  toolbar.testid = "toolbar";
  // testid on the second element beats text on the first.
  EXPECT_STREQ(f.match({button, toolbar}), "B_testid");
  EXPECT_STREQ(f.match({button}), "A_text");
  // No surface: nothing, whatever would match.
  EXPECT_STREQ(f.match({button, toolbar}, std::nullopt), "(none)");
  EXPECT_STREQ(f.match({button, toolbar}, "unknown"), "(none)");
  // An empty chain has no target and matches nothing.
  EXPECT_STREQ(f.match({}, "board"), "(none)");
}

TEST(MatchFeature, EarlierCandidateWinsAndAppWideFeaturesComeLast) {
  FeatureFixture f({
      feature("chrome", SurfaceSelector::one("*"), with_testid("save"), "web"),
      feature("page_save", SurfaceSelector::one("board"), with_testid("save")),
      feature("page_save_2", SurfaceSelector::one("board"), with_testid("save")),
  });
  ElementDescription e = element();
  e.testid = "save";
  // On "board" the candidates are page_save, page_save_2 and then the app-wide chrome, so the
  // earlier page_save wins. On "other" only chrome is a candidate.
  EXPECT_STREQ(f.match({e}), "page_save");
  EXPECT_STREQ(f.match({e}, "other"), "chrome");

  // The nearer element wins within one kind, before candidate order.
  FeatureFixture g({
      feature("outer", SurfaceSelector::one("board"), with_testid("panel")),
      feature("inner", SurfaceSelector::one("board"), with_testid("row-action")),
  });
  ElementDescription inner = element(), outer = element();
  inner.testid = "row-action";
  outer.testid = "panel";
  EXPECT_STREQ(g.match({inner, outer}), "inner");
}

TEST(MatchFeature, EachKindOnItsElements) {
  auto make = [](auto fill) {
    Matchers m;
    fill(m);
    return m;
  };
  FeatureFixture f({
      feature("aria", SurfaceSelector::one("board"), make([](Matchers& m) { m.aria = {"Close"}; })),
      feature("aria_tpl", SurfaceSelector::one("board"),
              make([](Matchers& m) { m.aria_template = {"Remove {item}"}; })),
      feature("title", SurfaceSelector::one("board"),
              make([](Matchers& m) { m.title = {"Help"}; })),
      feature("title_tpl", SurfaceSelector::one("board"),
              make([](Matchers& m) { m.title_template = {"Edit {x}"}; })),
      feature("placeholder", SurfaceSelector::one("board"),
              make([](Matchers& m) { m.placeholder = {"Search"}; })),
      feature("href", SurfaceSelector::one("board"),
              make([](Matchers& m) { m.href = {"projects?tab=1"}; })),
      feature("text_tpl", SurfaceSelector::one("board"),
              make([](Matchers& m) { m.text_template = {"{n} selected"}; })),
      feature("role", SurfaceSelector::one("board"), make([](Matchers& m) { m.role = {"tab"}; })),
      feature("class", SurfaceSelector::one("board"),
              make([](Matchers& m) { m.class_contains = {"btn"}; })),
  });

  struct Case {
    std::string_view name;
    std::vector<ElementDescription> chain;
    std::string_view want;
  };
  auto with = [](auto fill) {
    ElementDescription e = element();
    fill(e);
    return e;
  };
  const ElementDescription plain = element();
  // From the cases: aria, title, placeholder and text templates match only the target element,
  // while href, role and class also match on ancestors. An href matches after normalization, so
  // the host and fragment are ignored but the query must be equal. Roles compare case-sensitively,
  // and class entries match as substrings.
  const Case cases[] = {
      {"aria", {with([](auto& e) { e.aria = "Close"; })}, "aria"},
      {"aria template", {with([](auto& e) { e.aria = "Remove Q3 plan"; })}, "aria_tpl"},
      {"aria of an ancestor", {plain, with([](auto& e) { e.aria = "Close"; })}, "(none)"},
      {"title", {with([](auto& e) { e.title = "Help"; })}, "title"},
      {"title template", {with([](auto& e) { e.title = "Edit row 3"; })}, "title_tpl"},
      {"title of an ancestor", {plain, with([](auto& e) { e.title = "Help"; })}, "(none)"},
      {"placeholder", {with([](auto& e) { e.placeholder = "Search"; })}, "placeholder"},
      {"placeholder of an ancestor",
       {plain, with([](auto& e) { e.placeholder = "Search"; })},
       "(none)"},
      {"href absolute with fragment",
       {with([](auto& e) { e.href = "https://shop.example.com/projects?tab=1#top"; })},
       "href"},
      {"href on an ancestor", {plain, with([](auto& e) { e.href = "/projects?tab=1"; })}, "href"},
      {"href other query", {with([](auto& e) { e.href = "/projects?tab=2"; })}, "(none)"},
      {"text template", {element("12 selected")}, "text_tpl"},
      {"text template of an ancestor", {plain, element("12 selected")}, "(none)"},
      {"role on an ancestor", {plain, with([](auto& e) { e.role = "tab"; })}, "role"},
      {"role differs in case", {with([](auto& e) { e.role = "Tab"; })}, "(none)"},
      {"class substring", {with([](auto& e) { e.classes = "btn-primary large"; })}, "class"},
      {"class on an ancestor", {plain, with([](auto& e) { e.classes = "toolbar btn"; })}, "class"},
      // href comes before text and role, role before class.
      {"href beats role",
       {with([](auto& e) {
         e.role = "tab";
         e.href = "/projects?tab=1";
       })},
       "href"},
      {"role beats class",
       {with([](auto& e) {
         e.role = "tab";
         e.classes = "btn";
       })},
       "role"},
      {"nothing", {plain}, "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_STREQ(f.match(c.chain), std::string(c.want).c_str());
  }
}

TEST(MatchFeature, TextEntryWithShortTail) {
  FeatureFixture f({feature("export", SurfaceSelector::one("board"), with_text("Export"))});
  struct Case {
    std::string text;
    bool want;
  };
  // An entry matches the whole text, or the entry followed by one U+0020 and a tail of at most 13
  // UTF-16 units, the space included. A character outside the BMP counts two units.
  const Case cases[] = {
      {"Export", true},
      {"Export 12 items", true},            // tail of 9 units with its space
      {"Export all selected rows", false},  // 18 units
      {"Exported", false},                  // no space after the entry
      {"export", false},                    // case-sensitive
      {"Export 123456789012", true},        // exactly 13 units with the space
      {"Export 1234567890123", false},      // 14
      {"Export 1234567890😀", true},         // 11 + 2 for the astral character = 13
      {"Export 12345678901😀", false},       // 12 + 2 = 14
      {"Export ééééééééééé€", true},        // BMP characters count one each: 13
      {"Export\u00a012", false},            // only U+0020 opens a tail
      {" Export", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The fixture has one feature, so a match is told by its id "export".
    EXPECT_EQ(std::string(f.match({element(c.text)})) == "export", c.want);
  }
  // Not the text of an ancestor.
  EXPECT_STREQ(f.match({element("Other"), element("Export")}), "(none)");
}

TEST(MatchFeature, EmptyTextMatchesNothingNotEvenATemplate) {
  Matchers m;
  m.text = {""};
  m.text_template = {"{x}"};
  FeatureFixture f({feature("empty", SurfaceSelector::one("board"), m)});
  // An empty text matches neither the empty entry nor the template, because a placeholder needs at
  // least one character.
  EXPECT_STREQ(f.match({element("")}), "(none)");
  EXPECT_STREQ(f.match({element("anything")}), "empty");
}

TEST(MatchFeature, DataAttributeEntries) {
  struct Case {
    std::string_view entry;
    ElementData data;
    bool want;
  };
  // An optional lower-case "data-" prefix is dropped, and "name=value" splits at the first "=" and
  // needs an equal value, while a bare name needs only presence. Per the cases, a bare "row" or
  // "col" entry does not match even when that data is present.
  const Case cases[] = {
      {"data-state=open", {{"state", "open"}}, true},
      {"state=open", {{"state", "open"}}, true},
      {"state=open", {{"state", "closed"}}, false},
      {"state=", {{"state", ""}}, true},
      {"state=", {{"state", "x"}}, false},
      {"row=3", {{"row", "3"}}, true},
      {"expr=a=b", {{"expr", "a=b"}}, true},
      {"state", {{"state", "anything"}}, true},
      {"data-state", {{"state", ""}}, true},
      {"state", {{"other", "x"}}, false},
      {"row", {{"row", "3"}}, false},
      {"col", {{"col", "1"}}, false},
      {"data-row", {{"row", "3"}}, false},
      {"data-col", {{"col", "1"}}, false},
      {"data-", {{"", "x"}}, true},  // five bytes dropped, an empty name remains
      {"Data-state=open", {{"Data-state", "open"}}, true},  // only the lower-case prefix drops
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    Matchers m;
    m.data_attr = {std::string(c.entry)};
    FeatureFixture f({feature("data", SurfaceSelector::one("board"), m)});
    ElementDescription target = element();
    ElementDescription ancestor = element();
    ancestor.data = c.data;
    // data_attr looks at every element of the chain.
    EXPECT_EQ(std::string(f.match({target, ancestor})) == "data", c.want);
  }
}

TEST(MatchFeature, ColumnHeaderMatchesByTextOnly) {
  Matchers by_text = with_text("Status");
  Matchers by_template;
  by_template.text_template = {"Due {when}"};
  Matchers by_testid = with_testid("Owner");
  FeatureFixture f({feature("by_testid", SurfaceSelector::one("board"), by_testid),
                    feature("by_text", SurfaceSelector::one("board"), by_text),
                    feature("by_template", SurfaceSelector::one("board"), by_template)});
  auto header = [](std::string label) {
    ElementDescription e;
    e.tag = "th";
    e.text = std::move(label);
    return e;
  };
  // A th header matches by its text or by a text template.
  EXPECT_STREQ(f.match({header("Status")}), "by_text");
  EXPECT_STREQ(f.match({header("Due date")}), "by_template");
  // "Owner" appears only as a testid entry, and header text is never compared with testid entries,
  // so nothing matches.
  EXPECT_STREQ(f.match({header("Owner")}), "(none)");
}

TEST(MatchFeature, FeaturesWithoutMatchersNeverMatch) {
  Feature no_matchers = feature("no_matchers", SurfaceSelector::one("board"), Matchers{});
  no_matchers.matchers.reset();
  // Unset matchers and empty matcher lists both give a feature that can never match, whatever the
  // element carries.
  FeatureFixture f({no_matchers, feature("empty_lists", SurfaceSelector::one("board"), Matchers{}),
                    feature("chrome", SurfaceSelector::one("*"), with_text("Save"))});
  ElementDescription e = element("Save");
  e.testid = "save";
  e.classes = "anything";
  e.data = {{"state", "open"}};
  EXPECT_STREQ(f.match({e}), "(none)");  // "*" without an app is no candidate
}

TEST(MatchFeature, EmptyClassEntryOccursInEveryClassAttribute) {
  Matchers m;
  m.class_contains = {""};
  FeatureFixture f({feature("any_class", SurfaceSelector::one("board"), m)});
  ElementDescription with_class = element();
  with_class.classes = "x";
  EXPECT_STREQ(f.match({with_class}), "any_class");
  // An element with no classes does not count as containing the empty entry.
  EXPECT_STREQ(f.match({element()}), "(none)");
}

}  // namespace
}  // namespace corvane::vocab
