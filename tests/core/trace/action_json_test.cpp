/*
 * Checks how trace action rows are read from and written to JSON. A table of bad or unusual inputs
 * is run through read_text with deserialize_action, and each must fail with one exact message or
 * read cleanly. Lenient inputs are read and written back by serialize_action to show the canonical
 * form. "e<number>" refs are parsed by parse_trace_ref and printed by trace_ref_text. Finally,
 * serialize_flags output is fed to read_signal_kinds to show the two agree. The helpers build
 * objects from member fragments, so each case states only what it varies.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/trace/trace.h"
#include "read_support.h"

namespace corvane::trace {
namespace {

using golden::failure;
using golden::read_text;

// The members every row kind needs besides its kind: ref, time, window, and empty effects and
// flags. Cases append a kind and its fields to these.
constexpr std::string_view own = R"("ref":"e1","t_ms":1520,"win":1,"effects":[],"flags":[])";
// A complete, valid click body. A case appends one optional member (point, reaction or element) so
// that member alone decides the outcome.
constexpr std::string_view click = R"("kind":"click","node":42,"target":"Save","class":"inert")";

// Wraps a comma-separated member list in braces. For example, action(own, "\"kind\":\"nav\"")
// gives one object holding own's five members followed by kind.
std::string action(std::string_view members) { return "{" + std::string(members) + "}"; }
std::string action(std::string_view a, std::string_view b) {
  return "{" + std::string(a) + "," + std::string(b) + "}";
}

// Serializes one action into a fresh string. A finish that is not ok fails the test through
// EXPECT, but the text written so far is still returned.
std::string write(const Action& a) {
  std::string out;
  json::Writer writer(out);
  serialize_action(a, writer);
  EXPECT_TRUE(writer.finish().ok());
  return out;
}

// Each case's text must produce exactly the message in want. failure(read) is compared to it, so a
// reading that succeeds must pair with an empty want.
TEST(TraceActionReader, Messages) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;  // "" when the action reads
  };
  // The tail of every unknown-kind message, in index order. There are ten names, which is why
  // "kind":10 is rejected with the bound i < 10.
  const std::string ten_kinds =
      "one of `click`, `dblclick`, `contextmenu`, `input`, `nav`, `hidden`, `visible`, "
      "`console_error`, `net_error`, `idle`";
  // Some outcomes depend on order or index. A missing ref is reported even though only own keys
  // appear. A nav ignores a node member even of the wrong type. A bad class value is reported
  // before the missing target. "kind":3 reads as input, the fourth name in ten_kinds counting from
  // click at 0.
  const Case cases[] = {
      {"not an object", "[1]", "invalid type: sequence, expected struct Action"},
      {"own keys before the kind", R"({"t_ms":1,"win":1,"effects":[],"flags":[]})",
       "missing field `ref`"},
      {"no flags", action(R"("ref":"e1","t_ms":1,"win":1,"effects":[],"kind":"nav")"),
       "missing field `flags`"},
      {"path twice", action(own, R"("kind":"nav","path":"/a","path":null)"),
       "duplicate field `path`"},
      {"bad ref", action(R"("ref":"e0","t_ms":1,"win":1,"effects":[],"flags":[],"kind":"nav")"),
       "not a trace ref: e0"},
      {"ref not a string",
       action(R"("ref":1,"t_ms":1,"win":1,"effects":[],"flags":[],"kind":"nav")"),
       "invalid type: integer `1`, expected a string"},
      {"negative win",
       action(R"("ref":"e1","t_ms":1,"win":-1,"effects":[],"flags":[],"kind":"nav")"),
       "invalid value: integer `-1`, expected usize"},
      {"fractional win",
       action(R"("ref":"e1","t_ms":1,"win":1.5,"effects":[],"flags":[],"kind":"nav")"),
       "invalid type: floating point `1.5`, expected usize"},
      {"t_ms a string",
       action(R"("ref":"e1","t_ms":"1","win":1,"effects":[],"flags":[],"kind":"nav")"),
       "invalid type: string \"1\", expected f64"},
      {"effects not an array",
       action(R"("ref":"e1","t_ms":1,"win":1,"effects":{},"flags":[],"kind":"nav")"),
       "invalid type: map, expected a sequence"},
      {"flags not an array",
       action(R"("ref":"e1","t_ms":1,"win":1,"effects":[],"flags":"rage","kind":"nav")"),
       "invalid type: string \"rage\", expected a sequence"},
      {"flag in capitals",
       action(R"("ref":"e1","t_ms":1,"win":1,"effects":[],"flags":["Slow"],"kind":"nav")"),
       "unknown variant `Slow`, expected one of `dead`, `unresponsive`, `rage`, `slow`, "
       "`error_after`, `error_shown`, `thrash`"},
      {"kind missing", action(own), "missing field `kind`"},
      {"kind twice", action(own, R"("kind":"nav","kind":"nav")"), "duplicate field `kind`"},
      {"kind index 10", action(own, R"("kind":10)"),
       "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {"kind in capitals", action(own, R"("kind":"Click")"),
       "unknown variant `Click`, expected " + ten_kinds},
      {"kind negative", action(own, R"("kind":-1)"),
       "invalid type: integer `-1`, expected variant identifier"},
      {"kind boolean", action(own, R"("kind":true)"),
       "invalid type: boolean `true`, expected variant identifier"},
      {"kind as a one-key object", action(own, R"("kind":{"nav":null})"),
       "invalid type: map, expected variant identifier"},
      {"nav with a node", action(own, R"("kind":"nav","node":"x")"), ""},
      {"click without class", action(own, R"("kind":"click","node":1,"target":"t")"),
       "missing field `class`"},
      {"class before target", action(own, R"("kind":"click","node":"x","class":"Inert")"),
       "unknown variant `Inert`, expected one of `interactive`, `focus`, `inert`, `unresolved`"},
      {"class a number", action(own, R"("kind":"click","node":1,"target":"t","class":1)"),
       "invalid type: integer `1`, expected string or map"},
      {"class empty object", action(own, R"("kind":"click","node":1,"target":"t","class":{})"),
       "invalid value: map, expected map with a single key"},
      {"class two keys",
       action(own, R"("kind":"click","node":1,"target":"t","class":{"inert":null,"focus":null})"),
       "invalid value: map, expected map with a single key"},
      {"class one-key object",
       action(own, R"("kind":"click","node":1,"target":"t","class":{"inert":{}})"), ""},
      {"class twice",
       action(own, R"("kind":"click","node":1,"target":"t","class":"inert","class":"inert")"),
       "duplicate field `class`"},
      {"click without node", action(own, R"("kind":"click","target":"t","class":"inert")"),
       "missing field `node`"},
      {"click without target", action(own, R"("kind":"click","node":1,"class":"inert")"),
       "missing field `target`"},
      {"node a float", action(own, R"("kind":"click","node":5.0,"target":"t","class":"inert")"),
       "invalid type: floating point `5.0`, expected i64"},
      {"node twice",
       action(own, R"("kind":"click","node":5,"node":5,"target":"t","class":"inert")"),
       "duplicate field `node`"},
      {"short point", action(own, std::string(click) + R"(,"point":[1])"),
       "invalid length 1, expected struct Point with 2 elements"},
      {"long point", action(own, std::string(click) + R"(,"point":[1,2,3])"),
       "invalid length 3, expected 2 elements in sequence"},
      {"point a string", action(own, std::string(click) + R"(,"point":"x")"),
       "invalid type: string \"x\", expected struct Point"},
      {"point missing y", action(own, std::string(click) + R"(,"point":{"x":1})"),
       "missing field `y`"},
      {"short reaction", action(own, std::string(click) + R"(,"reaction":[1])"),
       "invalid length 1, expected struct Reaction with 2 elements"},
      {"reaction a boolean", action(own, std::string(click) + R"(,"reaction":true)"),
       "invalid type: boolean `true`, expected struct Reaction"},
      {"element a number", action(own, std::string(click) + R"(,"element":5)"),
       "invalid type: integer `5`, expected struct ActionTarget"},
      {"element depth first", action(own, std::string(click) + R"(,"element":{"text":"x"})"),
       "missing field `depth`"},
      {"element without tag",
       action(own, std::string(click) + R"(,"element":{"text":"x","depth":0})"),
       "missing field `tag`"},
      {"element negative depth",
       action(own, std::string(click) + R"(,"element":{"tag":"a","text":"x","depth":-1})"),
       "invalid value: integer `-1`, expected usize"},
      {"element data not strings",
       action(own,
              std::string(click) + R"(,"element":{"tag":"a","text":"","data":{"a":1},"depth":0})"),
       "invalid type: integer `1`, expected a string"},
      {"element tag twice",
       action(own, std::string(click) + R"(,"element":{"tag":"a","tag":"b","text":"","depth":0})"),
       "duplicate field `tag`"},
      {"status too large", action(own, R"("kind":"net_error","status":65536,"request":"/r")"),
       "invalid value: integer `65536`, expected u16"},
      {"net_error without request", action(own, R"("kind":"net_error","status":500)"),
       "missing field `request`"},
      {"console_error without message", action(own, R"("kind":"console_error")"),
       "missing field `message`"},
      {"idle_ms a string", action(own, R"("kind":"idle","idle_ms":"x")"),
       "invalid type: string \"x\", expected f64"},
      {"input without typed", action(own, R"("kind":3,"node":1,"target":"t")"),
       "missing field `typed`"},
      {"input by index", action(own, R"("kind":3,"node":1,"target":"t","typed":"cleared")"), ""},
  };
  // SCOPED_TRACE adds the case name to any failure inside this iteration, so a failing row of the
  // table can be identified.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Action> read = read_text(c.text, deserialize_action);
    EXPECT_EQ(failure(read), c.want);
  }
}

// Every text here reads without error, and writing it back gives a fixed canonical form. The ref
// loses its leading zeros, integer times gain ".0", null and unused members are dropped, and
// members follow one order regardless of input order.
TEST(TraceActionReader, LenientFormsWriteBackPlain) {
  struct Case {
    std::string text;
    std::string written;
  };
  // In the second case, a repeated data key keeps its last value ("a":"3"). The unknown element
  // key x and feature:null vanish. Point and reaction arrays become named objects, and class
  // {"focus":null} becomes "focus". Repeated flags are kept as they are.
  const Case cases[] = {
      // Integers for floats, leading zeros in refs, nulls for absent values,
      // a dropped key on a row kind that does not use it.
      {R"({"ref":"e007","t_ms":1520,"win":1,"path":null,"surface":null,"kind":"nav","node":3,)"
       R"("effects":[],"flags":["rage","rage"]})",
       R"({"ref":"e7","t_ms":1520.0,"win":1,"kind":"nav","effects":[],"flags":["rage","rage"]})"},
      {R"({"flags":[{"slow":null}],"effects":[],"win":2,"t_ms":-0.5,"ref":"e1","kind":0,)"
       R"("node":-7,"target":"t","class":{"focus":null},"point":[1,2],"reaction":[-35,10],)"
       R"("element":{"depth":2,"tag":"input","text":"","aria":null,"data":{"a":"1","b":"2","a":"3"},)"
       R"("x":1},"feature":null})",
       R"({"ref":"e1","t_ms":-0.5,"win":2,"kind":"click","node":-7,"target":"t","element":)"
       R"({"tag":"input","text":"","data":{"a":"3","b":"2"},"depth":2},"reaction":{"react_ms":)"
       R"(-35.0,"settle_ms":10.0},"point":{"x":1.0,"y":2.0},"class":"focus","effects":[],)"
       R"("flags":["slow"]})"},
      // An element without data is written with an empty map.
      {R"({"ref":"e2","t_ms":1,"win":1,"kind":"input","node":1,"target":"t","typed":"\"ab\"",)"
       R"("element":{"tag":"input","text":"","depth":0},"effects":[],"flags":[]})",
       R"({"ref":"e2","t_ms":1.0,"win":1,"kind":"input","node":1,"target":"t","element":)"
       R"({"tag":"input","text":"","data":{},"depth":0},"typed":"\"ab\"","effects":[],"flags":[]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Action> read = read_text(c.text, deserialize_action);
    // ASSERT rather than EXPECT, because value() is used on the next line. The error chain is
    // printed so a failed read shows its cause.
    ASSERT_TRUE(read.ok()) << read.error().chain_text();
    EXPECT_EQ(write(read.value()), c.written);
  }
}

// A ref is a lowercase e followed only by decimal digits. Any number of leading zeros is allowed,
// and the value must lie in 1..4294967295 (the uint32 maximum). e4294967296 is one past that and
// fails. A sign, spaces or trailing characters are all rejected.
TEST(TraceRefText, ParsesOnlyPlainDecimalRefsFromOne) {
  struct Case {
    std::string_view text;
    std::optional<std::uint32_t> want;
  };
  const Case cases[] = {
      {"e1", 1u},
      {"e007", 7u},
      {"e4294967295", 4294967295u},
      {"e0", {}},
      {"e", {}},
      {"E1", {}},
      {"e+1", {}},
      {"e-1", {}},
      {" e1", {}},
      {"e1 ", {}},
      {"e4294967296", {}},
      {"", {}},
      {"e00000000000000000000000000001", 1u},
      {"e1x", {}},
      {"x1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<TraceRef> ref = parse_trace_ref(c.text);
    if (c.want) {
      ASSERT_TRUE(ref.ok());
      EXPECT_EQ(ref.value().number, *c.want);
      // trace_ref_text writes the number without leading zeros, so "e007" prints back as "e7".
      EXPECT_EQ(trace_ref_text(ref.value()), "e" + std::to_string(*c.want));
    } else {
      ASSERT_FALSE(ref.ok());
      // The error message repeats the input text verbatim, including any spaces.
      EXPECT_EQ(ref.error().message(), "not a trace ref: " + std::string(c.text));
    }
  }
}

// serialize_flags writes a "flags" member into an object already open, so the test opens and
// closes one around it.
TEST(TraceFlags, WriterAndReaderAgree) {
  const SignalKind all[] = {SignalKind::dead,  SignalKind::unresponsive, SignalKind::rage,
                            SignalKind::slow,  SignalKind::error_after,  SignalKind::error_shown,
                            SignalKind::thrash};
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  serialize_flags(all, writer);
  writer.end_object();
  EXPECT_EQ(
      out,
      R"({"flags":["dead","unresponsive","rage","slow","error_after","error_shown","thrash"]})");
  // Offset 9 skips the nine characters of {"flags": and the length drops one more for the closing
  // brace. Only the array is left for read_signal_kinds.
  Result<std::vector<SignalKind>> read =
      read_text(out.substr(9, out.size() - 10), read_signal_kinds);
  ASSERT_TRUE(read.ok());
  // Reading gives back all seven kinds in the order they were written.
  EXPECT_EQ(read.value(), std::vector<SignalKind>(std::begin(all), std::end(all)));
}

}  // namespace
}  // namespace corvane::trace
