/*
 * Drives ModuleCollector over TSX and TS snippets and checks the facts it returns. These are
 * user-visible string literals with a kind, line and template flag, analytics event calls, import
 * specifiers, and whether the module exports a default. The helpers flatten those facts into short
 * strings, so each case is one ElementsAreArray comparison in which the order of the strings is
 * also checked. Further tests cover syntax errors, deep nesting, line counting and the parse
 * limits. They also show one collector reused after a stopped parse and exercise the line and
 * prop-name helpers.
 */
#include "core/tooling/collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"

namespace corvane::tooling {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::StartsWith;

// "kind line text", with " (template)" for a template literal.
std::vector<std::string> literals_of(const ModuleFacts& facts) {
  std::vector<std::string> out;
  for (const ModuleLiteral& l : facts.literals) {
    out.push_back(std::string(literal_kind_name(l.kind)) + " " + std::to_string(l.line) + " " +
                  l.text + (l.is_template ? " (template)" : ""));
  }
  return out;
}

// One "call line name" string per event; an empty name leaves a trailing space, as in "capture 5
// ".
std::vector<std::string> events_of(const ModuleFacts& facts) {
  std::vector<std::string> out;
  for (const ModuleEvent& e : facts.events) {
    out.push_back(e.call + " " + std::to_string(e.line) + " " + e.name);
  }
  return out;
}

// A fresh collector per call. A failed collect is reported with its error chain and yields empty
// facts, so the case goes on.
ModuleFacts collect(std::string_view source) {
  ModuleCollector collector;
  Result<ModuleFacts> facts = collector.collect(source);
  EXPECT_TRUE(facts.ok()) << facts.error().chain_text();
  return facts.ok() ? std::move(facts.value()) : ModuleFacts{};
}

TEST(ModuleCollector, RecordsLiteralsByTheirRules) {
  struct Case {
    std::string_view name;
    std::string_view source;
    std::vector<std::string> literals;
  };
  // title is used for DOM elements, including names whose last segment is lower case. prop is used
  // for capitalised components and for variables, plain keys and destructuring defaults whose
  // names carry text. testid, aria, placeholder, href and text cover the rest.
  const Case cases[] = {
      {"ternary gives both sides on the attribute's line",
       "const a = 1;\nx = <div\n  title={ok ? 'Saved' : 'Failed'} />;",
       {"title 3 Saved", "title 3 Failed"}},
      {"logical operators give both sides",
       "<p title={a && 'Go' || b ?? 'Stop'} />",
       {"title 1 Go", "title 1 Stop"}},
      {"template with a static member",
       "<p title={`Open ${doc.name}`} />",
       {"title 1 Open {name} (template)"}},
      {"calls, computed members and optional chains are {value}",
       "<p title={`A ${f()} ${a[b]} ${user?.name} ${a?.b.c} ${x}`} />",
       {"title 1 A {value} {value} {value} {value} {x} (template)"}},
      {"a template of placeholders only", "<p title={`${x}`} />", {"title 1 {x} (template)"}},
      {"a template without placeholders is no template",
       "<p title={`Plain text`} />",
       {"title 1 Plain text"}},
      {"concatenation, casts and calls give nothing",
       "<p title={'a' + 'b'} placeholder={'ab' as string} aria-label={t('Go')} />",
       {}},
      {"parentheses are looked through", "<p title={(('Go on'))} />", {"title 1 Go on"}},
      {"title on DOM and on components",
       "<><div title='Dom title' /><Card title='Card title' label='Card label' /></>",
       {"title 1 Dom title", "prop 1 Card title", "prop 1 Card label"}},
      {"label and friends record nothing on DOM elements",
       "<div label='Lab' text='Txt' tooltip='Tip' heading='Head' />",
       {}},
      {"member names take their last segment",
       "<><Foo.bar title='lower' /><foo.Bar title='upper' /><svg:rect title='ns' /></>",
       {"title 1 lower", "prop 1 upper", "title 1 ns"}},
      {"test ids, aria and placeholders",
       "<Input data-testid='save-btn' testId='other' aria-label='Close' ariaLabel='Open' "
       "placeholder='Email' />",
       {"testid 1 save-btn", "testid 1 other", "aria 1 Close", "aria 1 Open",
        "placeholder 1 Email"}},
      {"link values",
       "<><a href='/settings' /><a href='http' /><Link to='https://x.io/a' /><a href='#top' />"
       "<a to='settings' /><a href='HTTP://X' /><a href='mailto:a@b' /></>",
       {"href 1 /settings", "href 1 http", "href 1 https://x.io/a"}},
      {"namespaced and spread attributes are skipped",
       "<a xlink:title='Skipped' {...props} title='Kept' />",
       {"title 1 Kept"}},
      {"names that carry text",
       "const context = 'Hello';\nconst caption = 'Hello';\nlet submitLabel = 'Send', labels = "
       "'No';",
       {"prop 1 Hello", "prop 3 Send"}},
      {"object properties by plain key only",
       "x = { label: 'Go', 'label': 'No', [label]: 'No', pageTitle: ok ? 'Yes' : 'Nope' };",
       {"prop 1 Go", "prop 1 Yes", "prop 1 Nope"}},
      {"destructuring defaults but not parameter defaults",
       "function F({ label = 'Save', text: t = 'No' }, title = 'Param') {}\n"
       "const [heading = 'Head'] = q;",
       {"prop 1 Save", "prop 2 Head"}},
      {"assignments, class fields and enums record nothing",
       "label = 'Assigned';\nclass C { title = 'Field'; }\nenum E { Label = 'Member' }",
       {}},
      {"strings elsewhere record nothing",
       "f('Hello'); return ['World']; if (a === 'Other') {}",
       {}},
      {"keep rule",
       "<><p>x</p><p>→</p><p>--</p><p>…</p><p>42</p><p>ok</p><p>·•·</p></>",
       {"text 1 42", "text 1 ok"}},
      {"static strings among children",
       "<p>{'Static child'}{ok ? 'One' : `Two ${n}`}</p>",
       {"text 1 Static child", "text 1 One", "text 1 Two {n} (template)"}},
      {"text after a nested element comes before its text",
       "<div>Before<b>Bold</b>After</div>",
       {"text 1 Before", "text 1 After", "text 1 Bold"}},
      {"attribute literals, children text, then attribute expressions",
       "<Card title='T1' footer={<i>Inner</i>}>Body text</Card>",
       {"prop 1 T1", "text 1 Body text", "text 1 Inner"}},
      {"whitespace collapsed",
       "<p title={'  Many   spaces\there  '} />",
       {"title 1 Many spaces here"}},
      {"escapes resolved in JS strings",
       "<p title={'Tab\\there \\u00e9\\uD83D\\uDE00 \\uD83D'} />",
       {"title 1 Tab here \xC3\xA9\xF0\x9F\x98\x80 \xEF\xBF\xBD"}},
      {"JSX attribute strings keep backslashes", "<p title=\"a\\nb\" />", {"title 1 a\\nb"}},
      {"template piece with an invalid escape keeps its raw text",
       "<p title={`Bad \\unicode ${x} \\n ok`} />",
       {"title 1 Bad \\unicode {x} ok (template)"}},
  };
  // Placeholders show as {name} for a plain identifier or the last segment of a static member, and
  // as {value} for calls, computed members and optional chains. Among children, x, the arrow,
  // dashes and dots are dropped while 42 and ok are kept, and a lone surrogate escape becomes
  // U+FFFD.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_THAT(literals_of(collect(c.source)), ElementsAreArray(c.literals));
  }
}

TEST(ModuleCollector, RebuildsJsxTextRunsFromTheSource) {
  struct Case {
    std::string_view name;
    std::string_view source;
    std::vector<std::string> literals;
  };
  // 120 a's with two spaces on each side make 124 characters between the tags, and the run is
  // kept, so edge whitespace is trimmed before the 120 limit is counted.
  const std::string t120(120, 'a');
  const std::string src120 = "<p>  " + t120 + "  </p>";
  // 60 a's, two spaces and 59 b's make 121 characters after trimming. Collapsing the spaces would
  // give 120, but the run is dropped.
  const std::string src121 = "<p>" + std::string(60, 'a') + "  " + std::string(59, 'b') + "</p>";
  const Case cases[] = {
      // One run across a line break and a reference, on the opening tag's line.
      {"run across a line break and an entity",
       "x = (\n<p>\n  Save &amp;\n  exit\n</p>);",
       {"text 2 Save & exit"}},
      {"120 characters kept", src120, {"text 1 " + t120}},
      // Collapsing would bring it under the limit, but the limit counts first.
      {"121 characters dropped", src121, {}},
      {"references as JSX compilers read them",
       "<p>&copy; 2024 &#169; &#xA9; &bogus; &amp&lt;b&gt;</p>",
       {"text 1 \xC2\xA9 2024 \xC2\xA9 \xC2\xA9 &bogus; &amp<b>"}},
      {"references in attribute strings", "<p title='Tom &amp; Jerry' />", {"title 1 Tom & Jerry"}},
      {"nbsp is whitespace once decoded",
       "<p>&nbsp;Hi&nbsp;&nbsp;there&nbsp;</p>",
       {"text 1 Hi there"}},
      {"runs between expression containers",
       "<p>{a} Hello {b}\n  world {/* c */}</p>",
       {"text 1 Hello", "text 1 world"}},
      {"fragments", "<>\n  Fragment text\n</>", {"text 1 Fragment text"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_THAT(literals_of(collect(c.source)), ElementsAreArray(c.literals));
  }
}

TEST(ModuleCollector, RecordsEventsBeforeWhatTheirArgumentsHold) {
  // Events come from member calls named capture, optional ones included, and from
  // tryAddCustomEvent, when the first argument is a plain string. Computed members, bare calls,
  // templates, new, identifiers and tagged templates record nothing.
  ModuleFacts facts = collect(
      "x.capture('signup', { label: 'Go' });\n"
      "a?.capture('optional');\n"
      "posthog.tryAddCustomEvent('custom', 1);\n"
      "x['capture']('computed'); capture('bare'); x.capture(`tmpl`); new X.capture('new');\n"
      "x.capture(''); x.capture(name); x.capture`tagged`;\n"
      "this.analytics.capture(\n  'multi', {});");
  EXPECT_THAT(events_of(facts),
              ElementsAre("capture 1 signup", "capture 2 optional", "tryAddCustomEvent 3 custom",
                          "capture 5 ", "capture 6 multi"));
  // Strings inside the arguments are still collected as literals.
  EXPECT_THAT(literals_of(facts), ElementsAre("prop 1 Go"));
}

TEST(ModuleCollector, CollectsImportsAndTheRendersFlag) {
  struct Case {
    std::string_view name;
    std::string_view source;
    std::vector<std::string> imports;
    bool renders;
  };
  // Static, type-only, side-effect and namespace imports count, and a dynamic import only with a
  // plain string; template or identifier dynamic imports, require and import-equals do not. Each
  // default export form shown here sets renders, an interface and a string-named default included,
  // but re-exporting default under another name does not.
  const Case cases[] = {
      {"import forms",
       "import a from './a';\nimport type { T } from './types';\nimport './side';\n"
       "import * as ns from \"./ns\";\nconst lazy = () => import('./lazy');\n"
       "import(`./tmpl`); import(name); require('./req');\nimport x = require('./y');",
       {"./a", "./types", "./side", "./ns", "./lazy"},
       false},
      {"re-exports",
       "export * from './all';\nexport * as n from './n';\nexport { a } from './b';",
       {"./all", "./n", "./b"},
       false},
      {"export default function", "export default function Page() {}", {}, true},
      {"export default expression", "export default connect(Page);", {}, true},
      {"export default interface", "export default interface Props {}", {}, true},
      {"named export as default", "function Page() {}\nexport { Page as default };", {}, true},
      {"string-named default", "export { Page as 'default' };", {}, true},
      {"default re-exported under another name",
       "export { default as Page } from './x';",
       {"./x"},
       false},
      {"default re-exported as default", "export { default } from './x';", {"./x"}, true},
      {"named exports only", "export const a = 1;\nexport function b() {}\nexport = c;", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    ModuleFacts facts = collect(c.source);
    EXPECT_THAT(facts.imports, ElementsAreArray(c.imports));
    EXPECT_EQ(facts.renders, c.renders);
  }
}

TEST(ModuleCollector, WalksWhatASyntaxErrorLeaves) {
  // The TSX grammar reads every file, .ts included, with JSX on, so an
  // angle-bracket cast is a syntax error that swallows what follows it; what
  // parsed before it is still walked.
  ModuleFacts facts = collect(
      "import a from './a';\nconst pageTitle = 'Still here';\nconst v = <string>value;\n"
      "const lostTitle = 'Gone';\n");
  // The import and the literal before the cast survive; lostTitle after it is gone.
  EXPECT_THAT(facts.imports, ElementsAre("./a"));
  EXPECT_THAT(literals_of(facts), ElementsAre("prop 2 Still here"));

  ModuleFacts broken = collect(
      "export default function Page() {\n  return <div title='Open'>Hi</div>;\n}\nconst x = 1 "
      "+;\n");
  // An error after the default export leaves renders set and keeps the JSX before it collected.
  EXPECT_TRUE(broken.renders);
  EXPECT_THAT(literals_of(broken), ElementsAre("title 2 Open", "text 2 Hi"));
}

TEST(ModuleCollector, CountsLinesByLineFeedsOnly) {
  EXPECT_THAT(literals_of(collect("const aTitle = 'One';\r\nconst bTitle = 'Two';")),
              ElementsAre("prop 1 One", "prop 2 Two"));
  EXPECT_THAT(literals_of(collect("const aTitle = 'One';\rconst bTitle = 'Two';")),
              ElementsAre("prop 1 One", "prop 1 Two"));
}

TEST(ModuleCollector, WalksDeepNestingWithoutRecursion) {
  // Nesting as deep as this is parsed in quadratic time by the parser, so
  // the test stays at a depth that a recursive walk would still survive; the
  // walk itself keeps no frame per level.
  constexpr int depth = 5000;
  // Nested ternaries and elements 5000 deep. The literals come out as Deep first, then the 5000
  // Others, and Inner last.
  std::string source = "const pageTitle = ";
  for (int i = 0; i < depth; ++i) source += "a ? ";
  source += "'Deep'";
  for (int i = 0; i < depth; ++i) source += " : 'Other'";
  source += ";\nx = ";
  for (int i = 0; i < depth; ++i) source += "<b>";
  source += "Inner";
  for (int i = 0; i < depth; ++i) source += "</b>";
  ModuleFacts facts = collect(source);
  ASSERT_EQ(facts.literals.size(), depth + 2u);  // Deep, every Other, Inner
  EXPECT_EQ(facts.literals.front().text, "Deep");
  EXPECT_EQ(facts.literals.back().text, "Inner");
}

TEST(ModuleCollector, ParsesMoreUnclosedBracesThanSixteenBitsCount) {
  // Past 65,530 unclosed braces the parser's error recovery once freed one
  // subtree twice, which corrupted the heap of the whole process.
  for (std::size_t braces : {std::size_t{65530}, std::size_t{65531}, std::size_t{200000}}) {
    SCOPED_TRACE(braces);
    std::string source = "import './kept';\nexport const a = " + std::string(braces, '{');
    ModuleFacts facts = collect(source);
    EXPECT_THAT(facts.imports, ElementsAre("./kept"));
    EXPECT_FALSE(facts.renders);
  }
}

TEST(ModuleCollector, StopsAParseThatTakesFarTooMuch) {
  struct Case {
    std::string name;
    std::string source;
    std::string message_start;
  };
  const Case cases[] = {
      // Error recovery on this text splits and merges stack versions at one
      // place without end, slower and with more memory at every step.
      {"endless recovery",
       test_support::read_file(std::string(CORVANE_FIXTURES) + "/tooling/endless-recovery.tsx"),
       "the parse was stopped after "},
      // Each "<" may open type arguments or compare, and the parser keeps
      // both readings: about a kilobyte of memory per byte of text.
      {"ambiguous angles",
       "x = " +
           [] {
             // 2^19 copies of "a<" make 1 MiB of text; at about a kilobyte per byte that is
             // roughly 1 GiB, past the 640 MiB cap.
             std::string s;
             for (int i = 0; i < (1 << 19); ++i) s += "a<";
             return s;
           }(),
       "the parse needs more than 640 MiB of memory, the most the parser may take"},
      {"too large", std::string(max_module_bytes + 1, ' '),
       "the module is larger than 16777216 bytes, the most that is parsed"},
  };
  // The size message gives the limit as 16777216 bytes, 16 MiB. One collector runs every case, so
  // the parse after them shows it is usable again.
  ModuleCollector collector;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<ModuleFacts> facts = collector.collect(c.source);
    ASSERT_FALSE(facts.ok());
    EXPECT_THAT(facts.error().chain_text(), StartsWith(c.message_start));
  }
  // The parser is reset after a stopped parse and parses the next module.
  Result<ModuleFacts> next = collector.collect("import './next';\n");
  ASSERT_TRUE(next.ok()) << next.error().chain_text();
  EXPECT_THAT(next->imports, ElementsAre("./next"));
}

TEST(LineOf, CountsLineStartsAtOrBeforeTheOffset) {
  std::vector<std::uint32_t> starts = line_starts_of("ab\ncd\n\nx");
  EXPECT_THAT(starts, ElementsAre(0u, 3u, 6u, 7u));
  EXPECT_EQ(line_of(starts, 0), 1u);
  EXPECT_EQ(line_of(starts, 2), 1u);  // the line feed itself
  EXPECT_EQ(line_of(starts, 3), 2u);
  EXPECT_EQ(line_of(starts, 6), 3u);
  EXPECT_EQ(line_of(starts, 100), 4u);
}

// Names are lowercased in ASCII and must end in a suffix such as label, title, text, tooltip,
// heading or placeholder. SUBTITLE ends in title and context in text, while labels, titleId and
// texts run past the suffix and caption has none.
TEST(IsTextPropName, MatchesTheSuffixesInAsciiLowerCase) {
  for (std::string_view yes : {"label", "submitLabel", "pageTitle", "SUBTITLE", "emptyText",
                               "context", "tooltip", "sectionHeading", "searchPlaceholder"}) {
    EXPECT_TRUE(is_text_prop_name(yes)) << yes;
  }
  for (std::string_view no : {"labels", "titleId", "caption", "", "texts"}) {
    EXPECT_FALSE(is_text_prop_name(no)) << no;
  }
}

}  // namespace
}  // namespace corvane::tooling
