/*
 * Tests for describe_target, which turns a node of a mirrored DOM into the element that anchors
 * it, a readable target string, a depth, a target class and an optional vocabulary feature. A
 * fixed vocabulary text is parsed once and turned into a matcher on each call, and page() builds
 * one mirror that holds every case: labelled elements, attribute fallbacks, a grid with a header
 * and a row, and buttons nested under chains of divs. Table-driven cases name the node id that was
 * hit and the full expected description. Separate tests cover the element record, the need for a
 * surface, nodes that yield nothing, and a mirror whose parent chain loops.
 */
#include "core/trace/compiler/targets.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../replay/mirror_support.h"
#include "core/vocab/load.h"
#include "core/vocab/matcher.h"

namespace corvane::trace::compiler {
namespace {

using namespace corvane::replay::testing;
using replay::DomMirror;

// Features of an order grid: a button by test id, a generic feature that
// any cell matches, and a column named by its header.
constexpr std::string_view grid_vocabulary = R"(version: 1
apps:
  shop: {project: 1, host: https://eu.posthog.com, audience: staff}
surfaces:
  - {id: orders, app: shop, route: /orders, name: Orders}
features:
  - id: save-order
    surface: orders
    name: Save
    matchers: {testid: [save]}
  - id: grid-any-cell
    surface: orders
    name: Any cell
    matchers: {class_contains: [cell]}
  - id: status-column
    surface: orders
    name: Status column
    matchers: {text: [Status]}
  - id: edit-button
    surface: orders
    name: Edit
    matchers: {text: [Edit]}
grid:
  row_keys: [{attribute: data-id, prefix: "order "}]
  generic_cell_features: {prefixes: [grid-], suffixes: [-column]}
)";

// Parses the vocabulary once through a function-local static, so every test shares one copy. A
// parse error is reported as a test failure and an empty Vocabulary is returned, so the remaining
// checks still run and fail on their own.
const vocab::Vocabulary& vocabulary() {
  static const vocab::Vocabulary parsed = [] {
    Result<vocab::Vocabulary> result = vocab::parse_vocabulary_text(grid_vocabulary);
    if (!result.ok()) {
      ADD_FAILURE() << result.error().chain_text();
      return vocab::Vocabulary{};
    }
    return std::move(result.value());
  }();
  return parsed;
}

// Builds an element with one text child whose id is id + 1, which is why the cases hit odd ids:
// labelled(11, "span", " Save ") yields span 11 holding text node 12.
SerializedNode labelled(std::int64_t id, std::string tag, std::string text,
                        std::vector<Attribute> attributes = {}) {
  return element(id, std::move(tag), std::move(attributes), {text_node(id + 1, std::move(text))});
}

// A button `id` around `levels` divs (ids id + 1, ...) around the text node id + 99.
SerializedNode button_around_divs(std::int64_t id, int levels) {
  SerializedNode inner = text_node(id + 99, "deep");
  // Wraps from the innermost div outward, so for id 200 and 7 levels the text 299 sits in div 207,
  // inside 206 and so on down to 201, which sits directly inside button 200.
  for (int i = levels; i >= 1; --i) inner = element(id + i, "div", {}, {std::move(inner)});
  return element(id, "button", {}, {std::move(inner)});
}

// Ids are spaced so each labelled element leaves room for its text node: the header texts are 104,
// 106, 108 and 122, and the row's cell texts are 113, 115, 118 (inside button 117) and 120.
DomMirror page() {
  return mirror_of(document(
      1,
      {element(
          2, "html", {},
          {element(
              3, "body", {},
              {element(10, "button", {attr("data-testid", "save")},
                       {labelled(11, "span", " Save ")}),
               labelled(20, "div", "Just   text"),
               element(30, "input", {attr("placeholder", "Email"), attr("type", "text")}),
               element(40, "div", {attr("role", "banner")}),
               labelled(50, "button", "",
                        {attr("data-testid", " "), attr("data-attr", "from-attr")}),
               element(60, "a", {attr("href", "https://x.test/p/1?x=2#f")}),
               element(70, "div", {attr("aria-label", "Aria"), attr("title", "Title")}),
               element(72, "div", {attr("title", "Title"), attr("placeholder", "Placeholder")}),
               element(100, "table", {},
                       {element(101, "thead", {},
                                {element(102, "tr", {},
                                         {labelled(103, "th", "Name"),
                                          labelled(105, "th", "Status \u2193"),
                                          labelled(107, "th", "Actions"),
                                          labelled(121, "th", "Notes")})}),
                        element(110, "tbody", {},
                                {element(111, "tr", {attr("data-id", " 7 ")},
                                         {labelled(112, "td", "A Acme"),
                                          labelled(114, "td", "  Open  ", {attr("class", "cell")}),
                                          element(116, "td", {attr("class", "cell")},
                                                  {labelled(117, "button", "Edit")}),
                                          labelled(119, "td", "x", {attr("class", "cell")})})})}),
               button_around_divs(200, 7),
               element(300, "section", {}, {button_around_divs(400, 8)}),
               element(500, "span", {}, {text_node(501, "ext")})})})}));
}

// Builds a fresh matcher from the shared vocabulary on each call and passes the vocabulary's grid
// settings; the surface defaults to orders so features can match unless a test passes nullopt.
std::optional<DescribedTarget> describe(const DomMirror& mirror, std::int64_t node,
                                        std::optional<std::string_view> surface = "orders") {
  const vocab::Matcher matcher = vocab::build_matcher(vocabulary());
  return describe_target(mirror, matcher, vocabulary().grid, surface, node, false);
}

TEST(DescribeTarget, NamesTheAnchorElement) {
  struct Case {
    std::string name;
    std::int64_t node;
    std::string target;
    std::uint64_t depth;
    TargetClass target_class;
    std::optional<std::string> feature;
  };
  // The cases pin the describer's rules: text is trimmed and its inner whitespace collapsed, a
  // blank test id gives way to data-attr, an href keeps only its path and query, aria-label wins
  // over title and title over placeholder, and a button is found up to seven divs above the hit
  // but not eight, where the nearest div is named instead.
  const Case cases[] = {
      {"text in a span in a button", 12, "button[save] \"Save\"", 1, TargetClass::interactive,
       "save-order"},
      {"the span itself", 11, "button[save] \"Save\"", 1, TargetClass::interactive, "save-order"},
      {"plain div", 21, "div \"Just text\"", 0, TargetClass::inert, std::nullopt},
      {"input is focus", 30, "input \"Email\"", 0, TargetClass::focus, std::nullopt},
      {"bare tag with role", 40, "div[role=banner]", 0, TargetClass::inert, std::nullopt},
      {"blank test id falls back to data-attr", 50, "button[from-attr] \"from-attr\"", 0,
       TargetClass::interactive, std::nullopt},
      {"href only", 60, "a \"/p/1?x=2\"", 0, TargetClass::interactive, std::nullopt},
      {"aria before title", 70, "div \"Aria\"", 0, TargetClass::inert, std::nullopt},
      {"title before placeholder", 72, "div \"Title\"", 0, TargetClass::inert, std::nullopt},
      {"body", 3, "body", 0, TargetClass::inert, std::nullopt},
      {"button seven divs up", 299, "button \"deep\"", 7, TargetClass::interactive, std::nullopt},
      {"button eight divs up is past the chain", 499, "div \"deep\"", 0, TargetClass::inert,
       std::nullopt},
      {"a cell itself", 115, "cell[Status] \"Acme\": \"Open\"", 0, TargetClass::inert,
       "status-column"},
      {"a cell without a feature", 113, "cell[Name] \"Acme\": \"A Acme\"", 0, TargetClass::inert,
       std::nullopt},
      {"a button in a cell", 118, "button \"Edit\" in cell[Actions] \"Acme\"", 0,
       TargetClass::interactive, "edit-button"},
      {"generic feature, header without one", 120, "cell[Notes] \"Acme\": \"x\"", 0,
       TargetClass::inert, std::nullopt},
  };
  // One mirror serves every case, since describe only takes it by const reference.
  const DomMirror mirror = page();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<DescribedTarget> described = describe(mirror, c.node);
    // An ASSERT inside the loop returns from the whole test, so cases after a missing description
    // are not run.
    ASSERT_TRUE(described.has_value());
    EXPECT_EQ(described->target, c.target);
    EXPECT_EQ(described->element.depth, c.depth);
    EXPECT_EQ(described->target_class, c.target_class);
    EXPECT_EQ(described->feature, c.feature);
  }
}

TEST(DescribeTarget, ElementIsTheAnchorsDescription) {
  const std::optional<DescribedTarget> described = describe(page(), 12);
  ASSERT_TRUE(described.has_value());
  // The expected description holds the trimmed text, and the test id both as its own field and as
  // a data entry keyed without the data- prefix; depth 1 is the single step from span 11 up to
  // button 10.
  vocab::ElementDescription want;
  want.tag = "button";
  want.text = "Save";
  want.testid = "save";
  want.data = {{"testid", "save"}};
  EXPECT_EQ(described->element, (ActionTarget{want, 1}));
}

TEST(DescribeTarget, FeaturesNeedASurface) {
  // Without a surface no feature is reported, though the grid target is still named the same way.
  const std::optional<DescribedTarget> described = describe(page(), 115, std::nullopt);
  ASSERT_TRUE(described.has_value());
  EXPECT_EQ(described->feature, std::nullopt);
  EXPECT_EQ(described->target, "cell[Status] \"Acme\": \"Open\"");
}

TEST(DescribeTarget, NothingWithoutAnElementToName) {
  DomMirror mirror = page();
  // The span and its text node are tagged with the same interned extension, so the hit belongs to
  // extension content and yields no description.
  mirror.find(500)->extension = mirror.intern_extension("grammarly-");
  mirror.find(501)->extension = mirror.find(500)->extension;
  EXPECT_EQ(describe(mirror, 501), std::nullopt);   // a browser extension's node
  EXPECT_EQ(describe(mirror, 9999), std::nullopt);  // missing
  EXPECT_EQ(describe(DomMirror(), 12), std::nullopt);
  // A text node straight under the document has no element above it.
  const DomMirror bare = mirror_of(document(1, {text_node(2, "loose")}));
  EXPECT_EQ(describe(bare, 2), std::nullopt);
}

TEST(DescribeTarget, CyclicMirrorTerminates) {
  // The cell's row lists the table and the cell again; the cell's parent
  // chain loops back to it through the table.
  DomMirror mirror = page();
  // Appending the table and the cell to the row's children, and making the row the body's parent,
  // closes a loop: text 115 up through cell 114, row 111, tbody 110, table 100, body 3 and back to
  // 111. The test asks only that the walk ends with the usual result.
  mirror.find(111)->children.push_back(100);
  mirror.find(111)->children.push_back(114);
  mirror.find(3)->parent = 111;
  const std::optional<DescribedTarget> described = describe(mirror, 115);
  ASSERT_TRUE(described.has_value());
  EXPECT_EQ(described->target, "cell[Status] \"Acme\": \"Open\"");
}

}  // namespace
}  // namespace corvane::trace::compiler
