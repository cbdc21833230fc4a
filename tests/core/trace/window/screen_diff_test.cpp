/*
 * Checks how diff_mobile_screen turns the mirror and the next serialized mobile screen into a
 * mutation batch plus a list of added pairs, and how those feed the window's two scans. It also
 * checks when screen_diff_applies allows such a diff, given root ids and labelled elements.
 */
#include "core/trace/window/screen_diff.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "window_support.h"

namespace corvane::trace::window {
namespace {

using recording::SerializedNode;
using testing::attr;
using testing::document;
using testing::element;
using testing::text_node;
using testing::WindowedPage;

// document 1 > html 2 > body 3 > [button 11 "Save", chrome 20 "9:41",
// div 30 aria-expanded, p 13 "Old"]; `after` gives the next screen.
SerializedNode screen(bool after) {
  std::vector<SerializedNode> body;
  body.push_back(element(11, "button", {attr("data-corvane-mobile-x", "0")},
                         {text_node(12, after ? "Saved" : "Save")}));
  // This chrome-marked div's text goes from 9:41 to 9:42, yet the expected batch holds no text
  // change for it.
  body.push_back(element(20, "div", {attr("data-corvane-mobile-chrome", "true")},
                         {text_node(21, after ? "9:42" : "9:41")}));
  body.push_back(element(30, "div", {attr("aria-expanded", after ? "true" : "false")}));
  // The next screen swaps p 13 for p 40, which shows up as one removal and one addition.
  if (after) {
    body.push_back(element(40, "p", {}, {text_node(41, "Done")}));
  } else {
    body.push_back(element(13, "p", {}, {text_node(14, "Old")}));
  }
  return document(1, {element(2, "html", {}, {element(3, "body", {}, std::move(body))})});
}

TEST(ScreenDiff, TurnsTheNextScreenIntoABatch) {
  WindowedPage page(screen(false));
  const SerializedNode next = screen(true);
  ASSERT_TRUE(screen_diff_applies(page.mirror, next));
  const ScreenDiff diff = diff_mobile_screen(page.mirror, next);
  EXPECT_EQ(diff.batch.removes, (std::vector<recording::Remove>{{3, 13}}));
  EXPECT_EQ(diff.batch.texts, (std::vector<recording::TextChange>{{12, "Saved"}}));
  ASSERT_EQ(diff.batch.attributes.size(), 1u);
  EXPECT_EQ(diff.batch.attributes[0].id, 30);
  EXPECT_EQ(diff.batch.attributes[0].attributes,
            (std::vector<recording::Attribute>{attr("aria-expanded", "true")}));
  // The batch carries no adds. The new p 40 is reported only through additions and enters the
  // mirror by the snapshot reset below.
  EXPECT_TRUE(diff.batch.adds.empty());
  EXPECT_EQ(diff.additions, (std::vector<AddedPair>{{3, 40}}));

  // Through the window: the button keeps its node and shows a text change.
  observe_mutation_before(page.observation, 0, page.mirror, diff.batch, 500);
  // Between the two scans, the mirror is rebuilt from the next screen rather than by applying the
  // batch.
  replay::reset_mirror_from_snapshot(page.mirror, screen(true));
  observe_added_nodes(page.observation, 0, page.mirror, diff.additions, 500);
  EXPECT_EQ(page.effect_texts(),
            (std::vector<std::string>{"-text \"Old\" @500", "+text \"Done\" @500",
                                      "text \"Save\" \u2192 \"Saved\" @500",
                                      "aria-expanded:false\u2192true @500"}));
}

// An element marked data-corvane-mobile-x with a title counts as labelled, and one with only
// whitespace text does not. The diff applies when either side holds a labelled element and both
// documents share a root id.
TEST(ScreenDiff, AppliesOnlyToTheSameRootWithALabelledElement) {
  struct Case {
    std::string name;
    SerializedNode old_screen;
    SerializedNode new_screen;
    bool want;
  };
  auto unlabelled = [] {
    return document(1,
                    {element(2, "div", {attr("data-corvane-mobile-x", "0")}, {text_node(3, " ")})});
  };
  auto labelled = [] {
    return document(
        1, {element(2, "div", {attr("data-corvane-mobile-x", "0"), attr("title", "Menu")})});
  };
  auto other_root = [] {
    return document(
        9, {element(2, "div", {attr("data-corvane-mobile-x", "0"), attr("title", "Menu")})});
  };
  std::vector<Case> cases;
  cases.push_back({"labelled on the old side", labelled(), unlabelled(), true});
  cases.push_back({"labelled on the new side", unlabelled(), labelled(), true});
  cases.push_back({"labelled on neither side", unlabelled(), unlabelled(), false});
  // Root 9 against root 1 is refused even though both sides are labelled.
  cases.push_back({"another root id", labelled(), other_root(), false});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowedPage page(std::move(c.old_screen));
    EXPECT_EQ(screen_diff_applies(page.mirror, c.new_screen), c.want);
  }
  // A labelled mobile-x element nested inside a chrome-marked element does not count.
  EXPECT_FALSE(contains_labelled_mobile_element(
      element(5, "div", {attr("data-corvane-mobile-chrome", "true")},
              {element(6, "b", {attr("data-corvane-mobile-x", "0"), attr("alt", "logo")})})));
}

}  // namespace
}  // namespace corvane::trace::window
