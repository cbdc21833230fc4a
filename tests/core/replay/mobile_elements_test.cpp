/*
 * Tests hit_test_screen, which maps a point on a recorded mobile screen to the id of the best
 * wireframe box under it, or to nothing. Each mirror is built by screen() as document 1 > body 2 >
 * the given boxes, and each box carries the four data-corvane-mobile-* attributes as recorded
 * texts that must parse as numbers. The cases cover how those numbers are read, the half-open
 * containment test, the ranking among overlapping boxes, skipped hidden and extension subtrees,
 * the rule that a screenshot suppresses unlabelled plain boxes, and termination on a cyclic child
 * graph.
 */
#include "core/replay/mobile_elements.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mirror_support.h"

namespace corvane::replay {
namespace {

using namespace corvane::replay::testing;

// The four wireframe attributes of a box, as recorded texts.
std::vector<Attribute> box(std::string x, std::string y, std::string w, std::string h,
                           std::vector<Attribute> more = {}) {
  // The four attributes come first in x, y, width, height order; extra attributes are appended
  // after them, so a case can add a label, style or marker without restating the box.
  std::vector<Attribute> attributes = {attr("data-corvane-mobile-x", std::move(x)),
                                       attr("data-corvane-mobile-y", std::move(y)),
                                       attr("data-corvane-mobile-width", std::move(w)),
                                       attr("data-corvane-mobile-height", std::move(h))};
  for (Attribute& a : more) attributes.push_back(std::move(a));
  return attributes;
}

DomMirror screen(std::vector<SerializedNode> boxes) {
  // Ids 1 and 2 are taken by the document and body, so boxes start at 10; every hit test here
  // starts its walk from root id 1.
  return mirror_of(document(1, {element(2, "body", {}, std::move(boxes))}));
}

TEST(HitTestScreen, ContainmentAndCoordinates) {
  struct Case {
    std::string name;
    std::vector<Attribute> attributes;
    double x;
    double y;
    bool hit;
  };
  // A box spans [x, x+w) by [y, y+h): with x=10, w=100 the point 10 is in and 110 is out. Numbers
  // are trimmed and may carry a sign, an exponent or a bare leading or trailing dot; hex, blank,
  // Infinity, an overflowing 1e400, a non-string value or a missing attribute each leave the box
  // unusable, as does a zero or negative size.
  const Case cases[] = {
      {"inside", box("10", "20", "100", "50"), 50, 40, true},
      {"top-left corner is in", box("10", "20", "100", "50"), 10, 20, true},
      {"right edge is out", box("10", "20", "100", "50"), 110, 40, false},
      {"bottom edge is out", box("10", "20", "100", "50"), 50, 70, false},
      {"trimmed numbers", box(" 10\n", "\t20", "1e2 ", "+50"), 50, 40, true},
      {"fractions and negatives", box("-2.5", ".5", "3.", "1"), -2.5, 0.5, true},
      {"zero width", box("10", "20", "0", "50"), 10, 40, false},
      {"negative height", box("10", "20", "100", "-50"), 50, 0, false},
      {"hexadecimal is no number", box("0x0", "20", "100", "50"), 50, 40, false},
      {"blank is no number", box("", "20", "100", "50"), 50, 40, false},
      {"Infinity is no number", box("0", "0", "Infinity", "50"), 50, 40, false},
      {"overflow is no number", box("0", "0", "1e400", "50"), 50, 40, false},
      {"non-string value",
       {Attribute{"data-corvane-mobile-x", recording::AttributeValue::other(json::Value::u64(0))},
        attr("data-corvane-mobile-y", "0"), attr("data-corvane-mobile-width", "9"),
        attr("data-corvane-mobile-height", "9")},
       1,
       1,
       false},
      {"missing attribute",
       {attr("data-corvane-mobile-x", "0"), attr("data-corvane-mobile-y", "0"),
        attr("data-corvane-mobile-width", "9")},
       1,
       1,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The box is always id 10, so a hit reports 10 and a miss reports nothing; its text child
    // keeps the box labelled.
    const DomMirror mirror = screen({element(10, "div", c.attributes, {text_node(11, "label")})});
    EXPECT_EQ(hit_test_screen(mirror, 1, c.x, c.y),
              c.hit ? std::optional<std::int64_t>(10) : std::nullopt);
  }
}

TEST(HitTestScreen, ChoosesTheBestBox) {
  // A labelled panel holds a plain box two levels down and a button one
  // level down; all three contain (20, 20).
  const DomMirror nested =
      screen({element(10, "div", box("0", "0", "300", "300"),
                      {text_node(11, "Panel"),
                       element(12, "div", {}, {element(13, "div", box("0", "0", "100", "100"))}),
                       element(14, "button", box("10", "10", "50", "50"))})});
  // At (20, 20) boxes 10, 13 and 14 all contain the point; button 14 at depth 2 beats plain div 13
  // at depth 3.
  EXPECT_EQ(hit_test_screen(nested, 1, 20, 20), 14);  // interactive beats deeper
  // Button 14 spans 10..60, so (80, 80) misses it; div 13 (0..100) is deeper than panel 10 and
  // wins.
  EXPECT_EQ(hit_test_screen(nested, 1, 80, 80), 13);  // deeper beats shallower
  // Only the 300-wide panel reaches (200, 200).
  EXPECT_EQ(hit_test_screen(nested, 1, 200, 200), 10);

  // Two plain boxes at one depth: the later one in document order wins;
  // between two buttons, too.
  const DomMirror siblings = screen(
      {element(10, "div", box("0", "0", "50", "50")), element(11, "div", box("0", "0", "50", "50")),
       element(12, "a", box("40", "40", "50", "50")), element(13, "a", box("40", "40", "50", "50")),
       element(14, "div", box("40", "40", "50", "50"))});
  // At (10, 10) only divs 10 and 11 contain the point; at equal depth the later one, 11, wins.
  EXPECT_EQ(hit_test_screen(siblings, 1, 10, 10), 11);
  // At (45, 45) all five boxes contain the point; links 12 and 13 count as interactive and beat
  // every plain div, even the later div 14, and between the two links the later, 13, wins.
  EXPECT_EQ(hit_test_screen(siblings, 1, 45, 45), 13);

  // An interactive box stays best against a later, deeper plain one.
  const DomMirror later_plain =
      screen({element(10, "button", box("0", "0", "50", "50")),
              element(11, "div", {}, {element(12, "div", box("0", "0", "50", "50"))})});
  EXPECT_EQ(hit_test_screen(later_plain, 1, 5, 5), 10);
}

TEST(HitTestScreen, SkipsHiddenAndExtensionSubtrees) {
  DomMirror mirror = screen(
      {element(10, "div", box("0", "0", "100", "100"), {text_node(11, "under")}),
       element(20, "div", {attr("hidden", "")},
               {element(21, "button", box("0", "0", "100", "100"))}),
       element(30, "div", {}, {element(31, "button", box("0", "0", "100", "100"))}),
       element(40, "button", box("0", "0", "100", "100", {attr("style", "Display : NONE")}))});
  // The extension mark is set on both 30 and its child 31 directly in the mirror rather than
  // through the snapshot.
  mirror.find(30)->extension = mirror.intern_extension("grammarly-");
  mirror.find(31)->extension = mirror.find(30)->extension;
  // All four covering boxes contain (5, 5): 20 is under a hidden ancestor, 30 and 31 carry the
  // extension mark, and 40 has display none written with odd case and spacing; only plain div 10
  // remains.
  EXPECT_EQ(hit_test_screen(mirror, 1, 5, 5), 10);
  // An unknown root id and an empty mirror both give nothing instead of failing.
  EXPECT_EQ(hit_test_screen(mirror, 404, 5, 5), std::nullopt);
  EXPECT_EQ(hit_test_screen(DomMirror(), 1, 5, 5), std::nullopt);
}

TEST(HitTestScreen, ScreenshotsNeedALabelOrAnInteractiveBox) {
  struct Case {
    std::string name;
    SerializedNode hit_box;
    bool with_screenshot;
    bool used;
  };
  std::vector<Case> cases;
  cases.push_back({"unlabelled plain box, screenshot",
                   element(10, "div", box("0", "0", "50", "50")), true, false});
  cases.push_back({"unlabelled plain box, no screenshot",
                   element(10, "div", box("0", "0", "50", "50")), false, true});
  cases.push_back({"labelled plain box, screenshot",
                   element(10, "div", box("0", "0", "50", "50", {attr("aria-label", "Map")})), true,
                   true});
  cases.push_back({"text-labelled box, screenshot",
                   element(10, "div", box("0", "0", "50", "50"), {text_node(11, "Map")}), true,
                   true});
  cases.push_back({"unlabelled button, screenshot",
                   element(10, "button", box("0", "0", "50", "50")), true, true});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SerializedNode> boxes;
    boxes.push_back(std::move(c.hit_box));
    // The screenshot is hidden from the hit test, and lies elsewhere.
    if (c.with_screenshot) {
      // The screenshot box lies at 100..150, so it cannot contain (10, 10); it changes the result
      // only by being present on the screen.
      boxes.push_back(
          element(20, "img", box("100", "100", "50", "50", {attr("data-posthog-screenshot", "")})));
    }
    const DomMirror mirror = screen(std::move(boxes));
    // With a screenshot present, an unlabelled plain box is not used; an aria-label, a text child
    // or an interactive tag keeps it. Without a screenshot, even the unlabelled box is used.
    EXPECT_EQ(hit_test_screen(mirror, 1, 10, 10),
              c.used ? std::optional<std::int64_t>(10) : std::nullopt);
  }
}

TEST(HitTestScreen, CyclicMirrorTerminates) {
  DomMirror mirror = screen({element(10, "div", box("0", "0", "50", "50"),
                                     {element(11, "button", box("0", "0", "9", "9"))})});
  // Adds cycles after the snapshot: 11 points back to 10 and to itself, and 10 lists 11 a second
  // time. The walk must still end, and button 11 still wins over its plain parent.
  mirror.find(11)->children.push_back(10);
  mirror.find(11)->children.push_back(11);
  mirror.find(10)->children.push_back(11);
  EXPECT_EQ(hit_test_screen(mirror, 1, 5, 5), 11);
}

}  // namespace
}  // namespace corvane::replay
