/*
 * Tests pin the behaviour of DomMirror, a store of nodes looked up by id that is rebuilt from
 * snapshots and patched by mutation batches. Most tests build a mirror from small_page through
 * mirror_of, apply a batch with apply_mutations, and compare the text of dump(). Each dump line
 * gives a node's id, kind, tag, parent, attributes and children. Other tests check
 * is_node_connected, node_visible_text, node_text_snippet, subtree_ids and extension labels. They
 * also cover walks over cycles and repeated child ids, reuse of a mirror's storage, and whether
 * the flat tree install matches the snapshot install node for node.
 */
#include "core/replay/dom_mirror.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirror_support.h"

namespace corvane::replay {
namespace {

using namespace testing;

// Pins the dump format on small_page: lines in ascending id order, the document with no parent,
// elements with tag, attributes and child list, and text nodes with their quoted text.
TEST(DomMirror, SnapshotDump) {
  DomMirror mirror = testing::mirror_of(small_page());
  EXPECT_EQ(mirror.dump(),
            "1 document children=[2]\n"
            "2 element html parent=1 children=[3]\n"
            "3 element body parent=2 children=[4,7]\n"
            "4 element div parent=3 children=[5]\n"
            "5 element span parent=4 attrs=[class=\"a\"] children=[6]\n"
            "6 text parent=5 text=\"five\"\n"
            "7 element p parent=3 children=[8]\n"
            "8 text parent=7 text=\"seven\"\n");
}

// Each case applies one batch to the small page and pins the whole mirror.
TEST(DomMirror, AppliesBatches) {
  // The batch is a factory so that each run gets a batch of its own to move into apply_mutations;
  // want is the whole expected dump, not just the changed lines.
  struct Case {
    std::string name;
    std::function<recording::MutationBatch()> batch;
    std::string want;
  };
  // Nodes 1 and 2 are the same in every case, so each expected dump starts with these two lines.
  const std::string head =
      "1 document children=[2]\n"
      "2 element html parent=1 children=[3]\n";
  const Case cases[] = {
      {"remove and add of one id moves it with its content",
       [] {
         recording::MutationBatch b;
         // Removing 5 from 4 and adding 5 under 7 in one batch keeps the node itself: the dump
         // still shows span, class "a" and child 6. Node 5 is appended after 8, and 4 is left with
         // no children.
         b.removes.push_back(remove(4, 5));
         b.adds.push_back(add(7, element(5, "b")));  // content ignored: a move
         return b;
       },
       head + "3 element body parent=2 children=[4,7]\n"
              "4 element div parent=3\n"
              "5 element span parent=7 attrs=[class=\"a\"] children=[6]\n"
              "6 text parent=5 text=\"five\"\n"
              "7 element p parent=3 children=[8,5]\n"
              "8 text parent=7 text=\"seven\"\n"},
      {"a replaced id is rebuilt from the add",
       [] {
         recording::MutationBatch b;
         b.removes.push_back(remove(4, 5));
         b.adds.push_back(add(7, element(5, "b", {}, {text_node(9, "new")})));
         // Listing 5 in updated_ids makes the add's content replace the node: tag b, no
         // attributes, the new child 9, and the old child 6 drops out of the dump.
         b.updated_ids.push_back(5);
         return b;
       },
       head + "3 element body parent=2 children=[4,7]\n"
              "4 element div parent=3\n"
              "5 element b parent=7 children=[9]\n"
              "7 element p parent=3 children=[8,5]\n"
              "8 text parent=7 text=\"seven\"\n"
              "9 text parent=5 text=\"new\"\n"},
      {"an add listed before its parent waits for a later pass",
       [] {
         recording::MutationBatch b;
         // Parent 10 does not exist yet when this add is first tried. The second add creates it,
         // and a later pass places 11 under it. The third argument of the second add puts 10
         // before 5, giving children [10,5].
         b.adds.push_back(add(10, text_node(11, "child")));
         b.adds.push_back(add(4, element(10, "em"), 5));
         return b;
       },
       head + "3 element body parent=2 children=[4,7]\n"
              "4 element div parent=3 children=[10,5]\n"
              "5 element span parent=4 attrs=[class=\"a\"] children=[6]\n"
              "6 text parent=5 text=\"five\"\n"
              "7 element p parent=3 children=[8]\n"
              "8 text parent=7 text=\"seven\"\n"
              "10 element em parent=4 children=[11]\n"
              "11 text parent=10 text=\"child\"\n"},
      {"a missing next sibling is appended once no pass makes progress",
       [] {
         recording::MutationBatch b;
         // Sibling 99 never exists, so once a pass places nothing the node is appended at the end
         // of 7: children [8,10].
         b.adds.push_back(add(7, element(10, "em"), 99));
         return b;
       },
       head + "3 element body parent=2 children=[4,7]\n"
              "4 element div parent=3 children=[5]\n"
              "5 element span parent=4 attrs=[class=\"a\"] children=[6]\n"
              "6 text parent=5 text=\"five\"\n"
              "7 element p parent=3 children=[8,10]\n"
              "8 text parent=7 text=\"seven\"\n"
              "10 element em parent=7\n"},
      {"an add whose parent never comes is parentless",
       [] {
         recording::MutationBatch b;
         // Parent 98 never exists, so node 10 is kept with no parent and no line shows it under
         // any node.
         b.adds.push_back(add(98, element(10, "em")));
         return b;
       },
       head + "3 element body parent=2 children=[4,7]\n"
              "4 element div parent=3 children=[5]\n"
              "5 element span parent=4 attrs=[class=\"a\"] children=[6]\n"
              "6 text parent=5 text=\"five\"\n"
              "7 element p parent=3 children=[8]\n"
              "8 text parent=7 text=\"seven\"\n"
              "10 element em\n"},
      {"null removes an attribute and setting it again appends it",
       [] {
         recording::MutationBatch b;
         // Traced in order: id and title are appended after class. Then id is removed and the null
         // for "missing" changes nothing. Then id comes back at the end and class changes in
         // place, so the result is class, title, id. The change for unknown node 99 is dropped.
         b.attributes.push_back({5, {attr("id", "x"), attr("title", "t")}});
         b.attributes.push_back({5, {null_attr("id"), null_attr("missing")}});
         b.attributes.push_back({5, {attr("id", "y"), attr("class", "b")}});
         b.attributes.push_back({99, {attr("id", "lost")}});
         return b;
       },
       head + "3 element body parent=2 children=[4,7]\n"
              "4 element div parent=3 children=[5]\n"
              "5 element span parent=4 attrs=[class=\"b\" title=\"t\" id=\"y\"] children=[6]\n"
              "6 text parent=5 text=\"five\"\n"
              "7 element p parent=3 children=[8]\n"
              "8 text parent=7 text=\"seven\"\n"},
      {"a node moved out of a removed subtree survives",
       [] {
         recording::MutationBatch b;
         // Removing 4 takes its subtree 4, 5 and 6, but the add in the same batch re-homes 6 under
         // 7. Node 6 keeps its text "five", and its tag argument is not used.
         b.removes.push_back(remove(3, 4));
         b.adds.push_back(add(7, element(6, "ignored")));
         return b;
       },
       head + "3 element body parent=2 children=[7]\n"
              "6 text parent=7 text=\"five\"\n"
              "7 element p parent=3 children=[8,6]\n"
              "8 text parent=7 text=\"seven\"\n"},
      {"text changes replace the text of existing nodes only",
       [] {
         recording::MutationBatch b;
         // Only node 8 changes; the change for 99 does not create a node.
         b.texts.push_back({8, "eight"});
         b.texts.push_back({99, "nowhere"});
         return b;
       },
       head + "3 element body parent=2 children=[4,7]\n"
              "4 element div parent=3 children=[5]\n"
              "5 element span parent=4 attrs=[class=\"a\"] children=[6]\n"
              "6 text parent=5 text=\"five\"\n"
              "7 element p parent=3 children=[8]\n"
              "8 text parent=7 text=\"eight\"\n"},
  };
  // Each case starts from a new mirror, so no case sees another's changes; SCOPED_TRACE names the
  // failing case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DomMirror mirror = testing::mirror_of(small_page());
    apply_mutations(mirror, c.batch());
    EXPECT_EQ(mirror.dump(), c.want);
  }
}

TEST(DomMirror, ParentlessAddIsNotConnected) {
  DomMirror mirror = testing::mirror_of(small_page());
  recording::MutationBatch batch;
  batch.adds.push_back(add(98, element(10, "em", {}, {text_node(11, "x")})));
  apply_mutations(mirror, std::move(batch));
  // Nodes 10 and 11 hang under the parentless 10, so their parent chain never reaches the
  // document. Node 8 reaches it through 7 and 3. An unknown id, and any id in an empty mirror,
  // count as not connected.
  EXPECT_FALSE(is_node_connected(mirror, 10));
  EXPECT_FALSE(is_node_connected(mirror, 11));
  EXPECT_TRUE(is_node_connected(mirror, 8));
  EXPECT_FALSE(is_node_connected(mirror, 99));
  EXPECT_FALSE(is_node_connected(DomMirror(), 1));
}

TEST(DomMirror, AddIntoEmptyMirrorEndsParentless) {
  DomMirror mirror;
  recording::MutationBatch batch;
  // With no node 1 in the empty mirror, the add never finds its parent and node 2 is the only node
  // left.
  batch.adds.push_back(add(1, element(2, "div")));
  apply_mutations(mirror, std::move(batch));
  EXPECT_EQ(mirror.dump(), "2 element div\n");
}

TEST(DomMirror, StyleTextNamingAnExtensionRelabelsTheSheet) {
  DomMirror mirror = testing::mirror_of(document(1, {element(2, "style", {}, {text_node(3, "a{}")}),
                                                     element(4, "div", {}, {text_node(5, "x")})}));
  recording::MutationBatch batch;
  // A style text that names a moz-extension URL labels the style element 2 and its text 3 with
  // that scheme. The sibling div 4 keeps no label.
  batch.texts.push_back({3, "a{background:url(moz-extension://abc/x.png)}"});
  apply_mutations(mirror, std::move(batch));
  ASSERT_NE(mirror.find(2), nullptr);
  EXPECT_EQ(mirror.extension_of(*mirror.find(2)), "moz-extension");
  EXPECT_EQ(mirror.extension_of(*mirror.find(3)), "moz-extension");
  EXPECT_EQ(mirror.extension_of(*mirror.find(4)), std::nullopt);

  // An attribute change that takes the marker away relabels the subtree back.
  DomMirror marked = testing::mirror_of(
      document(1, {element(2, "div", {attr("class", "x aitopia-root")}, {text_node(3, "t")})}));
  // The aitopia-root class marks element 2, and its label carries down to text 3.
  EXPECT_EQ(marked.extension_of(*marked.find(3)), "aitopia");
  recording::MutationBatch clear;
  // Replacing the class with one that has no marker clears the label on 2 and on every node below
  // it.
  clear.attributes.push_back({2, {attr("class", "plain")}});
  apply_mutations(marked, std::move(clear));
  EXPECT_EQ(marked.extension_of(*marked.find(2)), std::nullopt);
  EXPECT_EQ(marked.extension_of(*marked.find(3)), std::nullopt);
}

TEST(DomMirror, InsertedNodesInheritTheParentsExtension) {
  DomMirror mirror = testing::mirror_of(document(1, {element(2, "loom-container")}));
  recording::MutationBatch batch;
  batch.adds.push_back(add(2, element(3, "div", {}, {text_node(4, "rec")})));
  apply_mutations(mirror, std::move(batch));
  // Nodes added under a loom-container element take the label "loom-" down to the grandchild text
  // 4.
  EXPECT_EQ(mirror.extension_of(*mirror.find(4)), "loom-");
  // The inserted text lies in a labelled subtree, so the document's visible text leaves it out and
  // is empty.
  EXPECT_EQ(node_visible_text(mirror, 1), "");
}

// A chain of `depth` elements under a document, ids 1 (document) to depth + 1.
DomMirror chain(int depth) {
  SerializedNode leaf = element(depth + 1, "i");
  // The leaf is built first and wrapped from the inside out. For depth 3: leaf 4 is an i, then 3
  // and 2 are b elements, and all of them sit under document 1.
  for (int id = depth; id >= 2; --id) {
    std::vector<SerializedNode> children;
    children.push_back(std::move(leaf));
    leaf = element(id, "b", {}, std::move(children));
  }
  std::vector<SerializedNode> top;
  top.push_back(std::move(leaf));
  return testing::mirror_of(document(1, std::move(top)));
}

TEST(DomMirror, ConnectedTestLooksAtTenThousandNodes) {
  // Node 10000 has 9999 ancestors, the document last; node 10001 has 10000.
  DomMirror mirror = chain(10000);
  // The connected check reaches the document within its bound for node 10000. Node 10001 is linked
  // to the document all the same, yet is reported as not connected.
  EXPECT_TRUE(is_node_connected(mirror, 10000));
  EXPECT_FALSE(is_node_connected(mirror, 10001));
}

TEST(DomMirror, VisibleTextAndSnippet) {
  struct Case {
    std::string name;
    SerializedNode root;
    std::string visible;
    // The snippet cuts at 12 characters including the ellipsis: "Title Hello world" has 17, so 11
    // characters are kept and "…" ends it.
    std::string snippet;  // at most 12 characters
  };
  // In the first two cases the placeholder counts as hidden only when the raw text is exactly the
  // placeholder. Blanks around it make it visible text, yet the snippet is still empty.
  Case cases[] = {
      {"placeholder alone", element(1, "div", {}, {text_node(2, "SCRIPT_PLACEHOLDER")}), "", ""},
      {"placeholder with blanks: visible text compares before collapsing",
       element(1, "div", {}, {text_node(2, " SCRIPT_PLACEHOLDER ")}), "SCRIPT_PLACEHOLDER", ""},
      {"head text in the snippet only",
       element(1, "html", {},
               {element(2, "head", {}, {text_node(3, "Title")}),
                element(4, "body", {}, {text_node(5, " Hello \n world ")})}),
       "Hello world", "Title Hello…"},
      {"script and extension subtrees are left out of both",
       element(1, "div", {},
               {element(2, "script", {}, {text_node(3, "code")}),
                element(4, "grammarly-x", {}, {text_node(5, "ext")}), text_node(6, "ok")}),
       "ok", "ok"},
      {"document order",
       element(1, "div", {},
               {text_node(2, "a"), element(3, "b", {}, {text_node(4, "b")}), text_node(5, "c")}),
       "a b c", "a b c"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    DomMirror mirror = testing::mirror_of(std::move(c.root));
    // Visible text skips head, script and extension subtrees and collapses runs of whitespace. The
    // snippet keeps head text, so "Title" appears only there.
    EXPECT_EQ(node_visible_text(mirror, 1), c.visible);
    EXPECT_EQ(node_text_snippet(mirror, 1, 12), c.snippet);
  }
  // An empty mirror gives an empty snippet rather than failing on the missing id.
  EXPECT_EQ(node_text_snippet(DomMirror(), 1, 12), "");
}

TEST(DomMirror, SubtreeIdsTakeTheLastChildFirst) {
  DomMirror mirror = testing::mirror_of(small_page());
  // The walk takes children from a stack, so the last child comes out first: 3, then 7 and its 8,
  // then 4, 5 and 6. An unknown id gives an empty list.
  EXPECT_EQ(subtree_ids(mirror, 3), (std::vector<std::int64_t>{3, 7, 8, 4, 5, 6}));
  EXPECT_TRUE(subtree_ids(mirror, 99).empty());
}

// A move that puts node 2 under its own child makes a cycle; every walk
// still ends and skips the id it meets again.
TEST(DomMirror, CyclicMoveDoesNotHang) {
  DomMirror mirror = testing::mirror_of(
      document(1, {element(2, "div", {}, {element(3, "p", {}, {text_node(4, "x")})})}));
  recording::MutationBatch batch;
  // Adding 2 under its own child 3 moves it there, so the document loses its child, 2's parent is
  // 3, and 3 lists [4,2].
  batch.adds.push_back(add(3, element(2, "div")));
  apply_mutations(mirror, std::move(batch));
  EXPECT_EQ(mirror.dump(),
            "1 document\n"
            "2 element div parent=3 children=[3]\n"
            "3 element p parent=2 children=[4,2]\n"
            "4 text parent=3 text=\"x\"\n");
  // Each walk stops at an id it has already seen: the subtree of 2 is 2, 3, 4, and the visible
  // text and snippet are both "x".
  EXPECT_EQ(subtree_ids(mirror, 2), (std::vector<std::int64_t>{2, 3, 4}));
  EXPECT_EQ(node_visible_text(mirror, 2), "x");
  EXPECT_EQ(node_text_snippet(mirror, 3, 50), "x");
  // The parent chain from 4 circles through 3 and 2 without reaching the document, so 4 counts as
  // not connected.
  EXPECT_FALSE(is_node_connected(mirror, 4));
  // Relabelling over the cycle must return; the test checks only that it does.
  relabel_extension_subtree(mirror, 2);
  // Removing the cycle deletes it once.
  recording::MutationBatch gone;
  // Removing 2 from 3 deletes 2, 3 and 4 once each, leaving only the document.
  gone.removes.push_back(remove(3, 2));
  apply_mutations(mirror, std::move(gone));
  EXPECT_EQ(mirror.dump(), "1 document\n");
}

// Each level lists the same child id twice, the deep record first: it is
// inserted last and wins, so every record lists its child twice. Without the visited set a
// walk of 40 levels would make 2^40 visits.
TEST(DomMirror, RepeatedChildIdsAreWalkedOnce) {
  constexpr int levels = 40;
  SerializedNode deep = text_node(levels + 2, "leaf");
  for (int id = levels + 1; id >= 2; --id) {
    std::vector<SerializedNode> children;
    children.push_back(std::move(deep));
    // Each level holds the deep record first and a shallow i record of the same child id second.
    children.push_back(element(id + 1, "i"));  // a shallow record of the same id
    deep = element(id, "b", {}, std::move(children));
  }
  std::vector<SerializedNode> top;
  top.push_back(std::move(deep));
  DomMirror mirror = testing::mirror_of(document(1, std::move(top)));
  ASSERT_NE(mirror.find(2), nullptr);
  const ChildIds& listed = mirror.find(2)->children;
  EXPECT_EQ(std::vector<std::int64_t>(listed.begin(), listed.end()),
            (std::vector<std::int64_t>{3, 3}));
  // With repeats skipped, the walk from the document counts each id from 1 to 42 once: levels + 2
  // = 42.
  EXPECT_EQ(subtree_ids(mirror, 1).size(), static_cast<std::size_t>(levels + 2));
  EXPECT_EQ(node_visible_text(mirror, 1), "leaf");
  EXPECT_EQ(node_text_snippet(mirror, 1, 10), "leaf");
  relabel_extension_subtree(mirror, 1);
  recording::MutationBatch gone;
  // Removing 2 deletes all 41 nodes from 2 to 42, leaving only the document.
  gone.removes.push_back(remove(1, 2));
  apply_mutations(mirror, std::move(gone));
  EXPECT_EQ(mirror.dump(), "1 document\n");
}

// A mirror refills the storage of the nodes it dropped (a cleared snapshot,
// removed nodes): whatever it held before, the result is the mirror a fresh
// one would build.
TEST(DomMirror, ReusedMirrorEqualsAFreshOne) {
  const auto big_page = [] {
    std::vector<SerializedNode> items;
    // Items use even ids 10 to 398, each with a text child at the next odd id: 195 items and 390
    // nodes, plus nodes 1 to 3.
    for (std::int64_t id = 10; id < 400; id += 2) {
      items.push_back(element(id, "li",
                              {attr("class", "item"), attr("title", std::string(100, 'x'))},
                              {text_node(id + 1, std::string(200, 't'))}));
    }
    return document(1, {element(2, "html", {}, {element(3, "ul", {}, std::move(items))})});
  };
  // Ids of the first page come back as other kinds of node, with fewer
  // attributes and no children.
  const auto other_page = [] {
    return document(1, {element(2, "html", {},
                                {text_node(10, "ten"), element(11, "b"), text_node(3, "three")})});
  };
  const auto removal = [] {
    recording::MutationBatch batch;
    // Removes the items with ids 10 to 198 and their texts: 95 items, 190 nodes.
    for (std::int64_t id = 10; id < 200; id += 2) batch.removes.push_back(remove(3, id));
    return batch;
  };
  const auto additions = [] {
    recording::MutationBatch batch;
    batch.adds.push_back(add(3, element(12, "p", {}, {text_node(13, "new")})));
    batch.adds.push_back(add(3, text_node(500, "end")));
    return batch;
  };

  // The fresh mirror only ever holds other_page. The reused one held the big page, lost part of
  // it, and was then reset to other_page. Equal dumps show that nothing of the big page carries
  // over.
  DomMirror fresh;
  reset_mirror_from_snapshot(fresh, other_page());
  DomMirror reused;
  reset_mirror_from_snapshot(reused, big_page());
  apply_mutations(reused, removal());
  reset_mirror_from_snapshot(reused, other_page());
  EXPECT_EQ(reused.dump(), fresh.dump());

  // Removed nodes' slots are refilled by the adds of a later batch: id 12,
  // an item with attributes before, comes back bare.
  DomMirror refilled;
  reset_mirror_from_snapshot(refilled, big_page());
  apply_mutations(refilled, removal());
  apply_mutations(refilled, additions());
  const std::string dump = refilled.dump();
  EXPECT_NE(dump.find("\n12 element p parent=3 children=[13]\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\n13 text parent=12 text=\"new\"\n"), std::string::npos) << dump;
  // Id 10 was removed and is not among the adds, so it stays gone.
  EXPECT_EQ(refilled.find(10), nullptr);
  // Items 200 to 398 are 100 items with 100 texts, making 200 nodes, plus nodes 1 to 3 and the
  // adds 12, 13 and 500.
  EXPECT_EQ(refilled.size(), std::size_t{3 + 200 + 3});  // the page, items left, adds
}

// The flat form of a snapshot is installed by copying into the storage the
// mirror kept: pinned against the install of the tree form, on pages with
// repeated ids, extensions and shadow hosts, each installed over the others
// so that slots are refilled with more and with fewer attributes.
TEST(DomMirror, FlatSnapshotInstallsAsTheTreeDoes) {
  // What the observer is shown, one line per node.
  class Log final : public IncomingNodeObserver {
   public:
    void node(const IncomingNode& node, std::optional<std::string_view> own_extension,
              bool inside_extension) override {
      // One line per call records id, tag, attribute count, the host flag, the node's own
      // extension and whether it lies inside one. Both install paths must therefore make the same
      // calls in the same order.
      text += std::to_string(node.id) + " " + std::string(node.tag) + " " +
              std::to_string(node.attribute_count()) + (node.is_shadow_host ? " host" : "") +
              (own_extension ? " own=" + std::string(*own_extension) : "") +
              (inside_extension ? " inside" : "") + "\n";
    }
    std::string text;
  };
  // Takes the node by value and returns it marked as a shadow host.
  const auto host = [](SerializedNode node) {
    node.is_shadow_host = true;
    return node;
  };
  std::vector<SerializedNode> pages;
  pages.push_back(small_page());
  // This page mixes a style whose text names an extension URL, a link whose href names one, a null
  // attribute, a shadow host with an extension tag, and a 300-character text.
  pages.push_back(document(
      1, {element(2, "html", {attr("lang", "en")},
                  {element(3, "head", {},
                           {element(4, "style", {},
                                    {text_node(5,
                                               "a{background:url(chrome-extension://"
                                               "abcdefghijklmnopabcdefghijklmnop/i.png)}")}),
                            element(6, "link", {attr("href", "moz-extension://x/y.css")})}),
                   element(7, "body", {attr("class", "main page"), null_attr("hidden")},
                           {host(element(8, "grammarly-card", {attr("id", "g")},
                                         {element(9, "div", {attr("class", "inner")})})),
                            element(10, "canvas"), text_node(11, std::string(300, 'x'))})})}));
  // Repeated ids: the record inserted last wins.
  pages.push_back(document(
      1, {element(2, "div", {attr("a", "1"), attr("b", "2")},
                  {element(3, "p", {attr("c", "3")}), text_node(3, "dup"), element(2, "span")})}));
  // Every ordered pair is run, including a page over itself: 3 × 3 = 9 runs. Each mirror first
  // gets the previous page by its own path, so its storage holds different content before the page
  // is installed.
  for (std::size_t previous = 0; previous < pages.size(); ++previous) {
    for (std::size_t page = 0; page < pages.size(); ++page) {
      SCOPED_TRACE(std::to_string(previous) + " then " + std::to_string(page));
      DomMirror want_mirror;
      DomMirror got_mirror;
      // SerializedNode(...) copies the page, so pages stays intact for the later pairs.
      reset_mirror_from_snapshot(want_mirror, SerializedNode(pages[previous]));
      reset_mirror_from_tree(got_mirror, recording::NodeTree::from_node(pages[previous]));
      Log want;
      Log got;
      reset_mirror_from_snapshot(want_mirror, SerializedNode(pages[page]), &want);
      reset_mirror_from_tree(got_mirror, recording::NodeTree::from_node(pages[page]), &got);
      EXPECT_EQ(got_mirror.dump(), want_mirror.dump());
      EXPECT_EQ(got.text, want.text);
    }
  }
}

// A flat install leaves each node's content in the tree until first used:
// changing one part of an unread node through the builders' accessors must
// keep the others, and content read only after the node moved, after the
// mirror moved, or never read before another snapshot, is the recorded one.
TEST(DomMirror, FlatSnapshotContentReadLateIsTheRecordedOne) {
  const auto flat_mirror = [] {
    DomMirror mirror;
    // Uses the flat tree install, so node content is read from the tree only when first used.
    reset_mirror_from_tree(mirror, recording::NodeTree::from_node(small_page()));
    return mirror;
  };
  struct Case {
    const char* name;
    // A plain function pointer; the captureless lambdas below convert to it.
    void (*change)(DomMirror&);
    const char* want;  // the dump line of node 5
  };
  const Case cases[] = {
      {"set tag", [](DomMirror& m) { m.find(5)->set_tag(std::string_view("b")); },
       "5 element b parent=4 attrs=[class=\"a\"] children=[6]"},
      {"set tag moved in", [](DomMirror& m) { m.find(5)->set_tag(std::string("style")); },
       "5 element style parent=4 attrs=[class=\"a\"] children=[6]"},
      {"mutable attributes",
       [](DomMirror& m) { m.find(5)->mutable_attributes().push_back(attr("id", "x")); },
       "5 element span parent=4 attrs=[class=\"a\" id=\"x\"] children=[6]"},
      {"mutable text", [](DomMirror& m) { m.find(5)->mutable_text() = "t"; },
       "5 element span parent=4 text=\"t\" attrs=[class=\"a\"] children=[6]"},
      {"attribute change",
       [](DomMirror& m) {
         recording::MutationBatch batch;
         batch.attributes.push_back({5, {attr("title", "t")}});
         apply_mutations(m, std::move(batch));
       },
       "5 element span parent=4 attrs=[class=\"a\" title=\"t\"] children=[6]"},
      {"move",
       [](DomMirror& m) {
         recording::MutationBatch batch;
         batch.removes.push_back(remove(4, 5));
         // The move keeps span and its class; the add's div tag is not used.
         batch.adds.push_back(add(7, element(5, "div")));
         apply_mutations(m, std::move(batch));
       },
       "5 element span parent=7 attrs=[class=\"a\"] children=[6]"},
      {"mirror moved",
       [](DomMirror& m) {
         // Move-constructs out of m and moves back, so the unread content must follow the mirror
         // through both moves.
         DomMirror moved(std::move(m));
         m = std::move(moved);
       },
       "5 element span parent=4 attrs=[class=\"a\"] children=[6]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DomMirror mirror = flat_mirror();
    c.change(mirror);
    const std::string dump = mirror.dump();
    EXPECT_NE(dump.find("\n" + std::string(c.want) + "\n"), std::string::npos) << dump;
    // Child 6 must keep its recorded text, whatever was done to 5.
    EXPECT_NE(dump.find("\n6 text parent=5 text=\"five\"\n"), std::string::npos) << dump;
    // Only the case that sets the tag to style makes is_style true; every other change leaves it
    // false.
    EXPECT_EQ(mirror.find(5)->is_style(), std::string_view(c.name) == "set tag moved in");
  }
  // A text change to an unread node, then a second snapshot over a first
  // whose nodes were never read: the first's tree is gone and nothing of it
  // shows.
  DomMirror mirror = flat_mirror();
  recording::MutationBatch batch;
  batch.texts.push_back({8, "eight"});
  apply_mutations(mirror, std::move(batch));
  // The text change reaches node 8 even though its content was never read before.
  EXPECT_EQ(mirror.find(8)->text(), "eight");
  reset_mirror_from_tree(mirror, recording::NodeTree::from_node(
                                     document(1, {element(2, "div", {attr("lang", "fr")})})));
  // The first tree's node 2 carried lang "fr"; the final dump must equal a snapshot-built
  // small_page, so none of it remains.
  reset_mirror_from_tree(mirror, recording::NodeTree::from_node(small_page()));
  EXPECT_EQ(mirror.dump(), testing::mirror_of(small_page()).dump());
}

}  // namespace
}  // namespace corvane::replay
