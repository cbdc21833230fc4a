/*
 * Exercises three coverage helpers in isolation: capped label counting, the census of opaque
 * mounts over a serialized node tree, and the recognition of recorder housekeeping tags. Trees are
 * built in memory with `element`, so no recording is parsed. Each census case starts from a fresh
 * `Coverage`, so counts never carry over between cases.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/trace/compiler/coverage.h"
#include "core/trace/compiler/handlers.h"

namespace corvane::trace::compiler {
namespace {

using recording::Attribute;
using recording::AttributeValue;
using recording::SerializedNode;

// Builds an element node whose attributes all hold text values; children are moved in, so the
// caller's vector is consumed.
SerializedNode element(std::string tag, std::vector<SerializedNode> children = {},
                       std::vector<std::pair<std::string, std::string>> attributes = {}) {
  SerializedNode node;
  // Type 2 is the element node kind that the census inspects.
  node.type = 2;
  node.tag_name = std::move(tag);
  for (auto& [name, value] : attributes) {
    node.attributes.push_back(Attribute{name, AttributeValue::text(value)});
  }
  node.child_nodes = std::move(children);
  return node;
}

// The cap is fifty distinct labels. Here 60 distinct labels plus a repeat of label100 leave 50
// kept labels plus "other". "other" holds 10 because labels 150 to 159 arrive after the cap is
// reached, and the repeat still counts toward label100's own entry.
TEST(CountCapped, KeepsFiftyLabelsAndCountsTheRestAsOther) {
  CountMap map;
  for (int i = 0; i < 60; ++i) count_capped(map, "label" + std::to_string(100 + i));
  count_capped(map, "label100");
  EXPECT_EQ(map.size(), 51u);
  EXPECT_EQ(map.at("label100"), 2u);
  EXPECT_EQ(map.at("other"), 10u);

  // A label that is literally "other" among the first fifty: later new
  // labels add to it.
  CountMap with_other;
  // A literal "other" label takes one of the fifty slots. With 49 more labels the map is full at
  // 50 entries, so "late" folds into that same key and raises it to 2.
  count_capped(with_other, "other");
  for (int i = 0; i < 49; ++i) count_capped(with_other, "label" + std::to_string(100 + i));
  count_capped(with_other, "late");
  EXPECT_EQ(with_other.size(), 50u);
  EXPECT_EQ(with_other.at("other"), 2u);
}

TEST(CensusOpaqueMounts, CountsFramesEmbedsCanvasesShadowRootsAndScreenshots) {
  struct Case {
    std::string name;
    SerializedNode root;
    bool parent_in_extension = false;
    CountMap want;
    bool mobile = false;
  };
  // A canvas that hosts a shadow root is counted twice, once as "canvas" and once as
  // "shadow_root".
  SerializedNode shadow_canvas = element("canvas");
  shadow_canvas.is_shadow_host = true;
  std::vector<Case> cases;
  // Mounts are grouped: "iframe" and "frame" both count under "iframe", and "object" and "embed"
  // both count under "embed". Nested ones, such as the object inside the div, are found too.
  cases.push_back({"frames, embeds, a shadow-hosting canvas",
                   element("body", {element("iframe"), element("div", {element("object")}),
                                    shadow_canvas, element("frame"), element("embed")}),
                   false,
                   CountMap{{"canvas", 1}, {"embed", 2}, {"iframe", 2}, {"shadow_root", 1}}});
  cases.push_back({"tag names are exact", element("body", {element("IFRAME")}), false, {}});
  cases.push_back({"a mobile screenshot",
                   element("body", {element("img", {}, {{"data-posthog-screenshot", "true"}})}),
                   false, CountMap{{"mobile_screenshot", 1}}, true});
  // The return value flags a mobile recording. This wireframe attribute sets the flag without
  // counting anything.
  cases.push_back({"a converted wireframe",
                   element("body", {element("div", {}, {{"data-corvane-mobile-x", "3"}})}),
                   false,
                   {},
                   true});
  // When the parent is inside an extension, nothing beneath it is counted and the mobile flag
  // stays false.
  cases.push_back({"under an extension's node",
                   element("div", {element("iframe"),
                                   element("img", {}, {{"data-posthog-screenshot", "true"}})}),
                   true,
                   {},
                   false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Coverage coverage;
    EXPECT_EQ(census_opaque_mounts(coverage, c.root, c.parent_in_extension), c.mobile);
    EXPECT_EQ(coverage.opaque_mounts, c.want);
  }
}

// Twenty thousand nested divs would exhaust the stack of a recursive walk. The single iframe at
// the bottom must still be found.
TEST(CensusOpaqueMounts, WalksDeepTreesWithoutRecursion) {
  SerializedNode root = element("iframe");
  for (int i = 0; i < 20000; ++i) {
    SerializedNode parent = element("div");
    parent.child_nodes.push_back(std::move(root));
    root = std::move(parent);
  }
  Coverage coverage;
  census_opaque_mounts(coverage, root, false);
  EXPECT_EQ(coverage.opaque_mounts, (CountMap{{"iframe", 1}}));
}

TEST(IsHousekeepingEvent, KnowsExactlyTheRecordersTags) {
  for (const char* tag : {"sessionIdle", "sessionNoLongerIdle", "browser online", "browser offline",
                          "recording paused", "recording resumed", "$session_starting",
                          "$session_ending", "$session_id_change", "$session_options"}) {
    SCOPED_TRACE(tag);
    EXPECT_TRUE(is_housekeeping_event(tag));
  }
  // Matching is exact: a different case, a leading space and the empty string are all rejected.
  for (const char* tag : {"sessionidle", "window hidden", "$pageview", " sessionIdle", ""}) {
    SCOPED_TRACE(tag);
    EXPECT_FALSE(is_housekeeping_event(tag));
  }
}

}  // namespace
}  // namespace corvane::trace::compiler
