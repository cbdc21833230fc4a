/*
 * Tests the JSON form of a single trace effect in both directions, using exact expected text. The
 * first table writes each effect through serialize_effect, compares the output to the expected
 * text, then reads that text back through deserialize_effect and requires the original effect. The
 * second table feeds malformed or unusual documents to the reader and compares the exact error
 * message, with an empty message meaning the read succeeds. The third table reads lenient inputs
 * and checks that writing them again gives the plain form. The write helper is shared by the first
 * and third tests.
 */
#include <gtest/gtest.h>

#include "core/trace/trace.h"
#include "read_support.h"

namespace corvane::trace {
namespace {

using golden::failure;
using golden::read_text;

// Serializes one effect into a fresh string. If finish does not report ok, the test gets a
// non-fatal failure, but the text is still returned so the caller's comparison also shows what was
// produced.
std::string write(const Effect& effect) {
  std::string out;
  json::Writer writer(out);
  serialize_effect(effect, writer);
  EXPECT_TRUE(writer.finish().ok());
  return out;
}

// Fills Effect in member order: at, end, visible, kind. visible defaults to true and end to empty,
// which matches cases whose expected text has "visible":true and no "end" member.
Effect make(double at, EffectKind kind, bool visible = true, std::optional<double> end = {}) {
  return Effect{at, end, visible, std::move(kind)};
}

// The written member order is always at, optional end, visible, kind, then the kind's own members.
// Whole-number doubles keep a fraction, so 1500 becomes 1500.0. Empty optionals are omitted,
// except StateEffect's before and after, which are written as null.
TEST(TraceEffectWriter, MembersAndOmissions) {
  struct Case {
    std::string name;
    Effect effect;
    std::string want;
  };
  const Case cases[] = {
      {"nav without end", make(1500, NavEffect{"/a"}),
       R"({"at":1500.0,"visible":true,"kind":"nav","to":"/a"})"},
      {"end between at and visible", make(1, NavEffect{"/a"}, true, 2.5),
       R"({"at":1.0,"end":2.5,"visible":true,"kind":"nav","to":"/a"})"},
      {"state newly set", make(0, StateEffect{"open", std::nullopt, std::string(""), 4}),
       R"({"at":0.0,"visible":true,"kind":"state","attr":"open","before":null,"after":"","node":4})"},
      {"state removed", make(0, StateEffect{"open", std::string("x"), std::nullopt, 4}),
       R"({"at":0.0,"visible":true,"kind":"state","attr":"open","before":"x","after":null,"node":4})"},
      {"text add", make(0, TextEffect{TextOp::add, "Hi", std::nullopt, -3}),
       R"({"at":0.0,"visible":true,"kind":"text","op":"add","text":"Hi","node":-3})"},
      {"text change", make(0, TextEffect{TextOp::change, "B", std::string("A"), 3}),
       R"({"at":0.0,"visible":true,"kind":"text","op":"change","text":"B","before":"A","node":3})"},
      {"cell without was",
       make(0, CellEffect{RowKey{"T", "L", std::nullopt}, "C", "a", "b", 1, {}}),
       R"({"at":0.0,"visible":true,"kind":"cell","row":{"table":"T","label":"L"},"col":"C",)"
       R"("before":"a","after":"b","node":1})"},
      {"request bare", make(7, RequestEffect{"/x?y=1", std::nullopt, std::nullopt}, false),
       R"({"at":7.0,"visible":false,"kind":"request","path":"/x?y=1"})"},
      {"overlay closed", make(0, OverlayEffect{OverlayOp::close, "menu", "", 2, std::nullopt}),
       R"({"at":0.0,"visible":true,"kind":"overlay","op":"close","role":"menu","title":"","node":2})"},
      {"widget removed", make(0, WidgetEffect{ChangeOp::remove, 2}),
       R"({"at":0.0,"visible":true,"kind":"widget","op":"remove","node":2})"},
      {"strings escaped minimally", make(0, SelectionEffect{"a\"\\/\b\x01\xc3\xa9"}),
       "{\"at\":0.0,\"visible\":true,\"kind\":\"selection\",\"text\":\"a\\\"\\\\/"
       "\\b\\u0001\xc3\xa9\"}"},
  };
  // Reading back the writer's expected text proves that every canonical form is also accepted by
  // the reader.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(write(c.effect), c.want);
    Result<Effect> read = read_text(c.want, deserialize_effect);
    // ASSERT ends the test at the first unreadable case, so read.value() is only reached after a
    // successful read.
    ASSERT_TRUE(read.ok()) << read.error().chain_text();
    EXPECT_EQ(read.value(), c.effect);
  }
}

// Messages are compared word for word. The cases pin down several reader rules. When at and
// visible are both missing, at is reported first. A bad at after a bogus kind reports at's type
// rather than the unknown variant. Members that belong to other kinds are ignored. An op may be a
// bare string, or a one-key map whose value is null or {}. A row key may be a two-element array.
TEST(TraceEffectReader, Messages) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // "" when the effect reads
  };
  // The kind names are listed in the order numeric kinds map to. In these tests 0 reads as nav, 2
  // reads as row, and 12 is out of range.
  const std::string twelve =
      "one of `nav`, `cell`, `row`, `rerender`, `overlay`, `text`, `state`, `widget`, "
      "`request`, `selection`, `console`, `visibility`";
  const Case cases[] = {
      {"not an object", "[]", "invalid type: sequence, expected struct Effect"},
      {"no at", R"({"visible":true,"kind":"nav","to":"/"})", "missing field `at`"},
      {"neither at nor visible", R"({"kind":"nav","to":"/"})", "missing field `at`"},
      {"no visible", R"({"at":1,"kind":"nav","to":"/"})", "missing field `visible`"},
      {"no kind", R"({"at":1,"visible":true,"to":"/"})", "missing field `kind`"},
      {"at null", R"({"at":null,"visible":true,"kind":"nav","to":"/"})",
       "invalid type: null, expected f64"},
      {"at twice", R"({"at":1,"at":1,"visible":true,"kind":"nav","to":"/"})",
       "duplicate field `at`"},
      {"visible a number", R"({"at":1,"visible":1,"kind":"nav","to":"/"})",
       "invalid type: integer `1`, expected a boolean"},
      {"at read before the kind", R"({"kind":"bogus","at":"x","visible":true})",
       "invalid type: string \"x\", expected f64"},
      {"kind by index", R"({"at":1,"visible":true,"kind":0,"to":"/"})", ""},
      {"kind index 12", R"({"at":1,"visible":true,"kind":12})",
       "invalid value: integer `12`, expected variant index 0 <= i < 12"},
      {"kind in capitals", R"({"at":1,"visible":true,"kind":"Nav","to":"/"})",
       "unknown variant `Nav`, expected " + twelve},
      {"kind a float", R"({"at":1,"visible":true,"kind":1.0})",
       "invalid type: floating point `1.0`, expected variant identifier"},
      {"kind twice", R"({"at":1,"visible":true,"kind":"nav","to":"/","kind":"nav"})",
       "duplicate field `kind`"},
      {"field of another kind ignored",
       R"({"at":1,"visible":true,"kind":"nav","to":"/","node":"x"})", ""},
      {"field twice", R"({"at":1,"visible":true,"kind":"nav","to":"/","to":"/b"})",
       "duplicate field `to`"},
      {"first missing field named",
       R"({"at":1,"visible":true,"kind":"cell","row":["T","L"],"before":"a","after":"b"})",
       "missing field `col`"},
      {"node a float", R"({"at":1,"visible":true,"kind":"widget","op":"add","node":5.0})",
       "invalid type: floating point `5.0`, expected i64"},
      {"node beyond i64",
       R"({"at":1,"visible":true,"kind":"widget","op":"add","node":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"op one-key null", R"({"at":1,"visible":true,"kind":"widget","op":{"add":null},"node":5})",
       ""},
      {"op one-key empty object",
       R"({"at":1,"visible":true,"kind":"widget","op":{"remove":{}},"node":5})", ""},
      {"op empty object", R"({"at":1,"visible":true,"kind":"widget","op":{},"node":5})",
       "invalid value: map, expected map with a single key"},
      {"op two keys",
       R"({"at":1,"visible":true,"kind":"widget","op":{"add":null,"remove":null},"node":5})",
       "invalid value: map, expected map with a single key"},
      {"op unit value", R"({"at":1,"visible":true,"kind":"widget","op":{"add":1},"node":5})",
       "invalid type: integer `1`, expected unit"},
      {"op a number", R"({"at":1,"visible":true,"kind":"widget","op":1,"node":5})",
       "invalid type: integer `1`, expected string or map"},
      {"change op unknown", R"({"at":1,"visible":true,"kind":"widget","op":"Add","node":5})",
       "unknown variant `Add`, expected `add` or `remove`"},
      {"change op unknown key",
       R"({"at":1,"visible":true,"kind":"widget","op":{"x":null},"node":5})",
       "unknown variant `x`, expected `add` or `remove`"},
      {"overlay op unknown",
       R"({"at":1,"visible":true,"kind":"overlay","op":"x","role":"r","title":"t","node":1})",
       "unknown variant `x`, expected `open` or `close`"},
      {"text op unknown", R"({"at":1,"visible":true,"kind":"text","op":"x","text":"t","node":1})",
       "unknown variant `x`, expected one of `add`, `remove`, `change`"},
      {"row key of two",
       R"({"at":1,"visible":true,"kind":"rerender","row":["T","L"],"node":1,"was":2})", ""},
      {"row key of one",
       R"({"at":1,"visible":true,"kind":"rerender","row":["T"],"node":1,"was":2})",
       "invalid length 1, expected struct RowKey with 3 elements"},
      {"row key of four",
       R"({"at":1,"visible":true,"kind":"rerender","row":["T","L","K","X"],"node":1,"was":2})",
       "invalid length 4, expected 3 elements in sequence"},
      {"row key a number", R"({"at":1,"visible":true,"kind":"rerender","row":5,"node":1,"was":2})",
       "invalid type: integer `5`, expected struct RowKey"},
      {"row key without table",
       R"({"at":1,"visible":true,"kind":"rerender","row":{"label":"L"},"node":1,"was":2})",
       "missing field `table`"},
      {"row key twice",
       R"({"at":1,"visible":true,"kind":"rerender","row":{"table":"T","label":"L","label":"M"},"node":1,"was":2})",
       "duplicate field `label`"},
      {"cells not an object",
       R"({"at":1,"visible":true,"kind":"row","op":"add","row":["T","L"],"cells":[],"node":1})",
       "invalid type: sequence, expected a map"},
      {"cells value not a string",
       R"({"at":1,"visible":true,"kind":"row","op":"add","row":["T","L"],"cells":{"a":1},"node":1})",
       "invalid type: integer `1`, expected a string"},
      {"status too large", R"({"at":1,"visible":false,"kind":"request","path":"/","status":70000})",
       "invalid value: integer `70000`, expected u16"},
      {"status null", R"({"at":1,"visible":false,"kind":"request","path":"/","status":null})", ""},
      {"hidden a string", R"({"at":1,"visible":true,"kind":"visibility","hidden":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {"lived_ms a string",
       R"({"at":1,"visible":true,"kind":"overlay","op":"open","role":"r","title":"t","node":1,"lived_ms":"1"})",
       "invalid type: string \"1\", expected f64"},
  };
  // Only the message is compared. Cases that succeed do not check the effect that was read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Effect> read = read_text(c.text, deserialize_effect);
    EXPECT_EQ(failure(read), c.want);
  }
}

// Each lenient input must read successfully and be written back in plain form. The first case
// combines several leniencies: numeric kind 2 read as row, and members in any order. It also has
// "end":null treated as absent, and an unknown "extra" member ignored. A duplicate cells key keeps
// its last value ("a":"3") while a stays ahead of b. Finally, a one-key op map is written as a
// string and a row array is written as an object.
TEST(TraceEffectReader, LenientFormsWriteBackPlain) {
  struct Case {
    std::string text;
    std::string written;
  };
  const Case cases[] = {
      {R"({"kind":2,"node":1,"cells":{"a":"1","b":"2","a":"3"},"row":["T","L"],"op":{"remove":{}},)"
       R"("end":null,"visible":true,"at":1500,"extra":[1]})",
       R"({"at":1500.0,"visible":true,"kind":"row","op":"remove","row":{"table":"T","label":"L"},)"
       R"("cells":{"a":"3","b":"2"},"node":1})"},
      {R"({"at":1,"visible":true,"kind":"state","attr":"open","node":2})",
       R"({"at":1.0,"visible":true,"kind":"state","attr":"open","before":null,"after":null,"node":2})"},
      {R"({"at":1,"visible":true,"kind":"text","op":"add","text":"t","before":null,"node":2})",
       R"({"at":1.0,"visible":true,"kind":"text","op":"add","text":"t","node":2})"},
      {R"({"at":1,"visible":true,"kind":"cell","row":{"table":"T","label":"L","key":null},)"
       R"("col":"c","before":"","after":"x","node":2,"was":null})",
       R"({"at":1.0,"visible":true,"kind":"cell","row":{"table":"T","label":"L"},"col":"c",)"
       R"("before":"","after":"x","node":2})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Effect> read = read_text(c.text, deserialize_effect);
    ASSERT_TRUE(read.ok()) << read.error().chain_text();
    // The value that was read is not compared to a built Effect. Only its written text is checked.
    EXPECT_EQ(write(read.value()), c.written);
  }
}

}  // namespace
}  // namespace corvane::trace
