/*
 * Checks compute_net_effects, which reduces the DOM changes recorded in a window to their net
 * effects. Each case starts a fresh WindowedPage from window_support.h, applies its before batch
 * with prepare, then applies timed batches with apply. effect_texts renders what the window
 * produced, and effects returns the Effect values. Changes that end where they started cancel,
 * repeated changes collapse to their first and last state, rows are paired by data-key across
 * removals and additions, and an effect's time runs from its first to its last change.
 */
#include "core/trace/window/net_effects.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "window_support.h"

namespace corvane::trace::window {
namespace {

using recording::SerializedNode;
using testing::attr;
using testing::Batch;
using testing::element;
using testing::text_node;
using testing::WindowedPage;
using Texts = std::vector<std::string>;

// A div with the given role and extra attributes around one text node at id + 1, so it uses two
// ids.
SerializedNode overlay(std::int64_t id, std::string role, std::string text,
                       std::vector<recording::Attribute> more = {}) {
  std::vector<recording::Attribute> attributes{attr("role", std::move(role))};
  for (recording::Attribute& extra : more) attributes.push_back(std::move(extra));
  return element(id, "div", std::move(attributes), {text_node(id + 1, std::move(text))});
}

SerializedNode item(std::int64_t id, std::string text) {
  return element(id, "li", {}, {text_node(id + 1, std::move(text))});
}

// A table row of five ids: the row itself, a name cell at id + 1 with its text at id + 2, and a
// status cell at id + 3 with its text at id + 4. The data-key is set only when a key is given.
SerializedNode row(std::int64_t id, std::optional<std::string> key, std::string name,
                   std::string status) {
  std::vector<recording::Attribute> attributes;
  if (key) attributes.push_back(attr("data-key", *key));
  return element(id, "tr", std::move(attributes),
                 {element(id + 1, "td", {}, {text_node(id + 2, std::move(name))}),
                  element(id + 3, "td", {}, {text_node(id + 4, std::move(status))})});
}

// Each case: changes before the window (not observed), then batches inside
// it, then the window's effects.
struct Step {
  // Time of the batch on the page clock. The batch itself is built only when the step runs.
  double t = 0;
  std::function<Batch()> batch;
};

struct Case {
  std::string name;
  std::function<Batch()> before;  // may be empty
  std::vector<Step> steps;
  Texts want;
};

// A fresh page per case keeps cases apart. before is applied only when it is set.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowedPage page;
    if (c.before) page.prepare(c.before());
    for (const Step& step : c.steps) page.apply(step.batch(), step.t);
    EXPECT_EQ(page.effect_texts(), c.want);
  }
}

// Overlays with a status or alert role that come and go inside the window are reported once with
// their lifetime, 2000 - 1200 = 800ms. These cancel: a dialog that comes and goes, toasts with the
// sr-only class or a blank title, and a dialog replaced by one with the same text under a new id.
TEST(NetEffects, OverlaysAndTransientLiveRegions) {
  run_cases({
      {"a status toast shown and gone",
       {},
       {{1200, [] { return Batch().added(3, overlay(70, "status", "Saved")); }},
        {2000, [] { return Batch().removed(3, 70); }}},
       {"+status \"Saved\" (gone after 800ms) @1200..2000"}},
      {"an alert gone with its parent",
       {},
       {{1200,
         [] { return Batch().added(10, element(70, "div", {}, {overlay(71, "alert", "Oops")})); }},
        {1500, [] { return Batch().removed(3, 10); }}},
       // The removed main still held the alert: its search finds that first.
       {"+alert \"Oops\" (gone after 300ms) @1200..1500", "-alert \"Oops\" @1500"}},
      {"a dialog shown and gone",
       {},
       {{1200, [] { return Batch().added(3, overlay(70, "dialog", "Edit")); }},
        {2000, [] { return Batch().removed(3, 70); }}},
       {}},
      {"a toast for screen readers only",
       {},
       {{1200,
         [] {
           return Batch().added(3, overlay(70, "status", "Saved", {attr("class", "sr-only")}));
         }},
        {2000, [] { return Batch().removed(3, 70); }}},
       {}},
      {"a toast without a title",
       {},
       {{1200, [] { return Batch().added(3, overlay(70, "status", " ")); }},
        {2000, [] { return Batch().removed(3, 70); }}},
       {}},
      {"a dialog that opens and stays",
       {},
       {{1200, [] { return Batch().added(3, overlay(70, "dialog", "Edit order")); }}},
       {"+dialog \"Edit order\" @1200"}},
      {"a dialog closed and opened again as it was",
       [] { return Batch().added(3, overlay(70, "dialog", "Edit")); },
       {{1200, [] { return Batch().removed(3, 70).added(3, overlay(170, "dialog", "Edit")); }}},
       {}},
      {"a dialog closed and opened again with another text",
       [] { return Batch().added(3, overlay(70, "dialog", "Edit")); },
       {{1200, [] { return Batch().removed(3, 70); }},
        {1300, [] { return Batch().added(3, overlay(170, "dialog", "Edit order")); }}},
       {"-dialog \"Edit\" @1200", "+dialog \"Edit order\" @1300"}},
  });
}

// A group of blocks under one parent cancels when its texts match after trimming, so " two\n"
// equals "two". If any text differs, every removed and added block of the group is listed.
// Text-less controls show as widget effects. A node removed and re-added under its own id cancels,
// and a plain element with no text reports nothing.
TEST(NetEffects, ContentGroupsCancelWhatOnlyReRendered) {
  run_cases({
      {"a list re-rendered with the same texts",
       {},
       {{1100,
         [] {
           return Batch()
               .removed(20, 21)
               .removed(20, 23)
               .added(20, item(121, "one"))
               .added(20, item(123, " two\n"));
         }}},
       {}},
      {"one item changed: every block of the group shows",
       {},
       {{1100,
         [] {
           return Batch()
               .removed(20, 21)
               .removed(20, 23)
               .added(20, item(121, "one"))
               .added(20, item(123, "zwei"));
         }}},
       {"-text \"one\" @1100", "-text \"two\" @1100", "+text \"one\" @1100",
        "+text \"zwei\" @1100"}},
      {"text-less controls re-created among equal texts",
       [] { return Batch().added(20, element(25, "input")); },
       {{1100,
         [] {
           return Batch()
               .removed(20, 21)
               .removed(20, 25)
               .added(20, item(121, "one"))
               .added(20, element(125, "input"));
         }}},
       {"-widget @1100", "+widget @1100"}},
      {"a node taken out and put back",
       {},
       {{1100, [] { return Batch().removed(10, 30).added(10, element(30, "button")); }}},
       {}},
      {"a plain element without text",
       {},
       {{1100, [] { return Batch().added(10, element(70, "div")); }}},
       {}},
      {"a removal under a removed parent is grouped under the survivor",
       {},
       {{1100, [] { return Batch().removed(20, 21); }},
        {1200,
         [] {
           // Node 21 left at 1100 under 20, and 20 is replaced here by a ul with the same texts.
           // The earlier removal is grouped under 10, the parent that survives, so the whole group
           // cancels.
           return Batch().removed(10, 20).added(
               10, element(120, "ul", {}, {item(121, "one"), item(123, "two")}));
         }}},
       {}},
  });
}

// A text changed twice reports its start and end states with spaces collapsed and the time range
// of both changes. Changing it back, or differing only in spacing, cancels. A text set on a node
// the window added folds into that add, and a text changed and then removed is reported as removal
// of the changed text at removal time. Attributes follow the same rule, using ∅ for removed values
// and name=value for newly set ones.
TEST(NetEffects, TextsAndStatesChangedInPlace) {
  run_cases({
      {"a text changed twice",
       {},
       {{1100, [] { return Batch().text(12, "Hi"); }},
        {1400, [] { return Batch().text(12, "Hi  there"); }}},
       {"text \"Hello\" \u2192 \"Hi there\" @1100..1400"}},
      {"a text changed and changed back",
       {},
       {{1100, [] { return Batch().text(12, "Hi"); }},
        {1400, [] { return Batch().text(12, "Hello"); }}},
       {}},
      {"a text that differs only in spaces",
       {},
       {{1100, [] { return Batch().text(12, " Hello\n"); }}},
       {}},
      {"a text changed on a node the window added",
       {},
       {{1100, [] { return Batch().added(10, element(70, "p", {}, {text_node(71, "Draft")})); }},
        {1200, [] { return Batch().text(71, "Sent"); }}},
       {"+text \"Sent\" @1100"}},
      {"a text changed on a node that left again",
       {},
       {{1100, [] { return Batch().text(22, "uno"); }},
        {1200, [] { return Batch().removed(20, 21); }}},
       {"-text \"uno\" @1200"}},
      {"an attribute set",
       {},
       {{1100, [] { return Batch().attribute(30, "aria-expanded", "true"); }}},
       {"aria-expanded=true @1100"}},
      {"an attribute changed twice",
       [] { return Batch().attribute(30, "data-state", "closed"); },
       {{1100, [] { return Batch().attribute(30, "data-state", "opening"); }},
        {1300, [] { return Batch().attribute(30, "data-state", "open"); }}},
       {"data-state:closed\u2192open @1100..1300"}},
      {"an attribute added and removed again",
       {},
       {{1100, [] { return Batch().attribute(30, "disabled", ""); }},
        {1300, [] { return Batch().attribute_removed(30, "disabled"); }}},
       {}},
      {"an attribute removed",
       [] { return Batch().attribute(30, "aria-pressed", "true"); },
       {{1100, [] { return Batch().attribute_removed(30, "aria-pressed"); }}},
       {"aria-pressed:true\u2192\u2205 @1100"}},
  });
}

// Rows are matched by data-key. The same keys after a table re-render give re-rendered rows. A row
// re-added with one changed cell gives a cell effect spanning removal to return. A new key gives
// +row, and a keyless row named "a" is not paired with the removed row whose key is "a".
TEST(NetEffects, RowsArePairedByIdentity) {
  run_cases({
      {"an identical table re-render",
       {},
       {{1100,
         [] {
           return Batch().removed(40, 50).added(
               40, element(150, "tbody", {},
                           {row(151, "a", "Alice", "open"), row(156, "b", "Bob", "paid")}));
         }}},
       {"re-rendered row \"Alice\" @1100", "re-rendered row \"Bob\" @1100"}},
      {"a row removed and added later with one changed cell",
       {},
       {{1100, [] { return Batch().removed(50, 51); }},
        {1400, [] { return Batch().added(50, row(151, "a", "Alice", "closed")); }}},
       {"cell Status \"Alice\": \"open\" \u2192 \"closed\" @1100..1400"}},
      {"a row added under a new key",
       {},
       {{1100, [] { return Batch().added(50, row(151, "c", "Carol", "new")); }}},
       {"+row \"Carol\" @1100"}},
      {"two removed rows of one key: the better overlap is diffed",
       [] { return Batch().attribute(56, "data-key", "a"); },
       {{1100,
         [] {
           // Node 56 was given key "a" too, so two removed rows share it. The added Bob/closed row
           // matches Bob's name cell and none of Alice's, so it is diffed against Bob, and Alice
           // is reported removed.
           return Batch().removed(50, 51).removed(50, 56).added(50, row(151, "a", "Bob", "closed"));
         }}},
       {"cell Status \"Bob\": \"paid\" \u2192 \"closed\" @1100", "-row \"Alice\" @1100"}},
      {"two removed rows of one key: a tie goes to the earlier",
       [] { return Batch().attribute(56, "data-key", "a"); },
       {{1100,
         [] {
           // Alice/paid matches one cell of each removed row; the tie goes to the earlier row, 51,
           // and Bob is reported removed.
           return Batch().removed(50, 51).removed(50, 56).added(50, row(151, "a", "Alice", "paid"));
         }}},
       {"cell Status \"Alice\": \"open\" \u2192 \"paid\" @1100", "-row \"Bob\" @1100"}},
      {"a key never matches a label",
       {},
       {{1100,
         [] { return Batch().removed(50, 51).added(50, row(151, std::nullopt, "a", "open")); }}},
       {"+row \"a\" @1100", "-row \"Alice\" @1100"}},
      {"cells edited in place, each column timed by its changes",
       {},
       {{1100, [] { return Batch().text(55, "closing"); }},
        {1200, [] { return Batch().text(53, "Alicia"); }},
        {1500, [] { return Batch().text(55, "closed"); }}},
       {"cell Name \"Alice\": \"Alice\" \u2192 \"Alicia\" @1200..1500",
        "cell Status \"Alice\": \"open\" \u2192 \"closed\" @1100..1500"}},
      {"a column changed and restored",
       {},
       {{1100, [] { return Batch().text(55, "closed"); }},
        {1300, [] { return Batch().text(55, "open"); }}},
       {}},
      {"a cell element replaced",
       {},
       {{1100,
         [] {
           // A replaced cell element also gives a cell effect, read from the new node. In the
           // in-place case before it, Name changes only at 1200 and Status at 1100 and 1500, yet
           // both effects end at 1500; a column changed and restored cancels.
           return Batch().removed(51, 54).added(51,
                                                element(154, "td", {}, {text_node(155, "done")}));
         }}},
       {"cell Status \"Alice\": \"open\" \u2192 \"done\" @1100"}},
  });
}

// Cell effects come in column order, not change order. An edited cell keeps its node with no was,
// while a replaced cell names the new node and the one it replaced. The row key carries table,
// name and key.
TEST(NetEffects, CellEffectsNameTheReplacedCell) {
  WindowedPage page;
  page.apply(Batch().removed(51, 54).added(51, element(154, "td", {}, {text_node(155, "done")})),
             1100);
  page.apply(Batch().text(53, "Alicia"), 1200);
  const std::vector<Effect> effects = page.effects();
  ASSERT_EQ(effects.size(), 2u);
  const auto& name = std::get<CellEffect>(effects[0].kind);
  EXPECT_EQ(name.node, 52);
  EXPECT_EQ(name.was, std::nullopt);
  const auto& status = std::get<CellEffect>(effects[1].kind);
  EXPECT_EQ(status.node, 154);
  EXPECT_EQ(status.was, 54);
  EXPECT_EQ(status.row, (RowKey{"Orders", "Alice", "a"}));
}

// Bob's row leaves at 1100 and Alice's is re-rendered at 1300. The rerender names the new and old
// nodes and is listed first. The removal keeps Bob's node, his cells by column, and the time 1100.
TEST(NetEffects, RowEffectsCarryTheirCellsAndNodes) {
  WindowedPage page;
  page.apply(Batch().removed(50, 56), 1100);
  page.apply(Batch().removed(50, 51).added(
                 50, element(151, "tr", {attr("data-key", "a")},
                             {element(152, "td", {}, {text_node(153, "Alice")}),
                              element(154, "td", {}, {text_node(155, "open")})})),
             1300);
  const std::vector<Effect> effects = page.effects();
  ASSERT_EQ(effects.size(), 2u);
  const auto& rerender = std::get<RerenderEffect>(effects[0].kind);
  EXPECT_EQ(rerender.node, 151);
  EXPECT_EQ(rerender.was, 51);
  const auto& gone = std::get<RowEffect>(effects[1].kind);
  EXPECT_EQ(gone.op, ChangeOp::remove);
  EXPECT_EQ(gone.node, 56);
  EXPECT_EQ(gone.cells, (OrderedStrings{{"Name", "Bob"}, {"Status", "paid"}}));
  EXPECT_EQ(effects[1].at, 1100);
  EXPECT_EQ(effects_text(effects), "re-rendered 1 rows; -row \"Bob\"");
}

// A flush empties the per-change records: the close after it reports only
// what came later, and the reaction times stay.
TEST(NetEffects, EachStretchIsReportedOnce) {
  WindowedPage page;
  page.apply(Batch().text(12, "Hi"), 1100);
  // Node 12 holds "Hello" before the window.
  EXPECT_EQ(page.effect_texts(), (Texts{"text \"Hello\" \u2192 \"Hi\" @1100"}));
  page.apply(Batch().text(22, "uno"), 1300);
  EXPECT_EQ(page.effect_texts(), (Texts{"text \"one\" \u2192 \"uno\" @1300"}));
  EXPECT_EQ(page.effect_texts(), Texts{});
  EXPECT_EQ(page.observation.mutation_times, (std::vector<double>{1100, 1300}));
}

TEST(NetEffects, EffectTimesAreOnTheTraceClock) {
  WindowedPage page;
  page.apply(Batch().text(12, "Hi"), 5100);
  page.apply(Batch().text(12, "Hey"), 5400);
  std::vector<Effect> effects;
  // With an origin of 5000 the times shift onto the trace clock: 5100 - 5000 = 100 for the start,
  // and 5400 - 5000 = 400 for the end.
  compute_net_effects(page.observation, 5000, page.mirror, effects);
  ASSERT_EQ(effects.size(), 1u);
  EXPECT_EQ(effects[0].at, 100);
  EXPECT_EQ(effects[0].end, 400);
  EXPECT_TRUE(effects[0].visible);
}

TEST(NetEffects, SurvivingParentFollowsRemovedParents) {
  ScanRecord record;
  // The last RemovedNode field acts as the parent here: 5 sits under 4 and 4 under 3. So 5
  // resolves to 3, the first ancestor not removed, and an id that was never removed resolves to
  // itself.
  record.removed.insert_or_assign(5, RemovedNode{InsideRow{}, {}, 0, 4});
  record.removed.insert_or_assign(4, RemovedNode{InsideRow{}, {}, 0, 3});
  EXPECT_EQ(resolve_surviving_parent(record, 5), 3);
  EXPECT_EQ(resolve_surviving_parent(record, 9), 9);
  // A loop of removals stops after its bound.
  record.removed.insert_or_assign(3, RemovedNode{InsideRow{}, {}, 0, 5});
  EXPECT_EQ(resolve_surviving_parent(record, 5), 4);  // 1000 steps from 5 end on 4
}

}  // namespace
}  // namespace corvane::trace::window
