/*
 * Tests gate_answer, which takes the raw answer text, the trace rows and the vocabulary and
 * returns a GateVerdict. That is either a GateRejection with the reason text, or a
 * ValidatedAnalysis holding the corrected summary and a check record of what was changed.
 * answer_text builds a complete answer from small specs, and the analysis_support builders supply
 * the trace rows. Rejection covers unreadable text, confidence outside [0, 1] and a bad-ref share
 * above 15%; accepted answers have their steps, tasks and friction checked against the rows they
 * cite. The last tests cover duration matching, ref resolution and rounding to tenths of a second.
 */
#include "core/analysis/gate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis_support.h"
#include "core/trace/render.h"

namespace corvane::analysis {
namespace {

using namespace testing;
using trace::SignalKind;

// Refs are written without escaping, so they must hold no quote or backslash.
std::string quoted_list(const std::vector<std::string>& refs) {
  std::string out = "[";
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (i > 0) out += ",";
    out += "\"" + refs[i] + "\"";
  }
  return out + "]";
}

// feature is spliced in as raw JSON: null or a quoted id.
struct StepSpec {
  std::vector<std::string> refs;
  std::string response = "ok";
  std::string feature = "null";  // JSON
};
struct TaskSpec {
  std::vector<std::string> refs;
};
struct FrictionSpec {
  std::vector<std::string> refs;
  std::string kind = "other";
  std::string what = "w";
};

// confidence is spliced in raw, so a quoted string or an out-of-range number can be tested; every
// step, task and friction item gets fixed filler for its other fields.
std::string answer_text(const std::vector<StepSpec>& steps, const std::vector<TaskSpec>& tasks = {},
                        const std::vector<FrictionSpec>& friction = {},
                        std::string confidence = "0.5") {
  std::string out = R"({"reasoning":"r","who":"w","intent":{"text":"t","confidence":)" +
                    confidence + R"(},"steps":[)";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) out += ",";
    out += R"({"refs":)" + quoted_list(steps[i].refs) + R"(,"action":"a","response":")" +
           steps[i].response + R"(","feature":)" + steps[i].feature + R"(,"outcome":"progressed"})";
  }
  out += R"(],"tasks":[)";
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (i > 0) out += ",";
    out += R"({"goal":"g","refs":)" + quoted_list(tasks[i].refs) +
           R"(,"outcome":"done","obstacle":null})";
  }
  out += R"(],"friction":[)";
  for (std::size_t i = 0; i < friction.size(); ++i) {
    if (i > 0) out += ",";
    out += R"({"refs":)" + quoted_list(friction[i].refs) + R"(,"kind":")" + friction[i].kind +
           R"(","what":")" + friction[i].what + R"(","why":null,"severity":"degrading"})";
  }
  out += R"(],"outcome":{"success":"yes","text":"done"},"summary":"s"})";
  return out;
}

// Rows e1 to e10, clicks 100 ms apart.
std::vector<trace::Action> ten_clicks() {
  std::vector<trace::Action> rows;
  for (std::uint32_t i = 1; i <= 10; ++i)
    rows.push_back(click(i, i * 100.0, "b" + std::to_string(i)));
  return rows;
}

// Empty when the answer was accepted.
std::string rejection(const GateVerdict& verdict) {
  if (const auto* rejected = std::get_if<GateRejection>(&verdict)) return rejected->reason;
  return "";
}

const vocab::Vocabulary no_vocabulary;

TEST(GateAnswer, RejectsUnreadableAnswers) {
  struct Case {
    const char* name;
    std::string text;
    std::string want_prefix;
  };
  // Far deeper than the reader's recursion limit.
  std::string deep(100000, '[');
  const Case cases[] = {
      {"trailing text", answer_text({}) + " thanks",
       "That does not match the schema: trailing characters at line 1 column "},
      {"empty answer", "",
       "That does not match the schema: EOF while parsing a value at line 1 column "},
      {"confidence above 1", answer_text({}, {}, {}, "1.0001"),
       "That does not match the schema: intent.confidence must be within [0, 1]."},
      {"confidence below 0", answer_text({}, {}, {}, "-0.01"),
       "That does not match the schema: intent.confidence must be within [0, 1]."},
      {"deep nesting", deep,
       "That does not match the schema: recursion limit exceeded at line 1 column "},
      {"a prose reply", "\"I cannot\"",
       "That does not match the schema: invalid type: string \"I cannot\", expected struct "
       "ModelSummary."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(rejection(gate_answer(c.text, {}, no_vocabulary)),
                ::testing::StartsWith(c.want_prefix));
  }
}

TEST(GateAnswer, CutsLongReaderMessagesTo500Units) {
  const std::string long_text(600, 'x');
  // The 600-character string makes the reader's message longer than 500 units, so only its first
  // 500 are kept, followed by a period.
  const std::string reason =
      rejection(gate_answer(answer_text({}, {}, {}, "\"" + long_text + "\""), {}, no_vocabulary));
  const std::string message = "invalid type: string \"" + long_text + "\", expected f64";
  EXPECT_EQ(reason, "That does not match the schema: " + message.substr(0, 500) + ".");
}

TEST(GateAnswer, RejectsMoreThanFifteenPercentBadRefs) {
  const std::vector<trace::Action> rows = ten_clicks();
  // 20 citations: steps first, then friction, then tasks.
  auto answer = [](std::vector<std::string> step_bad) {
    std::vector<StepSpec> steps;
    steps.push_back({{"e1", "e2", "e3", "e4", "e5", "e6", "e7", "e8"}});
    steps.push_back({step_bad});
    std::vector<FrictionSpec> friction = {{{"e9", "x1"}}};
    std::vector<TaskSpec> tasks;
    std::vector<std::string> task_refs = {"e1", "e2", "e3", "e4", "e5", "e6"};
    task_refs.resize(10 - step_bad.size(), "e1");
    tasks.push_back({task_refs});
    return answer_text(steps, tasks, friction);
  };
  // e0 and "E5" never resolve; the repeated text is listed each time.
  const std::string four = answer({"e0", "e0", "E5"});
  EXPECT_EQ(rejection(gate_answer(four, rows, no_vocabulary)),
            "These refs do not exist in the trace: e0, e0, E5, x1. Cite only refs from the trace.");
  const GateVerdict three = gate_answer(answer({"e0", "e11"}), rows, no_vocabulary);
  ASSERT_TRUE(std::holds_alternative<ValidatedAnalysis>(three)) << rejection(three);
  const Check& check = std::get<ValidatedAnalysis>(three).check;
  // Bad refs are listed in citation order, steps before friction.
  EXPECT_EQ(check.bad_refs, (std::vector<std::string>{"e0", "e11", "x1"}));
  EXPECT_EQ(check.bad_ref_ratio, 0.15);
}

ValidatedAnalysis accepted(const std::string& text, std::span<const trace::Action> rows,
                           const vocab::Vocabulary& vocabulary = no_vocabulary) {
  GateVerdict verdict = gate_answer(text, rows, vocabulary);
  EXPECT_TRUE(std::holds_alternative<ValidatedAnalysis>(verdict)) << rejection(verdict);
  if (!std::holds_alternative<ValidatedAnalysis>(verdict)) return {};
  return std::get<ValidatedAnalysis>(std::move(verdict));
}

// Rows: e1 is a nav to /a?x=1, e2 and e3 are clicks on surface B carrying features save and add,
// and e4 is a click at path /a. e007 resolves to e7 and fails, while e004 resolves to e4 and keeps
// its spelling.
TEST(GateSteps, KeepsDropsAndCorrects) {
  std::vector<trace::Action> rows;
  rows.push_back(nav(1, 0, "/a?x=1"));
  rows.push_back(click(2, 1000, "Save", "save"));
  rows.back().surface = "B";
  rows.push_back(click(3, 2000, "Add", "add"));
  rows.back().surface = "B";
  rows.push_back(click(4, 3000, "Open"));
  rows.back().path = "/a";
  // A cell edit, a nav and a row added after it: one change effect.
  trace::Effect cell;
  cell.at = 3010;
  cell.kind = trace::CellEffect{{"Orders", "r1", std::nullopt}, "Qty", "1", "2", 0, std::nullopt};
  trace::Effect to;
  to.at = 3050;
  to.kind = trace::NavEffect{"/b"};
  trace::Effect added;
  added.at = 3080;
  added.kind = trace::RowEffect{trace::ChangeOp::add, {"Orders", "r2", std::nullopt}, {}, 0};
  trace::Effect aria;
  aria.at = 3020;
  aria.kind = trace::StateEffect{"aria-checked", "false", "true", 0};
  rows.back().effects = {cell, to, added, aria};

  vocab::Vocabulary v;
  v.features.push_back(feature("save", "Save"));
  v.features.push_back(feature("add", "Add"));

  const std::string text = answer_text(
      {
          {{"e999"}},                        // 1: dropped
          {{"e2"}, "ok", "\"add\""},         // 2: add is not on e2
          {{"e1"}, "ok", "\"save\""},        // 3: nav only, never confirmed
          {{"e3"}, "ok", "\"ghost\""},       // 4: unknown feature
          {{"e2", "e3"}, "ok", "\"save\""},  // 5: kept
          {{"e007"}},                        // 6: e7 is not a row
          {{"e1", "e2", "e3", "e004"}},      // 7: places A, B, B, A by time
          {{"e4"}},                          // 8: one change before the nav
      },
      {{{"e1", "e2", "e3", "e4"}}});
  const ValidatedAnalysis result = accepted(text, rows, v);
  // 2 bad refs of 16 citations: the answer is kept.
  EXPECT_EQ(result.check.corrected,
            (std::vector<std::string>{
                "step 1: no valid refs, dropped", "step 2: feature add not on cited actions",
                "step 3: feature save not on cited actions", "step 6: no valid refs, dropped"}));
  EXPECT_EQ(result.check.unknown_features, std::vector<std::string>{"ghost"});
  const std::vector<ValidatedStep>& steps = result.summary.steps;
  ASSERT_EQ(steps.size(), 6u);
  // steps[0] is answer step 2 with add cleared; steps[3] is step 5, whose save feature sits on e2.
  EXPECT_EQ(steps[0].feature, std::nullopt);
  EXPECT_EQ(steps[3].feature, std::optional<std::string>("save"));
  // The surface is the first place by time, with the query dropped from /a?x=1, and at_s is the
  // earliest cited time, e1 at 0 ms.
  EXPECT_EQ(steps[4].refs, (std::vector<std::string>{"e1", "e2", "e3", "e004"}));
  EXPECT_EQ(steps[4].surface, std::optional<std::string>("/a"));  // A, B, B, A: A met first
  EXPECT_EQ(steps[4].at_s, 0.0);
  // Only the cell edit counts: the aria state effect is not a change, and the row added at 3080
  // follows the nav at 3050.
  EXPECT_EQ(steps[5].changes, std::vector<std::string>{trace::effect_text(cell)});
  EXPECT_EQ(steps[5].at_s, 3.0);
  // Each click, e2 to e4, is cited by some kept step.
  EXPECT_EQ(result.check.uncited_gestures, std::vector<trace::TraceRef>{});
}

// A task spans from its earliest to its latest cited row. Citing e1 and e3 spans 0 to 41 s: the 40
// s gap is capped at 30 s and the next gap adds 1 s, giving 31 s over 3 actions. Citing e4 and e1
// spans 0 to 9.5 s: 0 to 1 s counts, the hidden stretch up to 9 s does not, and 9 to 9.5 s adds
// 0.5 s, giving 1.5 s with only the two clicks counted.
TEST(GateTasks, SpansPathsAndActiveTime) {
  struct Case {
    const char* name;
    std::vector<trace::Action> rows;
    std::vector<std::string> refs;
    double active_s;
    std::uint64_t actions;
    std::vector<std::string> path;
  };
  auto in_window = [](trace::Action row, std::uint64_t win) {
    row.win = win;
    return row;
  };
  // Navs count as no action but make up the path: a repeated /x is listed once and /y?q=1 loses
  // its query.
  const Case cases[] = {
      {"gaps capped at 30 s",
       {click(1, 0, "a"), click(2, 40000, "b"), click(3, 41000, "c")},
       {"e1", "e3"},
       31.0,
       3,
       {}},
      {"a hidden window's gap does not count",
       {click(1, 0, "a"), in_window(row(2, 1000, trace::HiddenDetail{}), 1),
        row(3, 9000, trace::VisibleDetail{}), click(4, 9500, "b")},
       {"e4", "e1"},
       1.5,
       2,
       {}},
      {"one row", {nav(1, 0, "/x"), click(2, 10, "a")}, {"e1"}, 0.0, 0, {"/x"}},
      {"nav places added once per change",
       {nav(1, 0, "/x"), click(2, 10, "a"), nav(3, 20, "/x"), nav(4, 30, "/y?q=1")},
       {"e1", "e4"},
       0.0,
       1,
       {"/x", "/y"}},
      {"rows out of time order give an empty span",
       {click(1, 2000, "a"), click(2, 1000, "b"), click(3, 0, "c")},
       {"e1"},
       0.0,
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ValidatedAnalysis result = accepted(answer_text({}, {{c.refs}}), c.rows);
    ASSERT_EQ(result.summary.tasks.size(), 1u);
    const ValidatedTask& task = result.summary.tasks[0];
    EXPECT_EQ(task.active_s, c.active_s);
    EXPECT_EQ(task.actions, c.actions);
    EXPECT_EQ(task.path, c.path);
    // Even when later rows come earlier in time, the end is never negative.
    EXPECT_GE(task.end_s, 0.0);
  }
}

// Rows: e1 Pay is flagged dead and rage, e2 Retry is flagged slow, e3 is a failed request with no
// flag, and e4 is a nav to /cart flagged thrash.
TEST(GateFriction, EvidenceAndExplanations) {
  std::vector<trace::Action> rows;
  rows.push_back(click(1, 0, "Pay"));
  rows.back().flags = {SignalKind::dead, SignalKind::rage};
  rows.push_back(click(2, 100, "Retry"));
  rows.back().flags = {SignalKind::slow};
  rows.push_back(row(3, 200, trace::NetErrorDetail{500, "/api/items"}));
  rows.push_back(nav(4, 300, "/cart"));
  rows.back().flags = {SignalKind::thrash};
  const std::string text = answer_text(
      {{{"e2"}}}, {{{"e1", "e2", "e3", "e4", "e1", "e2", "e3"}}},  // keeps the bad share at 2 of 14
      {
          {{"e1"}, "dead_click", "pay did nothing"},  // kept 0
          {{"e2"}, "error", "retry failed"},          // dropped: slow is no error
          {{"e3"}, "error", "request failed"},        // kept 1
          {{"e1", "e9"}, "rage_click", "hammered"},   // kept 2, bad ref removed
          {{"e9"}, "other", "ghost"},                 // dropped: no valid ref
      });
  const ValidatedAnalysis result = accepted(text, rows);
  // Dropped friction is listed as its kind, a colon and its what text.
  EXPECT_EQ(result.check.dropped_friction,
            (std::vector<std::string>{"error: retry failed", "other: ghost"}));
  ASSERT_EQ(result.summary.friction.size(), 3u);
  EXPECT_EQ(result.summary.friction[2].refs, std::vector<std::string>{"e1"});
  const std::vector<FlaggedAction>& signals = result.summary.signals;
  ASSERT_EQ(signals.size(), 3u);
  // There is one signal per flagged row, three in all since e3 has no flag; e1 is explained by
  // friction 0 and 2, the dead and the rage click.
  EXPECT_EQ(signals[0].explained_by, (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(signals[0].target, std::optional<std::string>("Pay"));
  // The nav's signal has no target and takes its path as its surface.
  EXPECT_EQ(signals[2].target, std::nullopt);
  EXPECT_EQ(signals[2].surface, std::optional<std::string>("/cart"));
  // e2's only friction was dropped and e4 has none, so both stay unexplained. e1 is cited by the
  // task and by friction but by no step, so it counts as an uncited gesture.
  EXPECT_EQ(result.check.unexplained_signals, (std::vector<trace::TraceRef>{{2}, {4}}));
  EXPECT_EQ(result.check.uncited_gestures, std::vector<trace::TraceRef>{{1}});
}

// unverified_durations returns each duration in the text that matches none of the shown
// milliseconds. Worked: 2.3 s matches 2280, 40 ms matches 85 but 30 ms does not, 3 s misses 3200,
// and 1.5min matches 94000 but not 95000. A unit must follow its number after at most one
// white-space character, such as a no-break space, tab or newline. secs, hrs, MS and a double
// space never match, while sec and second do.
TEST(Durations, MatchLikeTheDurationPattern) {
  struct Case {
    std::string text;
    std::vector<double> shown;
    std::vector<std::string> unverified;
  };
  const Case cases[] = {
      {"answered in 2.3 s", {2280}, {}},
      {"took 40 ms", {85}, {}},
      {"took 30 ms", {85}, {"30 ms"}},
      {"after 3 s", {3200}, {"3 s"}},
      {"1.5min", {94000}, {}},
      {"1.5min", {95000}, {"1.5min"}},
      {"5 secs, 2 hrs, 200 MS, 3  ms", {}, {}},
      {"10ms. and 7 seconds", {}, {"10ms", "7 seconds"}},
      {"in 4\u00a0s", {}, {"4\u00a0s"}},
      {"in 4\ts and 5\ns", {}, {"4\ts", "5\ns"}},
      {".5 s", {5000}, {}},
      {"1,200 ms", {200}, {}},
      {"v2ms", {}, {"2ms"}},
      {"1.2.3ms", {}, {"2.3ms"}},
      {"12 minutes", {720000}, {}},
      {"3 sec", {}, {"3 sec"}},
      {"9 second", {}, {"9 second"}},
  };
  // Number edges: .5 s is read as 5 s, 1,200 ms as 200 ms, v2ms as 2ms and 1.2.3ms as 2.3ms, while
  // 12 minutes is 720000 ms.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(unverified_durations(c.text, c.shown), c.unverified);
  }
  // A long run of digits without a unit is passed over in one step.
  EXPECT_TRUE(unverified_durations(std::string(200000, '7') + "x", {}).empty());
}

// Only a plain e followed by digits that fit in 32 bits resolves: e+3, a leading space, e3.0 and
// e4294967296 (2^32) do not. Duplicates stay, so e9, e3, e9 gives three rows, sorted by time with
// ties in citation order.
TEST(RefResolution, SortsCitedRowsStablyByTime) {
  std::vector<trace::Action> rows = {click(3, 300, "c"), click(9, 900, "i")};
  const RefIndex index = build_ref_index(rows);
  const std::vector<std::string> refs = {"e9", "e3", "e9", "e+3", " e3", "e3.0", "e4294967296"};
  const std::vector<const trace::Action*> cited = resolve_refs(index, refs);
  ASSERT_EQ(cited.size(), 3u);
  EXPECT_EQ(cited[0]->ref.number, 3u);
  EXPECT_EQ(cited[1]->ref.number, 9u);
  // ms_to_seconds rounds to tenths with a half going up: 1249.9 ms is 1.2 s and 1250 ms is 1.3 s.
  EXPECT_EQ(ms_to_seconds(1249.9), 1.2);
  EXPECT_EQ(ms_to_seconds(1250), 1.3);
}

}  // namespace
}  // namespace corvane::analysis
