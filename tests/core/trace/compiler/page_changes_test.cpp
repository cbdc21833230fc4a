/*
 * Tests how the trace compiler tracks page changes. Small builders assemble rrweb-style node JSON
 * and wrap it in snapshot, mutation and selection events, and the support helpers compile those
 * events into a trace. Checks cover the coverage census (opaque mounts, extensions, unlocated
 * snapshots), selection effects on the open action window, double-click folding, ancestor watch
 * sets and the replay mirror of a real recording. The shared `page` tree fixes the node ids the
 * tests refer to, so changing it shifts many expectations.
 */
#include "core/trace/compiler/page_changes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "compile_support.h"
#include "core/recording/loader.h"
#include "core/trace/compiler/handlers.h"

namespace corvane::trace::compiler {
namespace {

using namespace testing;

// Serialized node JSON.
std::string el(int id, std::string_view tag, std::string_view attributes = "{}",
               std::string_view children = "", std::string_view extra = "") {
  // Type 2 is an element. `children` is pasted into the array as-is, so callers join siblings with
  // ",". `extra` is appended raw after the array, so it must begin with a comma, as in
  // ",\"isShadowHost\":true".
  return "{\"type\":2,\"id\":" + std::to_string(id) + ",\"tagName\":\"" + std::string(tag) +
         "\",\"attributes\":" + std::string(attributes) + ",\"childNodes\":[" +
         std::string(children) + "]" + std::string(extra) + "}";
}

std::string tx(int id, std::string_view text) {
  // Type 3 is a text node. The text is inserted without escaping, so quotes or backslashes must
  // already be escaped by the caller.
  return "{\"type\":3,\"id\":" + std::to_string(id) + ",\"textContent\":\"" + std::string(text) +
         "\"}";
}

// The document node always takes id 1, which is why `tab.root` is 1 and every watch set ends with
// 1.
std::string doc(std::string_view children) {
  return "{\"type\":0,\"id\":1,\"childNodes\":[" + std::string(children) + "]}";
}

std::string snapshot(double t, std::string_view node, std::string_view win = "w1") {
  // Event type 2 with a zero scroll offset. The window id defaults to "w1", so repeated snapshots
  // land in the same window unless one is given.
  return event(
      2, t, "{\"node\":" + std::string(node) + ",\"initialOffset\":{\"top\":0,\"left\":0}}", win);
}

std::string mutation(double t, std::string_view adds, std::string_view removes = "",
                     std::string_view texts = "", std::string_view attributes = "") {
  // Event type 3 with source 0 is a mutation batch. Each argument is a comma-joined list placed
  // inside its array, and an empty argument gives an empty array.
  return event(3, t,
               "{\"source\":0,\"adds\":[" + std::string(adds) + "],\"removes\":[" +
                   std::string(removes) + "],\"texts\":[" + std::string(texts) +
                   "],\"attributes\":[" + std::string(attributes) + "]}");
}

std::string selection(double t, std::string_view ranges) {
  // Source 14 carries selection ranges inside an incremental event.
  return event(3, t, "{\"source\":14,\"ranges\":[" + std::string(ranges) + "]}");
}

std::string range(int start, int start_offset, int end, int end_offset) {
  // Start and end are node ids with character offsets into them. Equal start and end values give a
  // collapsed range.
  return "{\"start\":" + std::to_string(start) +
         ",\"startOffset\":" + std::to_string(start_offset) + ",\"end\":" + std::to_string(end) +
         ",\"endOffset\":" + std::to_string(end_offset) + "}";
}

// A page: body 3 > [p 4 > "Hello brave world" 5, p 6 > "Second" 7, button 8 > "Go" 9]
const std::string page =
    doc(el(2, "html", "{}",
           el(3, "body", "{}",
              el(4, "p", "{}", tx(5, "Hello brave world")) + "," +
                  el(6, "p", "{}", tx(7, "Second")) + "," + el(8, "button", "{}", tx(9, "Go")))));

// The object tag is counted under "embed", and a canvas marked as a shadow host adds both "canvas"
// and "shadow_root". The iframe nested inside the extension element is not counted, so "iframe" is
// 1 rather than 2.
TEST(PageChanges, SnapshotCensusCountsOpaqueMountsAndExtensions) {
  const std::string tree =
      doc(el(2, "html", "{}",
             el(3, "iframe") + "," + el(4, "object") + "," +
                 el(5, "canvas", "{}", "", ",\"isShadowHost\":true") + "," +
                 el(6, "grammarly-desktop-integration", "{}", el(7, "iframe"))));
  CompiledTrace trace = compile(lines({meta(0, "https://shop.test/cart"), snapshot(10, tree)}));
  EXPECT_EQ(trace.coverage.opaque_mounts,
            (CountMap{{"canvas", 1}, {"embed", 1}, {"iframe", 1}, {"shadow_root", 1}}));
  EXPECT_EQ(trace.coverage.extensions, (CountMap{{"grammarly-", 1}}));
}

TEST(PageChanges, MutationCensusAndScreenshotAttributes) {
  const std::string tree =
      doc(el(2, "html", "{}",
             el(3, "loom-container") + "," + el(4, "div", "{\"data-posthog-screenshot\":\"1\"}") +
                 "," + el(5, "div") + "," + el(6, "style", "{}", tx(7, "a{}"))));
  CompiledTrace trace = compile(lines({
      meta(0, "https://shop.test/cart"),
      snapshot(10, tree),
      // Added inside the extension's node: nothing is counted, not even the iframe.
      mutation(20, "{\"parentId\":3,\"nextId\":null,\"node\":" +
                       el(10, "div", "{}", el(11, "iframe")) + "}"),
      // The screenshot attribute on a node that had it, on a new one, and removed.
      mutation(30, "", "", "",
               "{\"id\":4,\"attributes\":{\"data-posthog-screenshot\":\"2\"}},"
               "{\"id\":5,\"attributes\":{\"data-posthog-screenshot\":\"1\"}},"
               "{\"id\":4,\"attributes\":{\"data-posthog-screenshot\":null}}"),
      // A style text that now names an extension: counted once after the batch.
      mutation(40, "", "", "{\"id\":7,\"value\":\"a{b:url(moz-extension://x/y)}\"}"),
  }));
  // Node 4 has the attribute in the snapshot and node 5 gains it later, which gives 2. Changing or
  // removing node 4's value adds nothing further.
  EXPECT_EQ(trace.coverage.opaque_mounts, (CountMap{{"mobile_screenshot", 2}}));
  // The tag prefix comes from the snapshot element. "moz-extension" comes from the style text
  // rewritten at 40, and the div and iframe added under node 3 add nothing.
  EXPECT_EQ(trace.coverage.extensions, (CountMap{{"loom-", 1}, {"moz-extension", 1}}));
}

TEST(PageChanges, SnapshotHintIsTheFirstAtOrAfterElseTheLastBefore) {
  const std::vector<UrlHint> hints = {{500, "/a"}, {1500, "/b"}};
  struct Case {
    double t;
    const char* want;
  };
  // With hints at 500 and 1500: t=1000 picks the next hint at 1500; t=2000 has no later hint, so
  // it falls back to the last one before it, 1500; t=400 picks 500; and t=1500 matches exactly.
  for (const Case& c : {Case{1000, "/b"}, Case{2000, "/b"}, Case{400, "/a"}, Case{1500, "/b"}}) {
    SCOPED_TRACE(c.t);
    const UrlHint* hint = snapshot_page_hint(hints, c.t);
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->href, c.want);
  }
  EXPECT_EQ(snapshot_page_hint({}, 1000), nullptr);
}

TEST(PageChanges, SnapshotWithoutPageIsLocatedOrCounted) {
  CompiledTrace located = compile(lines({
      snapshot(1000, page),
      custom(1500, "$url_changed", "{\"href\":\"https://shop.test/b\"}"),
  }));
  ASSERT_FALSE(located.actions.empty());
  // Without a meta event, the later `$url_changed` supplies the path. The row sits at 0 because
  // times are measured from the first event, the snapshot at 1000.
  EXPECT_EQ(located.actions[0].t_ms, 0);
  EXPECT_EQ(located.actions[0].path, "/b");
  EXPECT_EQ(located.coverage.unlocated_snapshots, 0u);

  // With no URL source anywhere, each snapshot counts once as unlocated.
  CompiledTrace unlocated = compile(lines({snapshot(1000, page), snapshot(2000, page)}));
  EXPECT_EQ(unlocated.coverage.unlocated_snapshots, 2u);
}

// Keeps only the selection texts, in effect order. Other effect kinds are skipped.
std::vector<std::string> selections_of(const Action& row) {
  std::vector<std::string> out;
  for (const Effect& effect : row.effects) {
    if (const auto* selected = std::get_if<SelectionEffect>(&effect.kind))
      out.push_back(selected->text);
  }
  return out;
}

TEST(PageChanges, SelectionsBecomeEffectsOfTheOpenWindow) {
  struct Case {
    std::string name;
    std::vector<std::string> events;  // after the page and a click at 1000
    std::vector<std::string> want;
  };
  // "Hello brave world" at offsets 6..11 gives "brave". A range that runs into another node keeps
  // the start node's tail and adds an ellipsis. A collapsed range yields nothing but clears the
  // last selection, so the same range afterwards counts again. An element node's offsets index its
  // text. The selection at 3500 falls after the click's window closes.
  const Case cases[] = {
      {"inside the window", {selection(1200, range(5, 6, 5, 11))}, {"brave"}},
      {"spanning two nodes", {selection(1200, range(5, 6, 7, 2))}, {"brave world\u2026"}},
      {"repeated identical selection",
       {selection(1200, range(5, 6, 5, 11)), selection(1300, range(5, 6, 5, 11))},
       {"brave"}},
      {"collapsed gives none but replaces the last one",
       {selection(1200, range(5, 6, 5, 11)), selection(1300, range(5, 3, 5, 3)),
        selection(1400, range(5, 6, 5, 11))},
       {"brave", "brave"}},
      {"element start takes its snippet", {selection(1200, range(4, 0, 4, 5))}, {"Hello"}},
      {"outside the window", {selection(3500, range(5, 6, 5, 11))}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case compiles a fresh trace. The click on text node 9 at 1000 opens the window the
    // selections attach to.
    std::string text = lines(
        {meta(0, "https://shop.test/cart"), snapshot(10, page), mouse(1000, Mouse::click, 9)});
    for (const std::string& e : c.events) text += e;
    CompiledTrace trace = compile(text);
    std::vector<std::string> got;
    for (const Action& row : trace.actions) {
      for (std::string& s : selections_of(row)) got.push_back(std::move(s));
    }
    EXPECT_EQ(got, c.want);
  }
}

TEST(PageChanges, DblClickOnAPendingWindowWaitsForTheClick) {
  // The press window watches the button and its ancestors, so the dblclick
  // that arrives before the second click is held for that click.
  CompiledTrace trace = compile(lines({
      meta(0, "https://shop.test/cart"),
      snapshot(10, page),
      mouse(100, Mouse::down, 8),
      mouse(150, Mouse::click, 8),
      mouse(300, Mouse::down, 8),
      mouse(320, Mouse::dblclick, 8),
      mouse(350, Mouse::click, 8),
  }));
  // Collects every non-navigation row with its time and variant index.
  std::vector<std::pair<double, std::size_t>> presses;
  for (const Action& row : trace.actions) {
    if (!std::holds_alternative<NavDetail>(row.detail))
      presses.emplace_back(row.t_ms, row.detail.index());
  }
  // Only one row means the press at 100/150 and the dblclick at 320 fold into the row for the
  // click at 350, and that row is a dblclick.
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].first, 350);
  EXPECT_TRUE(std::holds_alternative<DblClickDetail>(trace.actions.back().detail));
}

TEST(PageChanges, WatchIdsFollowParents) {
  TabState tab;
  // Before any snapshot the tab knows no nodes, so nothing is watched.
  EXPECT_TRUE(watch_ids(tab, 5).empty());
  recording::SerializedNode root;
  {
    Result<recording::SerializedNode> parsed =
        recording::parse_full_snapshot("{\"node\":" + page + "}");
    ASSERT_TRUE(parsed.ok());
    root = std::move(parsed.value());
  }
  Coverage coverage;
  install_full_snapshot(tab, coverage, std::move(root), 10);
  // Watching text node 5 covers the node itself and each ancestor up to the document, nearest
  // first. An unknown id gives an empty set.
  EXPECT_EQ(watch_ids(tab, 5), (WatchSet{5, 4, 3, 2, 1}));
  EXPECT_TRUE(watch_ids(tab, 99).empty());
  EXPECT_EQ(tab.root, 1);
  ASSERT_NE(tab.added_at.get().find(9), nullptr);
  // `added_at` records the time passed to the install, 10, for every node of the snapshot,
  // including the leaf text node 9.
  EXPECT_EQ(*tab.added_at.get().find(9), 10);
}

// Drives the compiler over a real recording and reads its mirror back: the
// demo's counter button stands until a batch removes its container.
TEST(PageChanges, DemoRecordingMirrorKeepsItsLabels) {
  // `CORVANE_FIXTURES` is the fixture directory path, supplied as a macro.
  std::ifstream in(std::string(CORVANE_FIXTURES) + "/realdata/rrweb-player-demo.json",
                   std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const recording::LoadedRecording recording = load(bytes.str());
  ASSERT_FALSE(recording.events.empty());
  const vocab::Matcher matcher = vocab::build_matcher(shop());
  CompilerContext context(matcher, "shop", recording.events.front().timestamp);
  // Timestamp, in milliseconds, of the batch that removes the button's container.
  constexpr double container_removed = 1544756837723;
  bool checked_button = false;
  for (std::size_t i = 0; i < recording.events.size(); ++i) {
    const recording::EventView view = recording::event_view(recording, i, recording.events[i]);
    // The check runs before that event is handled, so the mirror still shows the button. The flag
    // keeps other events with the same timestamp from checking again.
    if (view.timestamp == container_removed && !checked_button) {
      const replay::DomMirror& mirror = mirror_of(context.tab(0));
      EXPECT_EQ(replay::node_visible_text(mirror, 420), "click to count");
      EXPECT_TRUE(replay::is_node_connected(mirror, 420));
      checked_button = true;
    }
    handle_event(context, view, recording::decode_event(recording, view));
  }
  EXPECT_TRUE(checked_button);
  ASSERT_EQ(context.tab_count(), 1u);
  const replay::DomMirror& mirror = mirror_of(context.tab(0));
  // After every event, node 420 is gone, while node 8 stays connected with its label.
  EXPECT_EQ(mirror.find(420), nullptr);
  EXPECT_EQ(replay::node_visible_text(mirror, 8), "demoit");
  EXPECT_TRUE(replay::is_node_connected(mirror, 8));
}

TEST(PageChanges, DeepArrayAttributeCompiles) {
  // The class value is a string nested one million arrays deep. The test only requires that
  // compiling finishes and still emits rows, including the later click.
  constexpr int depth = 1'000'000;
  std::string value(depth, '[');
  value += "\"sr-only\"";
  value.append(depth, ']');
  CompiledTrace trace = compile(lines({
      meta(0, "https://shop.test/cart"),
      snapshot(10, page),
      mutation(20, "", "", "", "{\"id\":8,\"attributes\":{\"class\":" + value + "}}"),
      mouse(30, Mouse::click, 9),
  }));
  EXPECT_FALSE(trace.actions.empty());
}

}  // namespace
}  // namespace corvane::trace::compiler
