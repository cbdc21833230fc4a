/*
 * Tests extract_app end to end against a copied sample app and a hand-built tree of links,
 * comparing the written extract with a golden file and checking that links leading outside the
 * root are skipped or rejected while links inside it are followed. SampleApp gives each test its
 * own copy of the fixture app plus installed packages and a sibling folder. LinkedTree builds a
 * small repo beside an outside folder whose contents must never appear in an extract. Failure
 * tests compare the whole error chain text, so they pin the exact messages. The last tests cover
 * the graph, path, id and reachability helpers directly.
 */
#include "core/tooling/module_graph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/artifact/digest.h"
#include "tooling_test_support.h"

namespace corvane::tooling {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::write_tree_file;

// Both paths hang off CORVANE_FIXTURES, which the build must define. The first test also
// overwrites the golden file when CORVANE_UPDATE_GOLDEN is set.
const fs::path fixture_app = fs::path(CORVANE_FIXTURES) / "tooling" / "app";
const fs::path golden_extract = fs::path(CORVANE_FIXTURES) / "tooling" / "app.extract.json";

// Reads a file as raw bytes. If the file cannot be opened, nothing is streamed and the result is
// an empty string, not an error, so a missing golden file shows up as a mismatch.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The sample app copied into a temporary directory, with what a repository
// does not hold made beside it: installed packages, a workspace package
// linked into node_modules, a sibling folder outside the root.
class SampleApp : public ::testing::Test {
 protected:
  // outside/widget.tsx is written in the temporary directory beside app, not under root(), so it
  // can only be reached through links that individual tests add. The linked-ui symlink points back
  // into packages/ inside the root.
  void SetUp() override {
    fs::copy(fixture_app, root(), fs::copy_options::recursive);
    write_tree_file(root() / "node_modules/posthog-js/package.json",
                    R"({"main": "dist/module.js"})");
    write_tree_file(root() / "node_modules/posthog-js/dist/module.js",
                    "export const posthog = {};\n");
    fs::create_directory_symlink(root() / "packages/linked-ui", root() / "node_modules/linked-ui");
    write_tree_file(fs::path(dir_.path()) / "outside/widget.tsx",
                    "export const outside = <p>Outside text</p>;\n");
  }
  // Each fixture instance owns its own dir_, so every test starts from a fresh copy of the app.
  fs::path root() const { return fs::path(dir_.path()) / "app"; }

  testing::TempDir dir_;
};

TEST_F(SampleApp, ExtractEqualsTheGolden) {
  // The routes argument is relative, so it is resolved against the root passed before it.
  Result<VocabularyExtract> extract = extract_app("web", root().native(), "app/routes");
  ASSERT_TRUE(extract.ok()) << extract.error().chain_text();
  std::string text = write_vocabulary_extract(*extract);
  // With the variable set, the golden file is rewritten from this run before the comparison, which
  // then passes by construction. This is only for regenerating the fixture.
  if (std::getenv("CORVANE_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden_extract, std::ios::binary) << text;
  }
  EXPECT_EQ(text, read_all(golden_extract));

  // Reading the written text back must give an extract equal to the original, so write and read
  // must round-trip on this input.
  Result<VocabularyExtract> back = read_vocabulary_extract(text);
  ASSERT_TRUE(back.ok()) << back.error().chain_text();
  EXPECT_EQ(*back, *extract);

  // Pins one literal. Its id depends on kind, display path and value (see LiteralId below), and
  // `at` is the display path plus a line number.
  bool found = false;
  for (const ExtractedLiteral& l : extract->literals) {
    if (l.kind == LiteralKind::testid && l.value == "submit") {
      found = true;
      EXPECT_EQ(l.id, "93b59e2060cb");
      EXPECT_EQ(l.at, "app/routes/_index.tsx:11");
    }
  }
  EXPECT_TRUE(found);
}

TEST_F(SampleApp, RootAndRoutesArgumentsAsGiven) {
  // A relative root through the working directory, and an absolute routes
  // argument replacing the root.
  Result<VocabularyExtract> absolute =
      extract_app("web", root().native(), (root() / "app/routes").native());
  // An absolute routes argument must produce byte-for-byte the same extract as the relative one,
  // so display paths must not depend on how routes was spelled.
  ASSERT_TRUE(absolute.ok()) << absolute.error().chain_text();
  EXPECT_EQ(write_vocabulary_extract(*absolute), read_all(golden_extract));
}

TEST_F(SampleApp, RoutesArgumentLosesTrailingDotsAndSeparators) {
  // The root module is looked for beside the routes directory, so
  // app/routes/. must name app/routes, not a folder inside it.
  for (std::string routes : {"app/routes/.", "app/routes/./", "app/routes//", "app/routes/./."}) {
    // All four spellings share the same assertions, so the trace labels which spelling failed.
    SCOPED_TRACE(routes);
    Result<VocabularyExtract> extract = extract_app("web", root().native(), routes);
    ASSERT_TRUE(extract.ok()) << extract.error().chain_text();
    EXPECT_EQ(write_vocabulary_extract(*extract), read_all(golden_extract));
  }
}

// Three links are made under routes: a file route and a folder route (away/route.tsx) both point
// at the outside widget, and inside.tsx points at about.tsx within the root.
TEST_F(SampleApp, RouteModulesLinkedFromOutsideTheRootAreSkipped) {
  const fs::path outside = fs::path(dir_.path()) / "outside";
  const fs::path routes = root() / "app/routes";
  fs::create_symlink(outside / "widget.tsx", routes / "leak.tsx");
  fs::create_directory(routes / "away");
  fs::create_symlink(outside / "widget.tsx", routes / "away/route.tsx");
  // A link that stays inside the root is followed as before.
  fs::create_symlink(routes / "about.tsx", routes / "inside.tsx");

  Result<VocabularyExtract> extract = extract_app("web", root().native(), "app/routes");
  ASSERT_TRUE(extract.ok()) << extract.error().chain_text();
  std::vector<std::string> files;
  // Only names are collected. The outside targets must vanish from files, and the widget's text
  // must not leak into literals either.
  for (const SourceDigest& f : extract->files) files.push_back(f.name);
  EXPECT_THAT(files, ::testing::Contains("app/routes/inside.tsx"));
  EXPECT_THAT(files, ::testing::Not(::testing::Contains(::testing::HasSubstr("leak"))));
  EXPECT_THAT(files, ::testing::Not(::testing::Contains(::testing::HasSubstr("away"))));
  for (const ExtractedLiteral& l : extract->literals) EXPECT_NE(l.value, "Outside text");

  // An absolute routes directory outside the root is read, links inside it
  // included.
  write_tree_file(outside / "routes/page.tsx", "export default () => <p>Outer page</p>;\n");
  fs::create_symlink(outside / "routes/page.tsx", outside / "routes/again.tsx");
  // Here the whole routes folder lies outside the root. It is still read, and again.tsx, whose
  // target is also in that folder, is kept. ElementsAre fixes the order: /again before /page.
  Result<VocabularyExtract> elsewhere =
      extract_app("web", root().native(), (outside / "routes").native());
  ASSERT_TRUE(elsewhere.ok()) << elsewhere.error().chain_text();
  std::vector<std::string> routes_read;
  for (const ExtractedRoute& r : elsewhere->routes) routes_read.push_back(r.route);
  EXPECT_THAT(routes_read, ElementsAre("/again", "/page"));
}

// A repository whose root module and routes folder are links, and what lies
// beside it: a file that is no source, a component and an app of its own.
class LinkedTree : public ::testing::Test {
 protected:
  // The repo holds only a route and a shell module, with no root.tsx; tests add root.tsx or the
  // routes folder as links. Each outside file carries text unique to it, so any leak can be
  // detected.
  void SetUp() override {
    write_tree_file(repo() / "app/routes/_index.tsx",
                    "export default function I() { return <p>Inside page</p>; }\n");
    write_tree_file(repo() / "app/shell.tsx",
                    "export default function R() { return <p>Inside shell</p>; }\n");
    write_tree_file(outside() / "secret", "top secret bytes\n");
    write_tree_file(outside() / "widget.tsx",
                    "export default function W() { return <p>Outside text</p>; }\n");
    write_tree_file(outside() / "routes/page.tsx",
                    "export default function P() { return <p>Outer page</p>; }\n");
    write_tree_file(outside() / "root.tsx",
                    "export default function R() { return <p>Outer root</p>; }\n");
  }
  fs::path repo() const { return fs::path(dir_.path()) / "repo"; }
  fs::path outside() const { return fs::path(dir_.path()) / "outside"; }

  // The extract as written, checked to hold nothing read outside the
  // repository: no outside name, literal or digest.
  std::string extract_holding_nothing_outside(const std::string& routes) {
    // The checks run on the written text, the form that leaves the tool. On failure the
    // expectation is recorded and an empty string is returned, so callers' HasSubstr checks fail
    // as well instead of reading a missing value.
    Result<VocabularyExtract> extract = extract_app("web", repo().native(), routes);
    EXPECT_TRUE(extract.ok()) << extract.error().chain_text();
    if (!extract.ok()) return "";
    std::string text = write_vocabulary_extract(*extract);
    // Digests are recomputed from each outside file's current bytes, so they match what the
    // extract would hold had it read them.
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(outside().native())));
    for (const char* file : {"secret", "widget.tsx", "routes/page.tsx", "root.tsx"}) {
      EXPECT_THAT(text, ::testing::Not(
                            ::testing::HasSubstr(artifact::sha256_hex(read_all(outside() / file)))))
          << file;
    }
    for (const char* literal : {"Outside text", "Outer page", "Outer root"}) {
      EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(literal)));
    }
    return text;
  }

  testing::TempDir dir_;
};

// Two targets are tried: a file that is not source at all, and a real component. On the first pass
// fs::remove finds nothing and returns false without throwing.
TEST_F(LinkedTree, ARootModuleLinkedOutsideTheRootIsSkipped) {
  for (const char* target : {"secret", "widget.tsx"}) {
    SCOPED_TRACE(target);
    fs::remove(repo() / "app/root.tsx");
    fs::create_symlink(outside() / target, repo() / "app/root.tsx");
    std::string text = extract_holding_nothing_outside("app/routes");
    // The skipped root module must not be listed at all, while the route under the root is still
    // extracted.
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("app/root.tsx")));
    EXPECT_THAT(text, ::testing::HasSubstr("Inside page"));
  }
}

TEST_F(LinkedTree, ARelativeRoutesFolderLeadingOutsideTheRootFails) {
  // The routes folder itself becomes a link to outside/routes, and "../outside/routes" reaches the
  // same place by path. Both spellings must fail outright rather than be skipped.
  fs::remove_all(repo() / "app/routes");
  fs::create_directory_symlink(outside() / "routes", repo() / "app/routes");
  // The message uses the canonical root with routes appended as given, for example real +
  // "/../outside/routes". The expected text is therefore built from fs::canonical, not from
  // repo().
  std::string real = fs::canonical(repo()).native();
  for (const char* routes : {"app/routes", "../outside/routes"}) {
    SCOPED_TRACE(routes);
    Result<VocabularyExtract> extract = extract_app("web", repo().native(), routes);
    ASSERT_FALSE(extract.ok());
    EXPECT_EQ(extract.error().chain_text(),
              "the routes directory " + real + "/" + routes + " leads outside the root " + real);
  }
}

TEST_F(LinkedTree, LinksThatStayInsideTheRootAreFollowed) {
  // Both link targets lie within the repo, so either routes spelling must pick up the root module
  // and both inside texts.
  fs::create_symlink(repo() / "app/shell.tsx", repo() / "app/root.tsx");
  fs::create_directory_symlink(repo() / "app/routes", repo() / "app/pages");
  for (const char* routes : {"app/routes", "app/pages"}) {
    SCOPED_TRACE(routes);
    std::string text = extract_holding_nothing_outside(routes);
    // The written form names the root module by its link path, app/root.tsx, not by its target,
    // app/shell.tsx.
    EXPECT_THAT(text, ::testing::HasSubstr("{\"name\":\"app/root.tsx\""));
    EXPECT_THAT(text, ::testing::HasSubstr("Inside shell"));
    EXPECT_THAT(text, ::testing::HasSubstr("Inside page"));
  }
}

TEST_F(LinkedTree, AnAbsoluteRoutesFolderOutsideTheRootIsReadWithItsRootModule) {
  // With an absolute routes folder outside the root, the root module is taken from beside that
  // folder, which means outside/root.tsx.
  Result<VocabularyExtract> extract =
      extract_app("web", repo().native(), (outside() / "routes").native());
  ASSERT_TRUE(extract.ok()) << extract.error().chain_text();
  std::string text = write_vocabulary_extract(*extract);
  EXPECT_THAT(text, ::testing::HasSubstr("Outer page"));
  EXPECT_THAT(text, ::testing::HasSubstr("Outer root"));
  ASSERT_EQ(extract->routes.size(), 1u);
  // The layout is listed by absolute path, because it is not under the root and so has no shorter
  // display path.
  EXPECT_THAT(extract->routes[0].layouts, ElementsAre((outside() / "root.tsx").native()));
}

TEST_F(SampleApp, FailsWithTheMessagesOfEachStep) {
  // Three extra trees: a folder holding only a file that is not a module, a route importing a
  // module whose bytes are not valid UTF-8, and a route with a syntax error after valid JSX.
  write_tree_file(root() / "empty/readme.md", "");
  write_tree_file(root() / "bad/routes/a.tsx", "import './latin1';\nexport default 1;\n");
  write_tree_file(root() / "bad/routes/latin1.tsx", "const t = '\xE9t\xE9';\n");
  write_tree_file(root() / "broken/routes/a.tsx",
                  "export default function A() {\n  return <p>Hi</p>;\n}\nconst x = 1 +;\n");

  struct Case {
    std::string name;
    std::string root;
    std::string routes;
    std::string message;
  };
  // Once the root is resolved, messages name canonical paths. The missing-root case fails before
  // that, so it echoes the root exactly as given.
  std::string real = fs::canonical(root()).native();
  const Case cases[] = {
      {"missing root", root().native() + "/nope", "app/routes",
       "reading " + root().native() + "/nope: No such file or directory (os error 2)"},
      {"routes naming a file", root().native(), "package.json",
       "no routes directory at " + real + "/package.json"},
      {"missing routes", root().native(), "app/nothing",
       "no routes directory at " + real + "/app/nothing"},
      {"nothing but skipped entries", root().native(), "empty",
       real + "/empty holds no route modules"},
      {"a module that is not UTF-8", root().native(), "bad/routes",
       "reading " + real + "/bad/routes/latin1.tsx: stream did not contain valid UTF-8"},
  };
  // Each case must fail with exactly this chain text, including the operating system's wording and
  // the UTF-8 reader's wording.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<VocabularyExtract> extract = extract_app("web", c.root, c.routes);
    ASSERT_FALSE(extract.ok());
    EXPECT_EQ(extract.error().chain_text(), c.message);
  }

  // A syntax error is no failure: the tree the parser built is read.
  Result<VocabularyExtract> broken = extract_app("web", root().native(), "broken/routes");
  ASSERT_TRUE(broken.ok()) << broken.error().chain_text();
  ASSERT_EQ(broken->routes.size(), 1u);
  // renders stays true because the component that returns <p> is parsed before the broken line.
  EXPECT_TRUE(broken->routes[0].renders);
}

TEST_F(SampleApp, AModuleThatCannotBeParsedFailsNamingIt) {
  // b.tsx is a fixture whose parse never finishes on its own. The error names b.tsx, the imported
  // module, not the route a.tsx. Only the start of the message is fixed, because it goes on to
  // report a count.
  write_tree_file(root() / "hang/routes/a.tsx", "import './b';\nexport default 1;\n");
  fs::copy_file(fs::path(CORVANE_FIXTURES) / "tooling/endless-recovery.tsx",
                root() / "hang/routes/b.tsx");
  // The file is one byte over max_module_bytes and holds only newlines. The expected message
  // writes the limit as 16777216, so changing max_module_bytes changes this text.
  write_tree_file(root() / "huge/routes/a.tsx", std::string(max_module_bytes + 1, '\n'));
  std::string real = fs::canonical(root()).native();

  Result<VocabularyExtract> hang = extract_app("web", root().native(), "hang/routes");
  ASSERT_FALSE(hang.ok());
  EXPECT_THAT(hang.error().chain_text(),
              ::testing::StartsWith("parsing " + real +
                                    "/hang/routes/b.tsx: the parse was stopped "
                                    "after "));

  Result<VocabularyExtract> huge = extract_app("web", root().native(), "huge/routes");
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().chain_text(), "reading " + real +
                                           "/huge/routes/a.tsx: the module is larger than "
                                           "16777216 bytes, the most that is parsed");
}

TEST(BuildModuleGraph, ParsesEachModuleOnceThroughCycles) {
  testing::TempDir dir;
  fs::path root = fs::canonical(fs::path(dir.path()));
  write_tree_file(root / "a.tsx", "import './b';\nimport './b';\nimport './a';\n");
  write_tree_file(root / "b.tsx", "import { a } from './a';\nimport type { T } from './t';\n");
  write_tree_file(root / "t.ts", "export type T = string;\n");
  ModuleResolver resolver;
  // a.tsx is given twice as an entry, imports b twice and imports itself, and b imports a back.
  // Yet modules counts three, so each module is parsed once.
  Result<ModuleGraph> graph = build_module_graph({root / "a.tsx", root / "a.tsx"}, root, resolver);
  ASSERT_TRUE(graph.ok()) << graph.error().chain_text();
  EXPECT_EQ(graph->modules.size(), 3u);
  // imports keeps every import in source order, duplicates and the self-import included. A
  // type-only import still leads to t.ts.
  EXPECT_THAT(graph->imports.at(root / "a.tsx"),
              ElementsAre(root / "b.tsx", root / "b.tsx", root / "a.tsx"));
  EXPECT_THAT(graph->imports.at(root / "b.tsx"), ElementsAre(root / "a.tsx", root / "t.ts"));
}

// Kept: .ts, .tsx, .d.ts, .js and .jsx under the root. Dropped: other extensions, a bare ".tsx"
// name, node_modules, __tests__ folders, and any .test or .spec part in a file or folder name.
TEST(IsKeptImport, KeepsOnlyTheAppsOwnSources) {
  const fs::path root = "/repo";
  struct Case {
    std::string path;
    bool kept;
  };
  const Case cases[] = {
      {"/repo/app/a.tsx", true},
      {"/repo/app/a.d.ts", true},
      {"/repo/app/a.jsx", true},
      {"/repo/app/a.js", true},
      {"/repo/app/a.json", false},
      {"/repo/app/a.mjs", false},
      {"/repo/app/a.cjs", false},
      {"/repo/app/a.css", false},
      {"/repo/app/a.svg", false},
      {"/repo/app/.tsx", false},
      {"/repo/node_modules/x/index.js", false},
      {"/repo/app/__tests__/a.tsx", false},
      {"/repo/app/a.test.tsx", false},
      {"/repo/app/x.spec.d/a.ts", false},
      {"/repository/a.ts", false},  // the root is a prefix by whole components only
      {"/elsewhere/a.ts", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_kept_import(c.path, root), c.kept);
  }
}

TEST(RelativeDisplayPath, StripsTheRootByComponents) {
  // Only a whole-component prefix is stripped, and the root itself gives an empty string. A path
  // not under the root comes back unchanged. A backslash becomes a separator, and a byte that is
  // not UTF-8 is replaced.
  EXPECT_EQ(relative_display_path("/repo", "/repo/app/a.tsx"), "app/a.tsx");
  EXPECT_EQ(relative_display_path("/repo", "/repo"), "");
  EXPECT_EQ(relative_display_path("/repo", "/repository/a.tsx"), "/repository/a.tsx");
  EXPECT_EQ(relative_display_path("/repo", "/repo/a\\b/\xff.tsx"), "a/b/\xEF\xBF\xBD.tsx");
}

TEST(LiteralId, HashesKindPathAndValue) {
  EXPECT_EQ(literal_id(LiteralKind::testid, "app/routes/_index.tsx", "submit"), "93b59e2060cb");
  // The kind enters the hash: the same path and value under prop must give a different id.
  EXPECT_NE(literal_id(LiteralKind::prop, "app/routes/_index.tsx", "submit"), "93b59e2060cb");
}

TEST(ReachableFiles, EndsOnCyclesAndTakesEachFileOnce) {
  std::map<fs::path, std::vector<fs::path>> imports = {
      {"/a", {"/b", "/b", "/a"}},
      {"/b", {"/a", "/c"}},
      {"/d", {"/e"}},
  };
  // From /a, the walk reaches /b and /c and stops at the /a cycle. /x has no imports entry but is
  // still listed. Results come out in path order, not start order.
  EXPECT_THAT(reachable_files({"/a"}, imports), ElementsAre("/a", "/b", "/c"));
  EXPECT_THAT(reachable_files({"/x", "/d"}, imports), ElementsAre("/d", "/e", "/x"));
}

}  // namespace
}  // namespace corvane::tooling
