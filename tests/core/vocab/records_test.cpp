// Vocabulary records: reading from a parsed document, the canonical form and
// its fixed point, and the reader's messages for bad documents.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/vocab/vocab.h"
#include "vocab_test_support.h"

namespace corvane::vocab {
namespace {

using testing::canonical_or_error;
using testing::document;

// The canonical text of a vocabulary with nothing in it.
constexpr std::string_view empty_canonical =
    R"({"version":1,"apps":{},"surfaces":[],"features":[],"terms":[],"statuses":[],"events":[],"gaps":[]})";

// Tests the vocabulary reader and canonical writer by feeding JSON text through the testing
// helpers and comparing the results with exact expected strings. Canonical cases pair an input
// document with the text canonical_or_error must return, and each expected text must also
// reproduce itself when read back. The builders splice members into a fixed skeleton, so each case
// spells out only what it varies. Error cases pair a document with the exact chained message
// read_vocabulary fails with, and require a JsonError cause. Further tests cover regex compilation
// of error_text, the threshold-default and grid-emptiness predicates, surface selector forms, and
// the committed webshop fixture read from YAML and from JSON.
struct CanonicalCase {
  std::string_view name;
  std::string input;
  std::string want;
};

// Appends `members` after a comma to a document holding version 1, empty apps and empty surfaces.
// An empty `members` adds no comma, so with_members("") yields
// {"version":1,"apps":{},"surfaces":[]}. The error cases below show that version, apps and
// surfaces are the three required keys, so this is the smallest document the reader accepts.
std::string with_members(std::string_view members) {
  return R"({"version":1,"apps":{},"surfaces":[])" + std::string(members.empty() ? "" : ",") +
         std::string(members) + "}";
}

// Wants an otherwise empty canonical vocabulary with `inserted` put right
// before "features" (a surface or excluded list) or after "gaps".
std::string want_before_features(std::string_view inserted) {
  // `inserted` lands right after the opening bracket of "surfaces", so it must close that array
  // itself. For example, R"(],"excluded_surfaces":[])" gives "surfaces":[],"excluded_surfaces":[]
  // followed by the empty features-to-gaps tail, and R"({"id":"s",...}])" gives a one-surface
  // list.
  return R"({"version":1,"apps":{},"surfaces":[)" + std::string(inserted) +
         R"(,"features":[],"terms":[],"statuses":[],"events":[],"gaps":[]})";
}
// `tail` goes between the gaps list and the closing brace, so it must begin with a comma, as in
// R"(,"grid":{...})".
std::string want_after_gaps(std::string_view tail) {
  return R"({"version":1,"apps":{},"surfaces":[],"features":[],"terms":[],"statuses":[],"events":[],"gaps":[])" +
         std::string(tail) + "}";
}

TEST(VocabularyCanonical, WritesEachRecordInItsOneForm) {
  // The ten default thresholds spelled the way the writer spells them: each millisecond or pixel
  // limit as a number with a fractional part, and rage_clicks as a plain integer. Feeding this
  // object in must leave "thresholds" out of the output.
  const std::string defaults_object =
      R"({"effect_window_ms":2000.0,"gesture_ms":1000.0,"programmatic_input_ms":100.0,"thrash_ms":10000.0,"rage_clicks":3,"rage_window_ms":1000.0,"rage_px":30.0,"slow_ms":1000.0,"idle_ms":30000.0,"visit_gap_ms":1800000.0})";
  // Rules shown here: a null excluded list vanishes but an empty one is kept; thresholds equal to
  // the defaults vanish whether spelled as floats or integers; one changed field writes all ten;
  // the array form fills fields positionally, so [1,2.5,3] sets effect_window_ms, gesture_ms and
  // programmatic_input_ms; zero and negative limits are kept unchecked; grid drops unknown keys
  // and an empty prefix; one empty label group is kept while empty generic lists are not.
  const CanonicalCase cases[] = {
      {"minimal", with_members(""), std::string(empty_canonical)},
      {"empty excluded list is written", with_members(R"("excluded_surfaces":[])"),
       want_before_features(R"(],"excluded_surfaces":[])")},
      {"null excluded list is absent", with_members(R"("excluded_surfaces":null)"),
       std::string(empty_canonical)},
      {"empty optional lists and default thresholds are left out",
       with_members(R"("telemetry":[],"error_text":[],"gaps":[],"grid":{},"thresholds":)" +
                    defaults_object),
       std::string(empty_canonical)},
      {"defaults spelled as integers",
       with_members(
           R"("thresholds":{"effect_window_ms":2000,"gesture_ms":1000,"programmatic_input_ms":100,"thrash_ms":10000,"rage_clicks":3,"rage_window_ms":1000,"rage_px":30,"slow_ms":1000,"idle_ms":30000,"visit_gap_ms":1800000})"),
       std::string(empty_canonical)},
      {"thresholds as empty array", with_members(R"("thresholds":[])"),
       std::string(empty_canonical)},
      {"one changed threshold writes all ten", with_members(R"("thresholds":{"slow_ms":1500})"),
       want_after_gaps(
           R"(,"thresholds":{"effect_window_ms":2000.0,"gesture_ms":1000.0,"programmatic_input_ms":100.0,"thrash_ms":10000.0,"rage_clicks":3,"rage_window_ms":1000.0,"rage_px":30.0,"slow_ms":1500.0,"idle_ms":30000.0,"visit_gap_ms":1800000.0})")},
      {"threshold array sets the leading fields", with_members(R"("thresholds":[1,2.5,3])"),
       want_after_gaps(
           R"(,"thresholds":{"effect_window_ms":1.0,"gesture_ms":2.5,"programmatic_input_ms":3.0,"thrash_ms":10000.0,"rage_clicks":3,"rage_window_ms":1000.0,"rage_px":30.0,"slow_ms":1000.0,"idle_ms":30000.0,"visit_gap_ms":1800000.0})")},
      {"zero and negative limits are kept",
       with_members(R"("thresholds":{"rage_clicks":0,"slow_ms":-5})"),
       want_after_gaps(
           R"(,"thresholds":{"effect_window_ms":2000.0,"gesture_ms":1000.0,"programmatic_input_ms":100.0,"thrash_ms":10000.0,"rage_clicks":0,"rage_window_ms":1000.0,"rage_px":30.0,"slow_ms":-5.0,"idle_ms":30000.0,"visit_gap_ms":1800000.0})")},
      {"grid drops other keys and an empty prefix",
       with_members(R"("grid":{"row_keys":[{"attribute":"data-id","prefix":""}],"zebra":[1]})"),
       want_after_gaps(R"(,"grid":{"row_keys":[{"attribute":"data-id"}]})")},
      {"row key rule as array",
       with_members(R"("grid":{"row_keys":[["data-id"],["data-key","k:"]]})"),
       want_after_gaps(
           R"(,"grid":{"row_keys":[{"attribute":"data-id"},{"attribute":"data-key","prefix":"k:"}]})")},
      {"an empty label group is not empty rules", with_members(R"("grid":{"label_columns":[[]]})"),
       want_after_gaps(R"(,"grid":{"label_columns":[[]]})")},
      {"empty generic lists are empty rules",
       with_members(R"("grid":{"generic_cell_features":{"prefixes":[],"suffixes":[]}})"),
       std::string(empty_canonical)},
      {"grid as array", with_members(R"("grid":[[],[["Name"]],[[],["-col"]]])"),
       want_after_gaps(
           R"(,"grid":{"label_columns":[["Name"]],"generic_cell_features":{"suffixes":["-col"]}})")},
      {"telemetry and error texts",
       with_members(R"("telemetry":["posthog"],"error_text":["(?i)failed","a\\.b"])"),
       want_after_gaps(R"(,"telemetry":["posthog"],"error_text":["(?i)failed","a\\.b"])")},
  };
  // Every case runs twice, so each `want` in this table must itself be a valid document.
  for (const CanonicalCase& c : cases) {
    // All cases share one test, so the trace names the failing case in each failure message.
    SCOPED_TRACE(c.name);
    // Reads the input and writes it in canonical form.
    EXPECT_EQ(canonical_or_error(c.input), c.want);
    // The canonical text is a fixed point.
    EXPECT_EQ(canonical_or_error(c.want), c.want);
  }
}

TEST(VocabularyCanonical, SurfacesFeaturesAndDocumentRecords) {
  // Rules shown here: apps keep document order and accept a three-element array; the largest u64
  // project survives exactly; 1e300 is written as 1e+300; an empty label is kept but a null one
  // dropped; duplicate feature ids are both kept; the string "*" and the list ["*"] stay distinct;
  // empty matcher lists are dropped while an empty events list is kept; null matchers and events
  // vanish; matcher arrays are positional, so [["save"],[],["Export"]] gives testid and aria.
  const CanonicalCase
      cases[] =
          {
              {"surface array form", R"({"version":1,"apps":{},"surfaces":[["s","a","/r","S"]]})",
               want_before_features(R"({"id":"s","app":"a","route":"/r","name":"S"}])")},
              {"surface drops undeclared keys and null optionals",
               R"({"version":1,"apps":{},"surfaces":[{"name":"S","x":5,"route":"/r","purpose":null,"states":null,"app":"a","id":"s"}]})",
               want_before_features(R"({"id":"s","app":"a","route":"/r","name":"S"}])")},
              {"empty purpose and states are written",
               R"({"version":1,"apps":{},"surfaces":[{"id":"s","app":"a","route":"/r","name":"S","source":"x.tsx:3","states":[],"purpose":""}]})",
               want_before_features(
                   R"({"id":"s","app":"a","route":"/r","name":"S","purpose":"","states":[],"source":"x.tsx:3"}])")},
              {"state keys in declared order, extra after, nested order kept",
               R"({"version":1,"apps":{},"surfaces":[{"id":"s","app":"a","route":"/r","name":"S","states":[{"in_url":false,"z":{"b":1,"a":[2.5,null,true]},"param":"p"},{},{"values":{},"source":null}]}]})",
               want_before_features(
                   R"({"id":"s","app":"a","route":"/r","name":"S","states":[{"param":"p","in_url":false,"z":{"b":1,"a":[2.5,null,true]}},{},{"values":{}}]}])")},
              {"state values keep document order",
               R"({"version":1,"apps":{},"surfaces":[{"id":"s","app":"a","route":"/r","name":"S","states":[{"values":{"z":"Z","a":"A"}}]}]})",
               want_before_features(
                   R"({"id":"s","app":"a","route":"/r","name":"S","states":[{"values":{"z":"Z","a":"A"}}]}])")},
              {"excluded surface extra after reason",
               R"({"version":1,"apps":{},"surfaces":[],"excluded_surfaces":[{"note":"n","reason":"r","route":"/x","app":"a","n":-1}]})",
               want_before_features(
                   R"(],"excluded_surfaces":[{"app":"a","route":"/x","reason":"r","note":"n","n":-1}])")},
              {"apps keep document order; array form; undeclared keys dropped",
               R"({"version":1,"apps":{"b":{"host":"h","audience":"x","project":2,"region":"eu"},"a":[18446744073709551615,"h2","y"]},"surfaces":[]})",
               R"({"version":1,"apps":{"b":{"project":2,"host":"h","audience":"x"},"a":{"project":18446744073709551615,"host":"h2","audience":"y"}},"surfaces":[],"features":[],"terms":[],"statuses":[],"events":[],"gaps":[]})"},
              {"terms: array form, labels present or absent",
               R"({"version":1,"apps":{},"surfaces":[],"terms":[["t","m"],{"term":"u","means":"n","ui_labels":[],"backend":null,"x":1},{"source":"s","backend":"b","ui_labels":["L1","L2"],"means":"o","term":"v"}]})",
               R"({"version":1,"apps":{},"surfaces":[],"features":[],"terms":[{"term":"t","means":"m"},{"term":"u","means":"n","ui_labels":[]},{"term":"v","means":"o","ui_labels":["L1","L2"],"backend":"b","source":"s"}],"statuses":[],"events":[],"gaps":[]})"},
              {"statuses and events keep their extra keys in order",
               R"({"version":1,"apps":{},"surfaces":[],"statuses":[{"z":{"b":1,"a":2},"value":"v","label":"","kind":"k","w":1e300},{"kind":"k2","value":"v2","label":null}],"events":[{"p":[1e-7,-0.5],"app":"a","name":"n"}]})",
               R"({"version":1,"apps":{},"surfaces":[],"features":[],"terms":[],"statuses":[{"kind":"k","value":"v","label":"","z":{"b":1,"a":2},"w":1e+300},{"kind":"k2","value":"v2"}],"events":[{"name":"n","app":"a","p":[1e-7,-0.5]}],"gaps":[]})"},
              {"features: selectors, matchers and optional keys",
               R"({"version":1,"apps":{},"surfaces":[],"features":[
           {"id":"f1","surface":"*","app":"shop","name":"F1","matchers":{"text":[],"testid":["save"]},"events":[],"note":"n"},
           {"id":"f2","surface":[],"name":"F2","matchers":{}},
           {"id":"f3","surface":["*"],"name":"F3","matchers":null,"events":null,"source":"a.tsx"},
           ["f4","s",null,"F4",[["save"],[],["Export"]]],
           {"id":"f1","surface":["a","b"],"name":"again","matchers":[[],[],[],[],[],[],[],[],[],[],[],["Tab {n}"]]}]})",
               R"({"version":1,"apps":{},"surfaces":[],"features":[{"id":"f1","surface":"*","app":"shop","name":"F1","matchers":{"testid":["save"]},"events":[],"note":"n"},{"id":"f2","surface":[],"name":"F2","matchers":{}},{"id":"f3","surface":["*"],"name":"F3","source":"a.tsx"},{"id":"f4","surface":"s","name":"F4","matchers":{"testid":["save"],"aria":["Export"]}},{"id":"f1","surface":["a","b"],"name":"again","matchers":{"title_template":["Tab {n}"]}}],"terms":[],"statuses":[],"events":[],"gaps":[]})"},
              {"all twelve matcher lists in declaration order", R"({"version":1,"apps":{},"surfaces":[],"features":[{"id":"f","surface":"s","name":"F","matchers":{"title_template":["12"],"text_template":["11"],"aria_template":["10"],"class_contains":["9"],"role":["8"],"text":["7"],"href":["6"],"placeholder":["5"],"title":["4"],"aria":["3"],"data_attr":["2"],"testid":["1"]}}]})",
               R"({"version":1,"apps":{},"surfaces":[],"features":[{"id":"f","surface":"s","name":"F","matchers":{"testid":["1"],"data_attr":["2"],"aria":["3"],"title":["4"],"placeholder":["5"],"href":["6"],"text":["7"],"role":["8"],"class_contains":["9"],"aria_template":["10"],"text_template":["11"],"title_template":["12"]}}],"terms":[],"statuses":[],"events":[],"gaps":[]})"},
              {"minimal escaping",
               "{\"version\":1,\"apps\":{\"a\\\"\\\\\":{\"project\":1,\"host\":\"h/"
               "\\u00e9\\u0001\\u001f\\u007f\",\"audience\":\"\\b\\t\\n\\f\\r\"}},\"surfaces\":[],"
               "\"gaps\":[\"\\ud83d\\ude00\"]}",
               "{\"version\":1,\"apps\":{\"a\\\"\\\\\":{\"project\":1,\"host\":\"h/"
               "\xc3\xa9\\u0001\\u001f\x7f\",\"audience\":\"\\b\\t\\n\\f\\r\"}},\"surfaces\":[],"
               "\"features\":[],\"terms\":[],\"statuses\":[],\"events\":[],\"gaps\":["
               "\"\xf0\x9f\x98\x80\"]}"},
              {"top-level array form",
               R"([1,{"a":[1,"h","x"]},[],null,[],[],[],[],["gap"],null,[],[],[]])",
               // A null grid is no GridRules: the array form reads it like the key.
               "error: invalid type: null, expected struct GridRules"},
              {"top-level array form with its first nine values",
               R"([1,{"a":[1,"h","x"]},[],null,[],[],[],[],["gap"]])",
               R"({"version":1,"apps":{"a":{"project":1,"host":"h","audience":"x"}},"surfaces":[],"features":[],"terms":[],"statuses":[],"events":[],"gaps":["gap"]})"},
          };
  // Unlike the first table, some expectations here are error texts, which start with "error: "
  // instead of being documents.
  for (const CanonicalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both successful and failing reads are checked against `want` as exact text.
    EXPECT_EQ(canonical_or_error(c.input), c.want);
    // rfind with position 0 is a starts-with test. An error text is not a vocabulary document, so
    // the fixed-point check runs only for successful cases.
    if (c.want.rfind("error: ", 0) != 0) {
      EXPECT_EQ(canonical_or_error(c.want), c.want);
    }
  }
}

// `message` is compared against the whole chain text, with no prefix matching.
struct ErrorCase {
  std::string_view name;
  std::string input;
  std::string message;
};

// Each case is a vocabulary document and the exact message read_vocabulary
// fails with.
TEST(VocabularyReading, FailsWithTheReadersExactMessage) {
  // voc is with_members under a short name. The other builders nest their argument one level
  // deeper inside an otherwise valid document, so the only fault is the one under test.
  const auto voc = [](std::string_view members) { return with_members(members); };
  const auto surface = [](std::string_view s) {
    return R"({"version":1,"apps":{},"surfaces":[)" + std::string(s) + "]}";
  };
  // Puts `f` as the single entry of an otherwise empty features list.
  const auto feature = [](std::string_view f) {
    return R"({"version":1,"apps":{},"surfaces":[],"features":[)" + std::string(f) + "]}";
  };
  // matchers builds on feature, so it captures the other lambdas by reference.
  const auto matchers = [&](std::string_view m) {
    return feature(R"({"id":"f","surface":"s","name":"F","matchers":)" + std::string(m) + "}");
  };
  // state builds on surface in the same way, placing `s` as the only state of one valid surface.
  const auto state = [&](std::string_view s) {
    return surface(R"({"id":"s","app":"a","route":"/","name":"S","states":[)" + std::string(s) +
                   "]}");
  };
  // The field list that an unknown-threshold message ends with, in declared order. Since messages
  // are compared exactly, the order and the backticks must match the reader.
  const std::string ten_keys =
      "one of `effect_window_ms`, `gesture_ms`, `programmatic_input_ms`, `thrash_ms`, "
      "`rage_clicks`, `rage_window_ms`, `rage_px`, `slow_ms`, `idle_ms`, `visit_gap_ms`";
  // The same list for matcher keys, in the declared order that the canonical matchers object also
  // uses.
  const std::string twelve_keys =
      "one of `testid`, `data_attr`, `aria`, `title`, `placeholder`, `href`, `text`, `role`, "
      "`class_contains`, `aria_template`, `text_template`, `title_template`";
  // Rules shown by the document cases: missing fields are reported in declared order, so version
  // comes before apps; a wrong type in a present member is reported before any missing field; a
  // short array names the struct and its full element count, e.g. 13 for Vocabulary; a long array
  // reports "fewer elements"; version must be an unsigned 32-bit integer, so 4294967296, -1 and
  // 1.0 all fail.
  const ErrorCase cases[] = {
      // The document.
      {"empty object", "{}", "missing field `version`"},
      {"no apps", R"({"version":1,"surfaces":[]})", "missing field `apps`"},
      {"neither version nor apps", R"({"surfaces":[]})", "missing field `version`"},
      {"no surfaces", R"({"version":1,"apps":{}})", "missing field `surfaces`"},
      {"a bad value before a missing key", R"({"surfaces":5})",
       "invalid type: integer `5`, expected a sequence"},
      {"null document", "null", "invalid type: null, expected struct Vocabulary"},
      {"string document", R"("vocab")",
       "invalid type: string \"vocab\", expected struct Vocabulary"},
      {"short array", R"([1,{}])", "invalid length 2, expected struct Vocabulary with 13 elements"},
      {"long array", R"([1,{},[],null,[],[],[],[],[],{},[],[],{},0])",
       "invalid length 14, expected fewer elements in array"},
      {"float version", R"({"version":1.0,"apps":{},"surfaces":[]})",
       "invalid type: floating point `1.0`, expected u32"},
      {"negative version", R"({"version":-1,"apps":{},"surfaces":[]})",
       "invalid value: integer `-1`, expected u32"},
      {"version too large", R"({"version":4294967296,"apps":{},"surfaces":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {"string version", R"({"version":"1","apps":{},"surfaces":[]})",
       "invalid type: string \"1\", expected u32"},
      // Apps.
      {"apps as list", R"({"version":1,"apps":[],"surfaces":[]})",
       "invalid type: sequence, expected a map"},
      {"negative project",
       R"({"version":1,"apps":{"a":{"project":-5,"host":"h","audience":"x"}},"surfaces":[]})",
       "invalid value: integer `-5`, expected u64"},
      {"float project",
       R"({"version":1,"apps":{"a":{"project":5.5,"host":"h","audience":"x"}},"surfaces":[]})",
       "invalid type: floating point `5.5`, expected u64"},
      {"app without host",
       R"({"version":1,"apps":{"a":{"audience":"x","project":1}},"surfaces":[]})",
       "missing field `host`"},
      {"short app array", R"({"version":1,"apps":{"a":[1,"h"]},"surfaces":[]})",
       "invalid length 2, expected struct App with 3 elements"},
      {"long app array", R"({"version":1,"apps":{"a":[1,"h","x",4]},"surfaces":[]})",
       "invalid length 4, expected fewer elements in array"},
      {"app as string", R"({"version":1,"apps":{"a":"x"},"surfaces":[]})",
       "invalid type: string \"x\", expected struct App"},
      // Surfaces.
      {"null surfaces", R"({"version":1,"apps":{},"surfaces":null})",
       "invalid type: null, expected a sequence"},
      {"numeric surface id", surface(R"({"id":5})"),
       "invalid type: integer `5`, expected a string"},
      {"null surface name", surface(R"({"id":"s","app":"a","route":"/","name":null})"),
       "invalid type: null, expected a string"},
      {"surface without route", surface(R"({"id":"s","name":"S","app":"a"})"),
       "missing field `route`"},
      {"surface array without name", surface(R"(["s","a","/"])"),
       "invalid length 3, expected struct Surface with 7 elements"},
      {"surface array of eight", surface(R"(["s","a","/","S",null,null,null,null])"),
       "invalid length 8, expected fewer elements in array"},
      {"surface as number", surface("5"), "invalid type: integer `5`, expected struct Surface"},
      {"states as string", surface(R"({"id":"s","app":"a","route":"/","name":"S","states":"x"})"),
       "invalid type: string \"x\", expected a sequence"},
      {"state as array", state("[]"), "invalid type: sequence, expected struct SurfaceState"},
      {"state value not a string", state(R"({"values":{"a":1}})"),
       "invalid type: integer `1`, expected a string"},
      {"state values as list", state(R"({"values":["a"]})"),
       "invalid type: sequence, expected a map"},
      {"in_url as string", state(R"({"in_url":"yes"})"),
       "invalid type: string \"yes\", expected a boolean"},
      // Excluded surfaces.
      {"excluded without reason", voc(R"("excluded_surfaces":[{"app":"a","route":"/"}])"),
       "missing field `reason`"},
      {"excluded without app and reason", voc(R"("excluded_surfaces":[{"route":"/"}])"),
       "missing field `app`"},
      {"excluded as array", voc(R"("excluded_surfaces":[["a","/","r"]])"),
       "invalid type: sequence, expected struct ExcludedSurface"},
      {"excluded list as map", voc(R"("excluded_surfaces":{})"),
       "invalid type: map, expected a sequence"},
      // Features and selectors.
      {"null features", voc(R"("features":null)"), "invalid type: null, expected a sequence"},
      {"empty feature array", feature("[]"),
       "invalid length 0, expected struct Feature with 8 elements"},
      {"feature array of one", feature(R"(["f"])"),
       "invalid length 1, expected struct Feature with 8 elements"},
      {"feature array of id and selector", feature(R"(["f","s"])"),
       "invalid length 3, expected struct Feature with 8 elements"},
      {"feature array of three", feature(R"(["f","s","app"])"),
       "invalid length 3, expected struct Feature with 8 elements"},
      {"feature array of nine", feature(R"(["f","s",null,"F",null,null,null,null,null])"),
       "invalid length 9, expected fewer elements in array"},
      {"feature as string", feature(R"("f")"),
       "invalid type: string \"f\", expected struct Feature"},
      {"feature without surface", feature(R"({"id":"f","name":"F"})"), "missing field `surface`"},
      {"null selector", feature(R"({"id":"f","surface":null,"name":"F"})"),
       "data did not match any variant of untagged enum SurfaceSelector"},
      {"numeric selector", feature(R"({"id":"f","surface":3,"name":"F"})"),
       "data did not match any variant of untagged enum SurfaceSelector"},
      {"selector list holding a number", feature(R"({"id":"f","surface":["a",1],"name":"F"})"),
       "data did not match any variant of untagged enum SurfaceSelector"},
      {"events as string", feature(R"({"id":"f","surface":"s","name":"F","events":"e"})"),
       "invalid type: string \"e\", expected a sequence"},
      {"event name not a string", feature(R"({"id":"f","surface":"s","name":"F","events":[1]})"),
       "invalid type: integer `1`, expected a string"},
      // Matchers.
      {"matchers as string", matchers(R"("x")"),
       "invalid type: string \"x\", expected struct Matchers"},
      {"unknown matcher key", matchers(R"({"testid":["a"],"label":["b"]})"),
       "unknown field `label`, expected " + twelve_keys},
      {"matcher list as string", matchers(R"({"text":"Export"})"),
       "invalid type: string \"Export\", expected a sequence"},
      {"matcher entry as number", matchers(R"({"text":[1]})"),
       "invalid type: integer `1`, expected a string"},
      {"null matcher list", matchers(R"({"text":null})"),
       "invalid type: null, expected a sequence"},
      {"matcher array of thirteen", matchers("[[],[],[],[],[],[],[],[],[],[],[],[],[]]"),
       "invalid length 13, expected fewer elements in array"},
      // Terms, statuses, events, string lists.
      {"null terms", voc(R"("terms":null)"), "invalid type: null, expected a sequence"},
      {"term as string", voc(R"("terms":["t"])"),
       "invalid type: string \"t\", expected struct Term"},
      {"term array of one", voc(R"("terms":[["t"]])"),
       "invalid length 1, expected struct Term with 5 elements"},
      {"term array of six", voc(R"("terms":[["t","m",null,null,null,null]])"),
       "invalid length 6, expected fewer elements in array"},
      {"term without means", voc(R"("terms":[{"term":"t"}])"), "missing field `means`"},
      {"status as array", voc(R"("statuses":[["k","v"]])"),
       "invalid type: sequence, expected struct Status"},
      {"numeric status value", voc(R"("statuses":[{"kind":"k","value":3}])"),
       "invalid type: integer `3`, expected a string"},
      {"status without value", voc(R"("statuses":[{"kind":"k"}])"), "missing field `value`"},
      {"event as array", voc(R"("events":[[]])"),
       "invalid type: sequence, expected struct ProductEvent"},
      {"event without app", voc(R"("events":[{"name":"n"}])"), "missing field `app`"},
      {"gaps as string", voc(R"("gaps":"g")"), "invalid type: string \"g\", expected a sequence"},
      {"telemetry entry as boolean", voc(R"("telemetry":[true])"),
       "invalid type: boolean `true`, expected a string"},
      // Thresholds.
      {"null thresholds", voc(R"("thresholds":null)"),
       "invalid type: null, expected struct Thresholds"},
      {"unknown threshold", voc(R"("thresholds":{"slow_ms":1,"slow":2})"),
       "unknown field `slow`, expected " + ten_keys},
      {"float rage clicks", voc(R"("thresholds":{"rage_clicks":3.0})"),
       "invalid type: floating point `3.0`, expected usize"},
      {"negative rage clicks", voc(R"("thresholds":{"rage_clicks":-1})"),
       "invalid value: integer `-1`, expected usize"},
      {"null threshold", voc(R"("thresholds":{"slow_ms":null})"),
       "invalid type: null, expected f64"},
      {"string threshold", voc(R"("thresholds":{"idle_ms":"30s"})"),
       "invalid type: string \"30s\", expected f64"},
      {"eleven thresholds", voc(R"("thresholds":[1,2,3,4,5,6,7,8,9,10,11])"),
       "invalid length 11, expected fewer elements in array"},
      // Grid rules.
      {"grid as string", voc(R"("grid":"g")"),
       "invalid type: string \"g\", expected struct GridRules"},
      {"grid array of four", voc(R"("grid":[[],[],{},1])"),
       "invalid length 4, expected fewer elements in array"},
      {"row keys as map", voc(R"("grid":{"row_keys":{}})"),
       "invalid type: map, expected a sequence"},
      {"empty row key array", voc(R"("grid":{"row_keys":[[]]})"),
       "invalid length 0, expected struct RowKeyRule with 2 elements"},
      {"row key array of three", voc(R"("grid":{"row_keys":[["a","b","c"]]})"),
       "invalid length 3, expected fewer elements in array"},
      {"row key without attribute", voc(R"("grid":{"row_keys":[{"prefix":"p"}]})"),
       "missing field `attribute`"},
      {"null prefix", voc(R"("grid":{"row_keys":[{"attribute":"a","prefix":null}]})"),
       "invalid type: null, expected a string"},
      {"row key as number", voc(R"("grid":{"row_keys":[1]})"),
       "invalid type: integer `1`, expected struct RowKeyRule"},
      {"label group as string", voc(R"("grid":{"label_columns":["name"]})"),
       "invalid type: string \"name\", expected a sequence"},
      {"label fragment as number", voc(R"("grid":{"label_columns":[["a",1]]})"),
       "invalid type: integer `1`, expected a string"},
      {"generic features as string", voc(R"("grid":{"generic_cell_features":"x"})"),
       "invalid type: string \"x\", expected struct GenericFeatures"},
      {"generic features array of three", voc(R"("grid":{"generic_cell_features":[[],[],[]]})"),
       "invalid length 3, expected fewer elements in array"},
      {"generic prefixes as map", voc(R"("grid":{"generic_cell_features":{"prefixes":{}}})"),
       "invalid type: map, expected a sequence"},
      // Error texts.
      {"error text as string", voc(R"("error_text":"oops")"),
       "invalid type: string \"oops\", expected a sequence"},
  };
  // Each message here is compared in full and checked for its cause type.
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    // document parses the text first, so every input must be well-formed JSON. The failure then
    // comes from mapping it to a Vocabulary.
    Result<Vocabulary> v = read_vocabulary(document(c.input));
    // ASSERT stops the case so error() is never called on a successful result.
    ASSERT_FALSE(v.ok()) << c.input;
    EXPECT_EQ(v.error().chain_text(), c.message) << c.input;
    // Every message in this table must come with a JsonError cause.
    EXPECT_TRUE(std::holds_alternative<JsonError>(v.error().cause()));
  }
}

// An error_text entry that fails to compile makes the whole read fail with a message that quotes
// the pattern.
TEST(VocabularyReading, InvalidErrorTextNamesThePatternAndTheEngineError) {
  struct Case {
    std::string input;
    std::string prefix;
  };
  // In the first case "ok" compiles and "(" does not, so the message names the first failing
  // pattern. In the second, the first pattern already fails on its unclosed bracket before "(" is
  // reached. Its quoted form shows the quote, the backslash, the newline and the tab written as
  // escapes.
  const Case cases[] = {
      {with_members(R"("error_text":["ok","("])"), "invalid pattern \"(\": "},
      {with_members(R"("error_text":["a\"b\\\n\t[", "("])"),
       "invalid pattern \"a\\\"b\\\\\\n\\t[\": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Result<Vocabulary> v = read_vocabulary(document(c.input));
    ASSERT_FALSE(v.ok());
    const std::string message = v.error().chain_text();
    // Only the prefix is fixed, because the remainder is the regex engine's own wording.
    EXPECT_THAT(message, ::testing::StartsWith(c.prefix));
    // The engine's own text follows the quoted pattern.
    EXPECT_GT(message.size(), c.prefix.size() + 5);
  }
}

// Patterns are compiled with no added flags or anchors, and keep their source text.
TEST(VocabularyReading, ErrorTextsAreCompiledAsWritten) {
  Result<Vocabulary> v = read_vocabulary(
      document(with_members(R"("error_text":["declined","(?i)declined","^fail$"])")));
  ASSERT_TRUE(v.ok()) << v.error().chain_text();
  ASSERT_EQ(v->error_text.size(), 3u);
  // A plain pattern matches anywhere in the text and is case-sensitive.
  EXPECT_TRUE(v->error_text[0].is_match("card declined").value());
  EXPECT_FALSE(v->error_text[0].is_match("CARD DECLINED").value());
  // Case-insensitivity comes only from the inline (?i) flag.
  EXPECT_TRUE(v->error_text[1].is_match("CARD DECLINED").value());
  // "$" does not match before a trailing newline here, so "^fail$" rejects "fail\n".
  EXPECT_FALSE(v->error_text[2].is_match("fail\n").value());
  // source() returns the pattern exactly as written in the document.
  EXPECT_EQ(v->error_text[2].source(), "^fail$");
}

TEST(VocabularyReading, OmissionTests) {
  Thresholds t;
  // A default-constructed Thresholds counts as default.
  EXPECT_TRUE(thresholds_are_default(t));
  t.rage_clicks = 4;
  EXPECT_FALSE(thresholds_are_default(t));
  t = Thresholds{};
  // The comparison is exact: half a millisecond past the default already counts as changed.
  t.visit_gap_ms = 1800000.5;
  EXPECT_FALSE(thresholds_are_default(t));

  GridRules g;
  // A default-constructed GridRules counts as empty.
  EXPECT_TRUE(grid_rules_are_empty(g));
  g.label_columns.emplace_back();  // one empty group still counts
  EXPECT_FALSE(grid_rules_are_empty(g));
  g = GridRules{};
  // One entry in a generic list is enough to make the rules non-empty, matching the "grid as
  // array" canonical case.
  g.generic_cell_features.suffixes.push_back("-col");
  EXPECT_FALSE(grid_rules_are_empty(g));
}

TEST(VocabularyReading, SelectorForms) {
  // The value is built directly rather than parsed, and a bare string "*" selects the whole app.
  Result<SurfaceSelector> one = read_surface_selector(json::Value::string("*"));
  ASSERT_TRUE(one.ok());
  EXPECT_TRUE(one->is_app_wide());
  Result<SurfaceSelector> many = read_surface_selector(document(R"(["*"])"));
  ASSERT_TRUE(many.ok());
  EXPECT_FALSE(many->is_app_wide());  // "*" inside a list is an ordinary id
  EXPECT_EQ(many->form, SurfaceSelector::Form::many);
  // An empty list is a valid selector with no ids, not an error.
  Result<SurfaceSelector> none = read_surface_selector(document("[]"));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->ids.empty());
}

// The realistic shop vocabulary: its canonical form is committed, and
// writing that form again gives the same bytes.
TEST(VocabularyCanonical, WebShopFixtureMatchesItsCommittedCanonicalForm) {
  // The committed canonical text must have content before the comparisons below mean anything.
  const std::string canonical = testing::read_file(testing::fixture_path("webshop.canonical.json"));
  ASSERT_FALSE(canonical.empty());
  // Both the YAML and the JSON source must produce exactly the committed bytes.
  for (const char* name : {"webshop.yaml", "webshop.json"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(canonical_or_error(testing::read_file(testing::fixture_path(name))), canonical);
  }
  // The committed form is a fixed point, like every successful case in the tables above.
  EXPECT_EQ(canonical_or_error(canonical), canonical);
}

}  // namespace
}  // namespace corvane::vocab
