/*
 * Tests the visibility and labelling helpers of window_helpers on small mirrors built with
 * mirror_of. They cover screen-reader-only detection by class or clip style, pattern matching on
 * non-string attribute values (including very deep arrays), ancestor walks for visual hiding, the
 * overlay search with its cap on visited ids, visible-text collection, hidden-element rules,
 * accessible-label sources and the search for a labelled mobile element. Most tests are tables:
 * one node per case, with the helper's answer compared to want.
 */
#include "core/replay/window_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/replay/mobile_elements.h"
#include "mirror_support.h"

namespace corvane::replay {
namespace {

using namespace testing;

TEST(ScreenReaderOnly, MatchesClassAndClip) {
  struct Case {
    std::vector<Attribute> attributes;
    bool want;
  };
  // The class matches sr-only in lower case only, and not when a letter directly precedes it
  // ("xsr-only"). The style must have "clip:" with no space before the colon, optionally followed
  // by whitespace (a no-break space counts), then rect( with a zero first value.
  const Case cases[] = {
      {{attr("class", "btn sr-only-focusable")}, true},
      {{attr("class", "not-sr-only")}, true},
      {{attr("class", "sr-only")}, true},
      {{attr("class", "xsr-only")}, false},
      {{attr("class", "SR-ONLY")}, false},
      {{attr("class", "visually-hidden")}, false},
      {{attr("style", "clip: rect(0px, 0px, 0px, 0px)")}, true},
      {{attr("style", "position:absolute;clip:rect(0 0 0 0)")}, true},
      {{attr("style", "clip :rect(0 0 0 0)")}, false},
      {{attr("style", "clip: rect(1px, 0, 0, 0)")}, false},
      {{attr("class", "plain"), attr("style", "clip:\u00a0rect(0)")}, true},
      {{}, false},
  };
  for (const Case& c : cases) {
    SerializedNode node = element(1, "span", c.attributes);
    // The trace shows the last attribute's text, or "none" for the case without attributes.
    SCOPED_TRACE(node.attributes.empty() ? std::string("none")
                                         : node.attributes.back().value.as_text());
    DomMirror mirror = testing::mirror_of(std::move(node));
    EXPECT_EQ(is_screen_reader_only(*mirror.find(1)), c.want);
  }
  // A non-string class is matched as JavaScript writes it.
  json::Value classes = json::Value::array();
  classes.push_back(json::Value::string("a"));
  classes.push_back(json::Value::string("sr-only"));
  EXPECT_TRUE(
      attribute_value_matches(sr_only_pattern(), recording::AttributeValue::other(classes)));
  // So is a non-string style, on a node: only a string is passed over
  // unmatched for lacking the pattern's literal.
  json::Value style = json::Value::array();
  style.push_back(json::Value::string("clip:rect(0 0 0 0)"));
  DomMirror mirror = testing::mirror_of(
      element(1, "span", {{"style", recording::AttributeValue::other(std::move(style))}}));
  EXPECT_TRUE(is_screen_reader_only(*mirror.find(1)));
}

TEST(AttributeValueMatches, DeepArrayValueIsNotRecursive) {
  // Wraps "sr-only" in 100000 nested arrays; both matching and display-text conversion must finish
  // at this depth.
  json::Value value = json::Value::string("sr-only");
  for (int i = 0; i < 100'000; ++i) {
    json::Value outer = json::Value::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  recording::AttributeValue attribute = recording::AttributeValue::other(std::move(value));
  EXPECT_TRUE(attribute_value_matches(sr_only_pattern(), attribute));
  EXPECT_TRUE(recording::value_display_text(attribute).has_value());
}

TEST(VisuallyHidden, WalksUpTheAncestors) {
  DomMirror mirror = testing::mirror_of(
      document(1, {element(2, "template", {}, {element(3, "b")}),
                   element(4, "grammarly-popup", {}, {element(5, "b")}),
                   element(6, "div", {attr("class", "sr-only")}, {element(7, "b")}),
                   element(8, "div", {}, {element(9, "b")})}));
  // 3 sits under a template and 5 under a grammarly-popup element.
  EXPECT_TRUE(is_visually_hidden(mirror, 3));
  EXPECT_TRUE(is_visually_hidden(mirror, 5));
  // 7 sits under an sr-only class; 9 has no hiding ancestor, and unknown id 99 is reported as not
  // hidden.
  EXPECT_TRUE(is_visually_hidden(mirror, 7));
  EXPECT_FALSE(is_visually_hidden(mirror, 9));
  EXPECT_FALSE(is_visually_hidden(mirror, 99));
}

TEST(FindOverlay, SearchesLaterSiblingsFirst) {
  DomMirror mirror = testing::mirror_of(
      element(1, "div", {},
              {element(2, "div", {attr("role", "menu")}, {text_node(3, "First")}),
               element(4, "div", {attr("role", " dialog "), attr("aria-label", "  ")},
                       {text_node(5, "Second  one")}),
               element(6, "div", {attr("role", "Dialog")}),
               element(7, "nav", {attr("role", "navigation")})}));
  // Later siblings are searched first: nav 7 has role navigation and "Dialog" on 6 fails because
  // roles are compared case-sensitively, while " dialog " on 4 is trimmed and matches, so menu 2
  // is never reached. Its blank aria-label gives way to its text, with whitespace collapsed to
  // "Second one".
  OverlayInfo info = find_overlay_within(mirror, 1);
  ASSERT_TRUE(info.overlay.has_value());
  EXPECT_EQ(info.overlay->node, 4);
  EXPECT_EQ(info.overlay->role, "dialog");
  EXPECT_EQ(info.overlay->title, "Second one");
  EXPECT_TRUE(info.interactive);

  // Searching from the document root 1 finds no overlay, though its child 2 is a dialog; searching
  // from 2 itself does.
  DomMirror doc = testing::mirror_of(document(1, {element(2, "div", {attr("role", "dialog")})}));
  EXPECT_FALSE(find_overlay_within(doc, 1).overlay.has_value());
  EXPECT_TRUE(find_overlay_within(doc, 2).overlay.has_value());
}

TEST(FindOverlay, StopsAfterFourHundredIds) {
  // The dialog is the first child, so it is taken after all later siblings:
  // 1 (root) + `later` siblings + missing ids all count.
  for (int later : {398, 399}) {
    SCOPED_TRACE(later);
    std::vector<SerializedNode> children;
    children.push_back(element(2, "div", {attr("role", "dialog")}));
    for (int i = 0; i < later; ++i) children.push_back(element(10 + i, "span"));
    SerializedNode root = element(1, "div", {}, std::move(children));
    DomMirror mirror = testing::mirror_of(std::move(root));
    EXPECT_EQ(find_overlay_within(mirror, 1).overlay.has_value(), later == 398);
  }
  // Ids that are not in the mirror count toward the cap too.
  DomMirror sparse =
      testing::mirror_of(element(1, "div", {}, {element(2, "div", {attr("role", "menu")})}));
  // 399 ids that are not in the mirror follow child 2, so 1 + 399 = 400 ids are spent before the
  // menu; no overlay is found and interactive stays false.
  for (int i = 0; i < 399; ++i) sparse.find(1)->children.push_back(9999);
  EXPECT_FALSE(find_overlay_within(sparse, 1).overlay.has_value());
  EXPECT_FALSE(find_overlay_within(sparse, 1).interactive);
}

TEST(CollectVisibleText, PiecesIgnoreWhitespace) {
  // The whitespace-only node adds nothing and the script placeholder is left out, so the text is
  // "a b"; pieces drop whitespace, turning "a b" into "ab", which equals the pieces of mirror b.
  DomMirror a = testing::mirror_of(element(
      1, "div", {}, {text_node(2, "a b"), text_node(3, "  "), text_node(4, "SCRIPT_PLACEHOLDER")}));
  DomMirror b = testing::mirror_of(element(1, "div", {}, {text_node(2, "ab")}));
  VisibleText ta = collect_visible_text(a, 1);
  EXPECT_EQ(ta.text, "a b");
  EXPECT_EQ(ta.pieces, (std::vector<std::string>{"ab"}));
  EXPECT_EQ(ta.pieces, collect_visible_text(b, 1).pieces);
}

TEST(HiddenElement, FollowsTheRules) {
  struct Case {
    std::string tag;
    std::vector<Attribute> attributes;
    bool want;
  };
  // aria-hidden is trimmed but compared case-sensitively. Display none is found in any case and
  // spacing within a style list, but not with !important, and a bare "display" is not enough;
  // script tags are always hidden.
  const Case cases[] = {
      {"div", {attr("data-corvane-mobile-chrome", "")}, true},
      {"div", {attr("hidden", "")}, true},
      {"div", {attr("aria-hidden", " true ")}, true},
      {"div", {attr("aria-hidden", "TRUE")}, false},
      {"script", {}, true},
      {"div", {attr("style", "color: red; Display : NONE")}, true},
      {"div", {attr("style", "visibility:hidden")}, true},
      {"div", {attr("style", "display:none !important")}, false},
      {"div", {attr("style", "display")}, false},
      {"div", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag + (c.attributes.empty() ? "" : " " + c.attributes[0].value.as_text()));
    DomMirror mirror = testing::mirror_of(element(1, c.tag, c.attributes));
    EXPECT_EQ(is_hidden_element(*mirror.find(1)), c.want);
  }
}

TEST(AccessibleLabel, FollowsTheSources) {
  struct Case {
    std::string name;
    SerializedNode node;
    bool want;
  };
  // A label comes from non-blank text, aria-label, title or alt (a blank title falls through to
  // alt), or an input's value, unless the input is a password field; a value on a div does not
  // count.
  Case cases[] = {
      {"text child", element(1, "div", {}, {text_node(2, " Go ")}), true},
      {"blank text child", element(1, "div", {}, {text_node(2, "  ")}), false},
      {"aria-label", element(1, "div", {attr("aria-label", "x")}), true},
      {"blank title then alt", element(1, "img", {attr("title", " "), attr("alt", "pic")}), true},
      {"input value", element(1, "input", {attr("value", "hi")}), true},
      {"password value", element(1, "input", {attr("type", "password"), attr("value", "hi")}),
       false},
      {"div value", element(1, "div", {attr("value", "hi")}), false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    DomMirror mirror = testing::mirror_of(std::move(c.node));
    EXPECT_EQ(has_accessible_label(mirror, *mirror.find(1)), c.want);
  }
}

TEST(LabelledMobileElement, SkipsHiddenAndExtensionSubtrees) {
  DomMirror mirror = testing::mirror_of(document(
      1, {element(2, "div", {attr("data-corvane-mobile-x", "0")}, {text_node(3, "first")}),
          element(4, "div", {attr("data-corvane-mobile-x", "0")}),  // no label
          element(5, "div", {attr("hidden", "")},
                  {element(6, "div", {attr("data-corvane-mobile-x", "0"), attr("title", "t")})})}));
  // 2 is the first mobile element with a label (its text); 4 has none; 6 has a title but lies
  // under hidden 5, so a search from 5 finds nothing, as does one in an empty mirror.
  EXPECT_EQ(find_labelled_mobile_element(mirror, 1), 2);
  EXPECT_EQ(find_labelled_mobile_element(mirror, 5), std::nullopt);
  EXPECT_EQ(find_labelled_mobile_element(DomMirror(), 1), std::nullopt);
}

}  // namespace
}  // namespace corvane::replay
