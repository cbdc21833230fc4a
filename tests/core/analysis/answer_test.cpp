/*
 * Tests parse_model_summary, which reads an already parsed JSON value into a ModelSummary or
 * reports a ModelSummaryError, either ConfidenceOutOfRange or Unreadable with a message. Each case
 * splices one change into base_answer with replaced. outcome_of then collapses the result to ""
 * for success, "confidence" for the range error, or the Unreadable message. The cases pin the
 * exact messages for missing fields, wrong types and bad lengths. They also cover the alternate
 * forms that are accepted: integer confidence, a variant as a single-key object holding null,
 * structs written as positional arrays, and repeated keys.
 */
#include "core/analysis/answer.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::analysis {
namespace {

// A complete answer with `patch` replacing the text "@" (a whole member or
// value spliced in).
const std::string base_answer =
    R"({"reasoning":"r","who":"w","intent":{"text":"t","confidence":0.5},)"
    R"("steps":[{"refs":["e1"],"action":"a","response":"b","feature":null,"outcome":"progressed"}],)"
    R"("tasks":[{"goal":"g","refs":["e1"],"outcome":"done","obstacle":null}],)"
    R"("friction":[{"refs":["e1"],"kind":"other","what":"x","why":null,"severity":"cosmetic"}],)"
    R"("outcome":{"success":"yes","text":"ok"},"summary":"s"})";

// Only the first occurrence is replaced; when from is absent a failure is recorded and text comes
// back unchanged, so a typo cannot quietly test base_answer instead.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// "" when the answer reads; the Unreadable message; or "confidence".
std::string outcome_of(const std::string& text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  if (!value.ok()) return "not json";
  auto read = parse_model_summary(std::move(value).value());
  // Success is checked first, and any error other than the range error is read as Unreadable.
  if (std::holds_alternative<ModelSummary>(read)) return "";
  const auto& error = std::get<ModelSummaryError>(read);
  if (std::holds_alternative<ConfidenceOutOfRange>(error)) return "confidence";
  return std::get<Unreadable>(error).message;
}

TEST(ParseModelSummary, ShapeMessages) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // Listed in the message for an unknown task outcome; matching is case-sensitive, so Done is
  // refused.
  const std::string task_outcomes = "one of `done`, `workaround`, `gave_up`, `unclear`";
  // Worked readings: confidence 1 and 0 pass as the bounds, while 1.0001 and -0.01 give
  // "confidence". Confidence 2 together with a missing goal reports the missing field, so shape is
  // checked before range. A task written as an array takes goal, refs, outcome and obstacle by
  // position: 3 elements names the 4 expected, and 5 is refused as too long. The whole answer as
  // an array takes its eight fields in the object's order.
  const Case cases[] = {
      {"complete answer", base_answer, ""},
      {"extra top-level key skipped",
       replaced(base_answer, "{\"reasoning\"", "{\"x\":[1],\"reasoning\""), ""},
      {"confidence at the top level",
       replaced(base_answer, "\"intent\":{\"text\":\"t\",\"confidence\":0.5},",
                "\"confidence\":0.5,"),
       "missing field `intent`"},
      {"task without obstacle", replaced(base_answer, ",\"obstacle\":null", ""),
       "missing field `obstacle`"},
      {"step without feature", replaced(base_answer, "\"feature\":null,", ""),
       "missing field `feature`"},
      {"friction without why", replaced(base_answer, "\"why\":null,", ""), "missing field `why`"},
      {"confidence as integer 1", replaced(base_answer, "0.5", "1"), ""},
      {"confidence 0", replaced(base_answer, "0.5", "0"), ""},
      {"confidence 1.0001", replaced(base_answer, "0.5", "1.0001"), "confidence"},
      {"confidence -0.01", replaced(base_answer, "0.5", "-0.01"), "confidence"},
      {"confidence as string", replaced(base_answer, "0.5", "\"high\""),
       "invalid type: string \"high\", expected f64"},
      {"shape error wins over confidence",
       replaced(replaced(base_answer, "0.5", "2"), "\"goal\":\"g\",", ""), "missing field `goal`"},
      {"capitalised outcome", replaced(base_answer, "\"done\"", "\"Done\""),
       "unknown variant `Done`, expected " + task_outcomes},
      {"outcome as single-key object", replaced(base_answer, "\"done\"", "{\"done\":null}"), ""},
      {"single-key object with a value", replaced(base_answer, "\"done\"", "{\"done\":1}"),
       "invalid type: integer `1`, expected unit"},
      {"empty object as outcome", replaced(base_answer, "\"done\"", "{}"),
       "invalid value: map, expected map with a single key"},
      {"outcome as number", replaced(base_answer, "\"done\"", "1.5"),
       "invalid type: floating point `1.5`, expected string or map"},
      {"task as array",
       replaced(base_answer, R"({"goal":"g","refs":["e1"],"outcome":"done","obstacle":null})",
                R"(["g",["e1"],"done",null])"),
       ""},
      {"task array too short",
       replaced(base_answer, R"({"goal":"g","refs":["e1"],"outcome":"done","obstacle":null})",
                R"(["g",["e1"],"done"])"),
       "invalid length 3, expected struct Task with 4 elements"},
      {"task array too long",
       replaced(base_answer, R"({"goal":"g","refs":["e1"],"outcome":"done","obstacle":null})",
                R"(["g",["e1"],"done",null,1])"),
       "invalid length 5, expected fewer elements in array"},
      {"refs as a string",
       replaced(base_answer, "\"refs\":[\"e1\"],\"action\"", "\"refs\":\"e1\",\"action\""),
       "invalid type: string \"e1\", expected a sequence"},
      {"refs holding a number",
       replaced(base_answer, "\"refs\":[\"e1\"],\"action\"", "\"refs\":[3],\"action\""),
       "invalid type: integer `3`, expected a string"},
      {"tasks null",
       replaced(base_answer, R"([{"goal":"g","refs":["e1"],"outcome":"done","obstacle":null}])",
                "null"),
       "invalid type: null, expected a sequence"},
      {"tasks empty",
       replaced(base_answer, R"([{"goal":"g","refs":["e1"],"outcome":"done","obstacle":null}])",
                "[]"),
       ""},
      {"whole answer a string", "\"Sure! Here is the analysis\"",
       "invalid type: string \"Sure! Here is the analysis\", expected struct ModelSummary"},
      {"whole answer an array",
       R"(["r","w",{"text":"t","confidence":1},[],[],[],{"success":"no","text":"t"},"s"])", ""},
      {"text with a tab", replaced(base_answer, "\"who\":\"w\"", "\"who\":7"),
       "invalid type: integer `7`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome_of(c.text), c.want);
  }
}

// A repeated key keeps its last value and leaves the rest of the answer read normally.
TEST(ParseModelSummary, KeyWrittenTwiceTakesItsLastValue) {
  const std::string text =
      replaced(base_answer, "\"who\":\"w\"", "\"who\":\"first\",\"who\":\"w2\"");
  auto read = parse_model_summary(json::parse(text).value());
  ASSERT_TRUE(std::holds_alternative<ModelSummary>(read));
  const ModelSummary& summary = std::get<ModelSummary>(read);
  EXPECT_EQ(summary.who, "w2");
  ASSERT_EQ(summary.tasks.size(), 1u);
  EXPECT_EQ(summary.tasks[0].outcome, TaskOutcome::done);
  EXPECT_EQ(summary.steps[0].refs, std::vector<std::string>{"e1"});
}

}  // namespace
}  // namespace corvane::analysis
