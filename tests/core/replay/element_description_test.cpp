/*
 * Tests for describe_element and mobile_text_snippet, which turn one node of a DomMirror built
 * from a serialized document into a vocab::ElementDescription or a short run of visible text. The
 * describe helper wraps a single node in a document, builds the mirror and describes the node by
 * its id, so each test only states the node. Expectations cover attribute trimming and fallback
 * order, data-attribute collection, tag and text limits, and how the mobile walk skips hidden
 * content, stops at a length limit and ends on cyclic child lists.
 */
#include "core/replay/element_description.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "mirror_support.h"

namespace corvane::replay {
namespace {

using namespace corvane::replay::testing;

// The id is read before the node is moved into the document; find is dereferenced unchecked, so
// the node's id must end up in the mirror.
vocab::ElementDescription describe(SerializedNode node, bool mobile = false) {
  const std::int64_t id = node.id;
  const DomMirror mirror = mirror_of(document(1, {std::move(node)}));
  return describe_element(mirror, *mirror.find(id), mobile);
}

TEST(DescribeElement, TakesTrimmedNonBlankAttributes) {
  const vocab::ElementDescription full =
      describe(element(2, "a",
                       {attr("aria-label", "  Close  "), attr("data-testid", " close "),
                        attr("role", "\tbutton"), attr("href", " /x "), attr("class", " btn  big "),
                        attr("placeholder", "p"), attr("title", "t")},
                       {text_node(3, "  Close   me ")}));
  EXPECT_EQ(full.tag, "a");
  EXPECT_EQ(full.text, "Close me");
  EXPECT_EQ(full.aria, "Close");
  EXPECT_EQ(full.testid, "close");
  EXPECT_EQ(full.role, "button");
  EXPECT_EQ(full.href, "/x");
  EXPECT_EQ(full.classes, "btn  big");  // one text, not split
  EXPECT_EQ(full.placeholder, "p");
  EXPECT_EQ(full.title, "t");

  struct Case {
    std::string name;
    std::vector<Attribute> attributes;
    std::optional<std::string> testid;
    std::optional<std::string> title;
    std::optional<std::string> aria;
  };
  // Each case describes an img with only the listed attributes: a value blank after trimming falls
  // through to its alternate, data-attr for the test id and alt for title, and a non-text
  // aria-label gives no value at all.
  const Case cases[] = {
      {"blank test id falls back to data-attr",
       {attr("data-testid", "  "), attr("data-attr", "x")},
       "x",
       std::nullopt,
       std::nullopt},
      {"blank test id without data-attr",
       {attr("data-testid", "")},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"test id wins over data-attr",
       {attr("data-attr", "x"), attr("data-testid", "t")},
       "t",
       std::nullopt,
       std::nullopt},
      {"blank title falls back to alt",
       {attr("title", " "), attr("alt", " pic ")},
       std::nullopt,
       "pic",
       std::nullopt},
      {"non-string aria-label",
       {Attribute{"aria-label", recording::AttributeValue::other(json::Value::u64(3))}},
       std::nullopt,
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vocab::ElementDescription d = describe(element(2, "img", c.attributes));
    EXPECT_EQ(d.testid, c.testid);
    EXPECT_EQ(d.title, c.title);
    EXPECT_EQ(d.aria, c.aria);
  }
}

TEST(DescribeElement, DataAttributesInOrderWithoutWireframeOnes) {
  const vocab::ElementDescription d =
      describe(element(2, "div",
                       {attr("data-testid", "t"), attr("data-corvane-mobile-x", "4"),
                        attr("id", "i"), attr("data-row", " 3 "),
                        Attribute{"data-n", recording::AttributeValue::other(json::Value::u64(1))},
                        attr("data-", "empty key")}));
  // Keys lose the data- prefix and values keep their spaces; mobile wireframe attributes and
  // non-text values are left out, a bare data- gives an empty key, and order follows the attribute
  // list.
  EXPECT_EQ(d.data, (vocab::ElementData{{"testid", "t"}, {"row", " 3 "}, {"", "empty key"}}));
}

TEST(DescribeElement, TagAndTextRules) {
  // An empty tag is shown as a question mark; body and html get no text, but only when written in
  // lower case.
  EXPECT_EQ(describe(element(2, "")).tag, "?");
  EXPECT_EQ(describe(element(2, "body", {}, {text_node(3, "page text")})).text, "");
  EXPECT_EQ(describe(element(2, "html", {}, {text_node(3, "page text")})).text, "");
  EXPECT_EQ(describe(element(2, "BODY", {}, {text_node(3, "page text")})).text, "page text");
  // 70 characters are cut to 59 plus an ellipsis, 60 in all.
  const std::string long_text(70, 'x');
  EXPECT_EQ(describe(element(2, "p", {}, {text_node(3, long_text)})).text,
            std::string(59, 'x') + "\u2026");
}

TEST(MobileTextSnippet, SkipsHiddenElementsAndStopsAtTheLimit) {
  const SerializedNode screen =
      element(2, "div", {},
              {element(3, "div", {attr("style", "display: none")}, {text_node(4, "hidden")}),
               element(5, "span", {}, {text_node(6, " Hello ")}),
               element(7, "div", {attr("data-posthog-screenshot", "")}, {text_node(8, "pixels")}),
               element(9, "script", {}, {text_node(10, "code")}),
               text_node(11, "SCRIPT_PLACEHOLDER"), text_node(12, "world")});
  DomMirror mirror = mirror_of(document(1, {screen}));
  // In the mobile walk the display-none div, the screenshot-marked div, the script and the
  // placeholder text node are all skipped, leaving two trimmed pieces joined by one space.
  EXPECT_EQ(mobile_text_snippet(mirror, 2, 60), "Hello world");
  EXPECT_EQ(describe_element(mirror, *mirror.find(2), true).text, "Hello world");
  // Without mobile the hidden and screenshot-marked text stay in, while script content and the
  // placeholder are still left out.
  EXPECT_EQ(describe_element(mirror, *mirror.find(2), false).text, "hidden Hello pixels world");
  // A hidden element describes itself with no text.
  EXPECT_EQ(mobile_text_snippet(mirror, 3, 60), "");

  // Pieces of 29 characters: the second brings the total to 60 and ends the
  // walk, so the third is never read; the join is cut to 60.
  const std::string piece(29, 'a');
  DomMirror long_screen = mirror_of(document(
      1,
      {element(2, "div", {}, {text_node(3, piece), text_node(4, piece), text_node(5, "never")})}));
  EXPECT_EQ(mobile_text_snippet(long_screen, 2, 60), piece + " " + piece);
  const std::string thirty(30, 'b');
  DomMirror longer = mirror_of(
      document(1, {element(2, "div", {},
                           {text_node(3, thirty), text_node(4, thirty), text_node(5, "never")})}));
  // Two 30-character pieces and a space make 61, over the limit, so the join keeps 59 characters,
  // 30 + space + 28, and adds an ellipsis.
  EXPECT_EQ(mobile_text_snippet(longer, 2, 60), thirty + " " + std::string(28, 'b') + "\u2026");
}

TEST(MobileTextSnippet, CyclicMirrorTerminates) {
  DomMirror mirror =
      mirror_of(document(1, {element(2, "div", {}, {element(3, "p", {}, {text_node(4, "x")})})}));
  // Node 3 now lists its own parent 2 and a second copy of 4 as children; the walk must visit each
  // node once, so x appears only once.
  mirror.find(3)->children.push_back(2);
  mirror.find(3)->children.push_back(4);
  EXPECT_EQ(mobile_text_snippet(mirror, 2, 60), "x");
}

}  // namespace
}  // namespace corvane::replay
