/*
 * Exercises the window's scans in the order WindowedPage::apply runs them: observe_mutation_before
 * sees each batch against the mirror before it changes, the mirror applies the batch, and
 * observe_added_nodes then sees the added pairs. The checks read the observation's mutation_times
 * and the ScanRecord. The record keeps each node's first before-value with its first and latest
 * times, plus removed and added nodes and watched table rows.
 */
#include "core/trace/window/scan.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "window_support.h"

namespace corvane::trace::window {
namespace {

using recording::MutationBatch;
using recording::SerializedNode;
using testing::attr;
using testing::Batch;
using testing::element;
using testing::text_node;
using testing::WindowedPage;

// Each case runs on a fresh page where class changes are watched only on 30, 10 and 3. So a class
// set on 11 counts for nothing, while one set on 30 records a time.
TEST(WindowScan, RecordsTimesOnlyForRealChanges) {
  struct Case {
    std::string name;
    Batch batch;
    std::vector<double> times;  // after one batch at 100 (t0 = 0)
  };
  std::vector<Case> cases;
  // Node 12 already holds "Hello" in the fixture, so this batch changes nothing and leaves no
  // time.
  cases.push_back({"a text set to the text it has", Batch().text(12, "Hello"), {}});
  cases.push_back({"a text changed", Batch().text(12, "Bye"), {100}});
  cases.push_back({"an untracked attribute", Batch().attribute(11, "title", "x"), {}});
  cases.push_back({"class off the watch list", Batch().attribute(11, "class", "x"), {}});
  cases.push_back({"class on the watch list", Batch().attribute(30, "class", "x"), {100}});
  cases.push_back({"a tracked attribute set", Batch().attribute(30, "disabled", ""), {100}});
  cases.push_back(
      {"removing an attribute it lacks", Batch().attribute_removed(30, "disabled"), {}});
  cases.push_back({"a removal", Batch().removed(20, 21), {100}});
  // 20 leaves its parent, and its child 21 leaves 20 in the same batch; together they give a
  // single time at 100.
  cases.push_back(
      {"a removal under one of the same batch", Batch().removed(10, 20).removed(20, 21), {100}});
  cases.push_back({"an addition", Batch().added(10, element(70, "div")), {100}});
  // Both the template and the b placed under it are additions, yet neither records a time.
  cases.push_back({"an addition under template",
                   Batch().added(3, element(70, "template")).added(70, element(71, "b")),
                   {}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowedPage page;
    page.observation.class_watch = {30, 10, 3};
    page.apply(std::move(c.batch), 100);
    EXPECT_EQ(page.observation.mutation_times, c.times);
  }
}

// The first batch gives [100]. The second, also at 100, matches the last entry and adds nothing.
// "d" at 250 gives [100, 250], and "d" again at 300 changes nothing. "e" at 100 differs from the
// last entry, 250, so it is appended.
TEST(WindowScan, MutationTimesNeverRepeatTheLastEntry) {
  WindowedPage page;
  page.apply(Batch().text(12, "a").text(22, "b").removed(20, 23), 100);
  page.apply(Batch().text(12, "c"), 100);
  page.apply(Batch().text(12, "d"), 250);
  page.apply(Batch().text(12, "d"), 300);  // no change: no entry
  page.apply(Batch().text(12, "e"), 100);  // equal to an entry further back
  EXPECT_EQ(page.observation.mutation_times, (std::vector<double>{100, 250, 100}));
}

// The record keeps the fixture's "Hello" from before the first change, not "Bye". aria-pressed was
// absent on 30, so its before-value is nullopt. last_at for both moves to 300.
TEST(WindowScan, KeepsTheFirstBeforeValueAndTheLatestTime) {
  WindowedPage page;
  page.apply(Batch().text(12, "Bye").attribute(30, "aria-pressed", "true"), 100);
  page.apply(Batch().text(12, "Ciao").attribute(30, "aria-pressed", "false"), 300);
  const TextBefore* text = page.record().text_before.find(12);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->before, "Hello");
  EXPECT_EQ(text->first_at, 100);
  EXPECT_EQ(text->last_at, 300);
  const AttrBefore* pressed = page.record().attr_before.find(AttrKey{30, "aria-pressed"});
  ASSERT_NE(pressed, nullptr);
  EXPECT_EQ(pressed->before, std::nullopt);
  EXPECT_EQ(pressed->first_at, 100);
  EXPECT_EQ(pressed->last_at, 300);
}

// Changes inside a subtree the window added: the time counts, but the node
// had no state before the window worth comparing with.
TEST(WindowScan, ChangesInsideAddedSubtreesLeaveNoBeforeValue) {
  // Div 70 and all its descendants arrive in one addition. Each later change under it adds a time,
  // but none fills the before maps or the removed map.
  WindowedPage page;
  page.apply(
      Batch().added(10, element(70, "div", {},
                                {element(71, "span", {}, {text_node(72, "x")}), element(73, "i")})),
      100);
  page.apply(Batch().text(72, "y"), 200);
  page.apply(Batch().attribute(71, "hidden", ""), 300);
  page.apply(Batch().removed(70, 73), 400);
  EXPECT_EQ(page.observation.mutation_times, (std::vector<double>{100, 200, 300, 400}));
  EXPECT_TRUE(page.record().text_before.empty());
  EXPECT_TRUE(page.record().attr_before.empty());
  EXPECT_TRUE(page.record().removed.empty());
  // Only the subtree's root gets an added entry, while added_ids also takes descendants such as
  // text 72.
  EXPECT_EQ(page.record().added.size(), 1u);
  EXPECT_TRUE(page.record().added_ids.contains(72));
}

TEST(WindowScan, SkipsRemovalsCoveredByAnotherOrNeverShown) {
  SerializedNode root = testing::page();
  // A noscript under body.
  root.child_nodes[0].child_nodes[0].child_nodes.push_back(
      element(80, "noscript", {}, {element(81, "p", {}, {text_node(82, "enable js")})}));
  WindowedPage page(std::move(root));
  // Item 21 is removed before its parent 20 in batch order, yet the later removal of 20 covers it.
  // The removed noscript content gets no entry either.
  page.apply(Batch().removed(20, 21).removed(10, 20).removed(81, 82).removed(80, 81), 100);
  // The list goes as one subtree; its item and the noscript content leave no entry.
  ASSERT_EQ(page.record().removed.size(), 1u);
  EXPECT_TRUE(page.record().removed.contains(20));
  const RemovedNode& list = *page.record().removed.find(20);
  ASSERT_TRUE(std::holds_alternative<replay::VisibleText>(list.content));
  // The entry holds the text of both list items and the list's former parent, 10.
  EXPECT_EQ(std::get<replay::VisibleText>(list.content).text, "one two");
  EXPECT_EQ(list.parent, 10);
}

TEST(WindowScan, RemovedContentIsTextRowsOrInsideARow) {
  WindowedPage page;
  page.apply(Batch().removed(40, 50).removed(52, 53).removed(10, 30), 100);
  const ScanRecord& record = page.record();
  // 53 sits inside the removed body 50: that removal covers it.
  ASSERT_EQ(record.removed.size(), 2u);
  EXPECT_FALSE(record.removed.contains(53));
  // The body of the table: its two rows as they were.
  const auto* rows = std::get_if<RemovedRows>(&record.removed.find(50)->content);
  ASSERT_NE(rows, nullptr);
  ASSERT_EQ(rows->rows.size(), 2u);
  EXPECT_EQ(rows->rows[0].key, "a");
  EXPECT_EQ(rows->rows[1].label, "Bob");
  // The button: text, interactive.
  const RemovedNode& button = *record.removed.find(30);
  EXPECT_EQ(std::get<replay::VisibleText>(button.content).text, "Save");
  EXPECT_TRUE(button.overlay.interactive);
}

// Text 53 is removed alone from inside row 51. Its entry is marked InsideRow, and row 51 becomes
// watched, with column "0" keeping its text before and its first change time.
TEST(WindowScan, RemovalInsideARowIsReportedThroughTheRow) {
  WindowedPage page;
  page.apply(Batch().removed(52, 53), 100);
  EXPECT_TRUE(std::holds_alternative<InsideRow>(page.record().removed.find(53)->content));
  ASSERT_TRUE(page.record().watched_rows.contains(51));
  const WatchedRow& row = *page.record().watched_rows.find(51);
  EXPECT_EQ(row.cells_before.at("0"), "Alice");
  EXPECT_EQ(row.first_change.at("0"), 100);
}

// Column "1" changes at 100 and returns to "open" at 200; the return leaves last_change at 100.
// Column "0" first changes at 300, which also becomes the row's seen_at.
TEST(WindowScan, WatchedRowColumnsKeepTheirFirstAndLastChange) {
  WindowedPage page;
  page.apply(Batch().text(55, "closed"), 100);
  page.apply(Batch().text(55, "open"), 200);    // back to the text before
  page.apply(Batch().text(53, "Alicia"), 300);  // another column; 55 equal to before
  const WatchedRow& row = *page.record().watched_rows.find(51);
  EXPECT_EQ(row.first_change.at("1"), 100);
  EXPECT_EQ(row.last_change.at("1"), 100);
  EXPECT_EQ(row.first_change.at("0"), 300);
  EXPECT_EQ(row.seen_at, 300);
  EXPECT_EQ(row.cells_before.at("1"), "open");
}

// Three pages each change text in a table row: row 56 after the sr-only class hides it, row 90
// added within the window, and rows after tbody 50 is detached from the mirror. None becomes a
// watched row.
TEST(WindowScan, NeverWatchesHiddenAddedOrDetachedRows) {
  {
    WindowedPage page;
    page.apply(Batch().attribute(56, "class", "sr-only"), 50);  // untracked: still applied
    page.apply(Batch().text(58, "Robert"), 100);
    EXPECT_FALSE(page.record().watched_rows.contains(56));
  }
  {
    WindowedPage page;
    page.apply(
        Batch().added(50, element(90, "tr", {}, {element(91, "td", {}, {text_node(92, "x")})})),
        100);
    page.apply(Batch().text(92, "y"), 200);
    EXPECT_FALSE(page.record().watched_rows.contains(90));
  }
  {
    WindowedPage page;
    replay::detach_node(page.mirror, 50);
    page.apply(Batch().text(58, "Robert"), 100);
    EXPECT_TRUE(page.record().watched_rows.empty());
  }
}

// Node 70 is added, removed, re-added under 3 and removed again. Its single entry keeps the first
// added_at but takes the new parent. The re-add drops the overlay captured at the first removal,
// and the second removal captures a new one.
TEST(WindowScan, ReAddedNodeKeepsItsEntryAndIsCapturedAfresh) {
  WindowedPage page;
  auto toast = [](std::string text) {
    return element(70, "div", {attr("role", "status")}, {text_node(71, std::move(text))});
  };
  page.apply(Batch().added(10, toast("Saved")), 100);
  page.apply(Batch().removed(10, 70), 200);
  {
    const AddedNode& entry = *page.record().added.find(70);
    ASSERT_TRUE(entry.overlay_at_removal.has_value());
    EXPECT_EQ(entry.overlay_at_removal->overlay->title, "Saved");
    EXPECT_EQ(entry.removed_at, 200);
  }
  page.apply(Batch().added(3, toast("Saved again")), 300);
  {
    const AddedNode& entry = *page.record().added.find(70);
    EXPECT_FALSE(entry.overlay_at_removal.has_value());
    EXPECT_EQ(entry.added_at, 100);
    EXPECT_EQ(entry.parent, 3);
  }
  page.apply(Batch().removed(3, 70), 400);
  const AddedNode& entry = *page.record().added.find(70);
  ASSERT_TRUE(entry.overlay_at_removal.has_value());
  EXPECT_EQ(entry.overlay_at_removal->overlay->title, "Saved again");
  EXPECT_EQ(entry.removed_at, 400);
  EXPECT_EQ(page.record().added.size(), 1u);
}

// A move that puts a node under its own child makes a cycle in the mirror:
// every scan and the net effects still end.
TEST(WindowScan, CyclicPageTerminates) {
  // Adding 20 under its own child 21 makes the cycle. The text change on 12 in the same batch is
  // still on the document and gives time 100 and the one effect.
  WindowedPage page;
  page.apply(Batch().added(21, element(20, "ul")).text(12, "Hi"), 100);
  // Changes at 200 and 300 fall inside the detached cycle and record no times.
  page.apply(Batch().text(22, "uno").added(23, element(75, "b", {}, {text_node(76, "x")})), 200);
  page.apply(Batch().removed(21, 20), 300);
  // Only the change on the page shows: the cycle hangs under no document.
  EXPECT_EQ(page.observation.mutation_times, (std::vector<double>{100}));
  EXPECT_EQ(page.effect_texts(), (std::vector<std::string>{"text \"Hello\" \u2192 \"Hi\" @100"}));
}

// added_pairs gives (parent, id) for each addition in order, including one whose parent, 7, is
// added earlier in the same batch.
TEST(AddedPairs, ListsEachAdditionInBatchOrder) {
  MutationBatch batch =
      std::move(Batch().added(5, element(7, "a")).added(7, element(8, "b")).batch);
  EXPECT_EQ(added_pairs(batch), (std::vector<AddedPair>{{5, 7}, {7, 8}}));
}

}  // namespace
}  // namespace corvane::trace::window
