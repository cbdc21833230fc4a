// Action targets through a whole compilation: an order page with a button,
// a table, text and password fields and a checkbox, and the real rrweb
// demo recording, whose clicks are named by a golden.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "compile_support.h"
#include "core/json/json.h"
#include "core/text/js_number.h"
#include "core/trace/trace.h"
#include "support/files.h"

namespace corvane::trace::compiler {
namespace {

using namespace testing;

// Reports load or compile errors with ADD_FAILURE and returns an empty trace. ASSERT cannot be
// used in a function that returns a value, and callers then fail on their own checks.
CompiledTrace compile_with(const std::string& recording_path, const std::string& vocabulary_path,
                           std::string_view app) {
  Result<vocab::LoadedVocabulary> loaded = vocab::load_vocabulary(vocabulary_path);
  if (!loaded.ok()) {
    ADD_FAILURE() << loaded.error().chain_text();
    return {};
  }
  const recording::LoadedRecording recording = load(test_support::read_file(recording_path));
  const vocab::Matcher matcher = vocab::build_matcher(loaded->vocabulary);
  Result<CompiledTrace> compiled = compile_trace(recording, matcher, app);
  if (!compiled.ok()) {
    ADD_FAILURE() << compiled.error().chain_text();
    return {};
  }
  return std::move(compiled).value();
}

// getline drops a trailing empty field, so one is added when the line ends with the separator:
// "a\tb\t" gives {"a", "b", ""}. An empty line gives no cells.
std::vector<std::string> split(const std::string& line, char separator) {
  std::vector<std::string> cells;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, separator)) cells.push_back(cell);
  if (!line.empty() && line.back() == separator) cells.emplace_back();
  return cells;
}

std::string actions_json(const CompiledTrace& trace) {
  std::string out;
  {
    // The writer lives in its own block, which ends before out is returned. The wrapping object
    // puts the rows under "actions", as the readers below expect.
    json::Writer writer(out);
    writer.begin_object();
    serialize_trace_actions(trace.actions, writer);
    writer.end_object();
  }
  return out;
}

TEST(TargetsThroughCompile, OrderPageRowsNameTheirTargets) {
  const CompiledTrace trace =
      compile_with(fixture_path("orders.jsonl"), fixture_path("orders.yaml"), "crm");
  // kind, target, feature and, for input rows, the start of the effect cell.
  struct Row {
    std::string kind;
    std::string target;
    std::string feature;
    std::string typed;
  };
  const std::vector<Row> want = {
      {"click", "button \"Save\"", "save-order", ""},
      {"click", "cell[Status] \"Acme\": \"Open\"", "status-column", ""},
      {"click", "cell[Name] \"Globex\": \"Globex\"", "", ""},
      {"input", "input \"Customer\"", "customer-field", "typed \"Acme Corp\""},
      {"click", "input[password] \"Password\"", "order-password", ""},
      {"input", "input[password] \"Password\"", "order-password", "typed 14 chars (masked)"},
      {"input", "input \"Notify me\"", "notify", "typed checked"},
      {"click", "input \"Notify me\"", "notify", ""},
  };
  std::vector<Row> got;
  std::istringstream tsv(render_trace_tsv(trace.actions));
  std::string line;
  std::getline(tsv, line);  // the header
  while (std::getline(tsv, line)) {
    const std::vector<std::string> cells = split(line, '\t');
    // Each TSV row has ten columns. Column 3 is the kind, 5 the target, 6 the feature, and 8 the
    // effect cell, whose text before the first ';' is what was typed.
    ASSERT_EQ(cells.size(), 10u) << line;
    if (cells[3] != "click" && cells[3] != "input") continue;
    std::string typed;
    if (cells[3] == "input") typed = cells[8].substr(0, cells[8].find(';'));
    got.push_back({cells[3], cells[5], cells[6], typed});
  }
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].kind, want[i].kind);
    EXPECT_EQ(got[i].target, want[i].target);
    EXPECT_EQ(got[i].feature, want[i].feature);
    EXPECT_EQ(got[i].typed, want[i].typed);
  }

  // The JSON rows carry the class of each press and the anchor's element.
  Result<json::Value> rows = json::parse(actions_json(trace));
  ASSERT_TRUE(rows.ok());
  std::vector<std::string> classes;
  for (const json::Value& row : rows->find("actions")->items()) {
    if (const json::Value* target_class = row.find("class")) {
      classes.emplace_back(target_class->as_string());
    }
  }
  EXPECT_EQ(classes, (std::vector<std::string>{"interactive", "inert", "inert", "focus", "focus"}));
  // Index 1, not 0: the first JSON row is not the Save click.
  const json::Value& save = rows->find("actions")->items()[1];
  EXPECT_EQ(save.find("feature")->as_string(), "save-order");
  EXPECT_EQ(save.find("element")->find("classes")->as_string(), "btn primary");
  EXPECT_EQ(save.find("element")->find("depth")->as_u64(), 1u);
}

TEST(TargetsThroughCompile, NoPasswordTextReachesTheTrace) {
  const CompiledTrace trace =
      compile_with(fixture_path("orders.jsonl"), fixture_path("orders.yaml"), "crm");
  const std::string tsv = render_trace_tsv(trace.actions);
  const std::string json_text = actions_json(trace);
  // Besides the whole password, the quoted prefixes "h" and "hu" catch a value leaking one
  // keystroke at a time.
  for (const std::string typed : {"hunter2", "\"h\"", "\"hu\""}) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(tsv.find(typed), std::string::npos);
    EXPECT_EQ(json_text.find(typed), std::string::npos);
  }
}

TEST(TargetsThroughCompile, CyclicPageStillNamesACellAndATap) {
  // A page of wireframe boxes whose document a move puts under a table
  // cell: every walk down from the page's root, or up from the cell, loops.
  const std::string page =
      R"({"type":0,"id":1,"childNodes":[{"type":2,"id":2,"tagName":"html","attributes":{},"childNodes":[)"
      R"({"type":2,"id":3,"tagName":"body","attributes":{},"childNodes":[)"
      R"({"type":2,"id":10,"tagName":"table","attributes":{},"childNodes":[)"
      R"({"type":2,"id":11,"tagName":"tr","attributes":{},"childNodes":[)"
      R"({"type":2,"id":12,"tagName":"td","attributes":{},"childNodes":[{"type":3,"id":13,"textContent":"Open"}]}]}]},)"
      R"({"type":2,"id":20,"tagName":"button","attributes":{"data-corvane-mobile-x":"0","data-corvane-mobile-y":"0",)"
      R"("data-corvane-mobile-width":"100","data-corvane-mobile-height":"50"},)"
      R"("childNodes":[{"type":3,"id":21,"textContent":"Tap me"}]}]}]}]})";
  // Adds node 1, the document itself, as a child of cell 12, so the tree now contains a cycle.
  const std::string move_document_into_cell =
      R"({"source":0,"adds":[{"parentId":12,"nextId":null,"node":{"type":0,"id":1,"childNodes":[]}}],)"
      R"("removes":[],"texts":[],"attributes":[]})";
  // A click at 1000 on the cell's text node 13, then a pair of source-2 events on the button (node
  // 20) at 3000 and 3100, which must become the second click. The cell's text takes in "Tap me"
  // because the button now sits below the cell through the cycle.
  const std::string text =
      meta(0, "https://shop.test/cart") +
      event(2, 0, R"({"node":)" + page + R"(,"initialOffset":{"top":0,"left":0}})") +
      event(3, 500, move_document_into_cell) + mouse(1000, Mouse::click, 13) +
      event(3, 3000, R"({"source":2,"type":7,"id":20,"x":10,"y":10})") +
      event(3, 3100, R"({"source":2,"type":9,"id":20,"x":10,"y":10})");
  const CompiledTrace trace = compile(text);
  std::vector<std::string> targets;
  for (const Action& row : trace.actions) {
    if (const auto* click = std::get_if<ClickDetail>(&row.detail)) {
      targets.push_back(click->press.target.target);
    }
  }
  EXPECT_EQ(targets, (std::vector<std::string>{"cell[col 0] \"Open Tap me\": \"Open Tap me\"",
                                               "button \"Tap me\""}));
}

// The gesture rows of a trace, one line each: time, kind, target, feature, class.
std::string gesture_lines(const CompiledTrace& trace) {
  std::string out;
  for (const Action& row : trace.actions) {
    const NodeTarget* target = node_target_of(row.detail);
    if (target == nullptr) continue;
    std::string target_class;
    std::visit(
        [&](const auto& detail) {
          // Only details with a press member get a class. Others, such as inputs, leave the column
          // empty.
          if constexpr (requires { detail.press; }) {
            target_class = std::string(
                target_class_names[static_cast<std::size_t>(detail.press.target_class)]);
          }
        },
        row.detail);
    // Times are written in JavaScript number form so they match the golden file's text.
    out += text::js_number_to_string(row.t_ms) + "\t" + std::string(detail_kind_name(row.detail)) +
           "\t" + target->target + "\t" + target->feature.value_or("") + "\t" + target_class + "\n";
  }
  return out;
}

TEST(TargetsThroughCompile, RrwebDemoClicksResolve) {
  const std::string recording = std::string(CORVANE_FIXTURES) + "/realdata/rrweb-player-demo.json";
  const CompiledTrace trace = compile_with(recording, fixture_path("shop.yaml"), "shop");
  const std::string lines = gesture_lines(trace);
  const std::string golden_path = fixture_path("rrweb-demo.targets.tsv");
  // With the variable set, the golden is rewritten before the comparison, so that run passes on
  // whatever it produced.
  if (std::getenv("CORVANE_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(golden_path, std::ios::binary) << lines;
  }
  EXPECT_EQ(lines, test_support::read_file(golden_path));
  // No resolved click may fall back to a target containing "UNRESOLVED".
  EXPECT_EQ(lines.find("UNRESOLVED"), std::string::npos);
}

}  // namespace
}  // namespace corvane::trace::compiler
