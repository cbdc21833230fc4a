/*
 * Covers the value readers and message builders for record reading, with each read checked both
 * against text (messages with line and column) and against a bare value (messages alone).
 * from_text parses a string with the record read options and pairs the result with its text
 * context, which the tests then read through the scalar readers, a two-field Header record in
 * object and array forms, and a record that notes which fields it was handed. The last tests cover
 * unit variants pulled from a Reader, the quoting used in messages, and how a byte offset becomes
 * a line and column.
 */
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/json.h"
#include "core/json/record.h"

namespace corvane::json {
namespace {

// A value read from text with offsets, and the context that goes with it.
struct FromText {
  // ctx is built from the text member after the string is moved into it, so that its positions
  // refer to the parsed text.
  std::string text;
  Value value;
  ReadContext ctx;
};

// A parse failure is recorded as a test failure, but a FromText is still returned with a default
// Value.
FromText from_text(std::string text) {
  FromText f;
  f.text = std::move(text);
  const ReadOptions options = ReadOptions::for_records();
  Result<Value> v = parse(f.text, options);
  EXPECT_TRUE(v.ok()) << f.text;
  if (v.ok()) f.value = std::move(v.value());
  f.ctx = ReadContext::of_text(f.text);
  return f;
}

TEST(ScalarReads, UseTheReaderMessages) {
  struct Case {
    std::string_view text;
    std::string_view as;
    std::string_view want;  // empty: reads
  };
  const Case cases[] = {
      {"4294967295", "u32", ""},
      {"4294967296", "u32", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "u32", "invalid value: integer `-1`, expected u32"},
      {"3.0", "u32", "invalid type: floating point `3.0`, expected u32"},
      {"3e0", "u32", "invalid type: floating point `3.0`, expected u32"},
      {"\"3\"", "u32", "invalid type: string \"3\", expected u32"},
      {"-0", "u32", "invalid type: floating point `-0.0`, expected u32"},
      {"256", "u8", "invalid value: integer `256`, expected u8"},
      {"65536", "u16", "invalid value: integer `65536`, expected u16"},
      {"18446744073709551615", "u64", ""},
      {"-5", "u64", "invalid value: integer `-5`, expected u64"},
      {"9223372036854775807", "i64", ""},
      {"9223372036854775808", "i64", "invalid value: integer `9223372036854775808`, expected i64"},
      {"1.5", "i64", "invalid type: floating point `1.5`, expected i64"},
      {"5", "f64", ""},
      {"-5", "f64", ""},
      {"1e20", "u64", "invalid type: floating point `100000000000000000000.0`, expected u64"},
      {"0.000001", "u64", "invalid type: floating point `0.000001`, expected u64"},
      {"true", "f64", "invalid type: boolean `true`, expected f64"},
      {"null", "bool", "invalid type: null, expected a boolean"},
      {"false", "bool", ""},
      {"[]", "string", "invalid type: sequence, expected a string"},
      {"{}", "seq", "invalid type: map, expected a sequence"},
      {"\"a\\\"b\\n\"", "map", "invalid type: string \"a\\\"b\\n\", expected a map"},
      {"false", "map", "invalid type: boolean `false`, expected a map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.as) + " " + std::string(c.text));
    FromText f = from_text(std::string("\n  ") + std::string(c.text));
    // Each case runs once with the text context and once with of_value, whose empty text means no
    // position is added.
    for (const ReadContext& ctx : {f.ctx, ReadContext::of_value()}) {
      std::optional<Error> e;
      // A failing read is called a second time to take its error.
      if (c.as == "u8")
        e = read_u8(f.value, ctx).ok() ? std::nullopt
                                       : std::optional(read_u8(f.value, ctx).error());
      if (c.as == "u16")
        e = read_u16(f.value, ctx).ok() ? std::nullopt
                                        : std::optional(read_u16(f.value, ctx).error());
      if (c.as == "u32")
        e = read_u32(f.value, ctx).ok() ? std::nullopt
                                        : std::optional(read_u32(f.value, ctx).error());
      if (c.as == "u64")
        e = read_u64(f.value, ctx).ok() ? std::nullopt
                                        : std::optional(read_u64(f.value, ctx).error());
      if (c.as == "i64")
        e = read_i64(f.value, ctx).ok() ? std::nullopt
                                        : std::optional(read_i64(f.value, ctx).error());
      if (c.as == "f64")
        e = read_f64(f.value, ctx).ok() ? std::nullopt
                                        : std::optional(read_f64(f.value, ctx).error());
      if (c.as == "bool")
        e = read_bool(f.value, ctx).ok() ? std::nullopt
                                         : std::optional(read_bool(f.value, ctx).error());
      if (c.as == "string")
        e = read_string(f.value, ctx).ok() ? std::nullopt
                                           : std::optional(read_string(f.value, ctx).error());
      if (c.as == "seq")
        e = read_seq(f.value, ctx).ok() ? std::nullopt
                                        : std::optional(read_seq(f.value, ctx).error());
      if (c.as == "map")
        e = read_map(f.value, ctx).ok() ? std::nullopt
                                        : std::optional(read_map(f.value, ctx).error());
      if (c.want.empty()) {
        EXPECT_FALSE(e.has_value()) << e->chain_text();
        continue;
      }
      ASSERT_TRUE(e.has_value());
      std::string want(c.want);
      if (!ctx.text.empty()) want += " at line 2 column 3";
      EXPECT_EQ(e->chain_text(), want);
      // Every scalar read error must carry a JsonError in its chain.
      EXPECT_NE(e->find<JsonError>(), nullptr);
    }
  }
  // The exact limits read back unchanged: the u32 maximum and the i64 minimum.
  FromText big = from_text("4294967295");
  EXPECT_EQ(read_u32(big.value, big.ctx).value(), 4294967295u);
  FromText neg = from_text("-9223372036854775808");
  EXPECT_EQ(read_i64(neg.value, neg.ctx).value(), INT64_MIN);
}

// A two-field record like an artifact header.
struct Header {
  std::uint32_t schema_version = 0;
  // Holds the index of the matched name in kinds.
  std::size_t kind = 0;
};

// "trace" is index 1, which is the kind each successful case expects.
constexpr std::array<std::string_view, 3> kinds = {"recording", "trace", "analysis"};

// read_enum takes either a string or a single-key map whose value is null. The cases below show
// {"trace":1} failing with "expected unit".
Status read_kind(const Value& v, const ReadContext& ctx, Header& out) {
  Result<std::size_t> k = read_enum(v, ctx, kinds);
  if (!k.ok()) return std::move(k.error());
  out.kind = k.value();
  return Done{};
}

// Neither field has a Need, so both are required, and the order gives the array form [3,"trace"].
constexpr Field<Header> header_fields[] = {
    {"schema_version", into<&Header::schema_version>},
    {"kind", read_kind},
};
constexpr Record<Header> header_record{"Header", header_fields};

Result<Header> read_header(const Value& v, const ReadContext& ctx) {
  return read_record(v, ctx, header_record);
}

// The repeated undeclared "app" keys read without error, because only declared fields are checked
// for repeats. In the repeated-"kind" case the second value starts at byte 42, column 43.
TEST(RecordRead, ObjectAndArrayFormsWithTheirMessages) {
  struct Case {
    std::string_view text;
    std::string_view from_text;   // empty: reads as schema 3, trace
    std::string_view from_value;  // as the value would fail without text
  };
  const Case cases[] = {
      {R"({"schema_version":3,"kind":"trace"})", "", ""},
      {R"({"kind":"trace","schema_version":3})", "", ""},
      {R"({"schema_version":3,"kind":{"trace":null}})", "", ""},
      {R"({"schema_version":3,"kind":"trace","app":1,"app":[2]})", "", ""},
      {R"([3,"trace"])", "", ""},
      {R"({"schema_version":3,"kind":"trace","kind":"trace"})",
       "duplicate field `kind` at line 1 column 43", "duplicate field `kind`"},
      {R"({"kind":"trace"})", "missing field `schema_version` at line 1 column 16",
       "missing field `schema_version`"},
      {R"({})", "missing field `schema_version` at line 1 column 2",
       "missing field `schema_version`"},
      {R"({"schema_version":3})", "missing field `kind` at line 1 column 20",
       "missing field `kind`"},
      {R"([3])", "invalid length 1, expected struct Header with 2 elements at line 1 column 3",
       "invalid length 1, expected struct Header with 2 elements"},
      {R"([])", "invalid length 0, expected struct Header with 2 elements at line 1 column 2",
       "invalid length 0, expected struct Header with 2 elements"},
      {R"([3,"trace",1])", "trailing characters at line 1 column 12",
       "invalid length 3, expected fewer elements in array"},
      {R"("trace")", "invalid type: string \"trace\", expected struct Header at line 1 column 1",
       "invalid type: string \"trace\", expected struct Header"},
      {R"({"schema_version":3,"kind":"Trace"})",
       "unknown variant `Trace`, expected one of `recording`, `trace`, `analysis` at line 1 column "
       "28",
       "unknown variant `Trace`, expected one of `recording`, `trace`, `analysis`"},
      {R"({"schema_version":3,"kind":{"trace":1}})",
       "invalid type: integer `1`, expected unit at line 1 column 37",
       "invalid type: integer `1`, expected unit"},
      {R"({"schema_version":3,"kind":{}})",
       "invalid value: map, expected map with a single key at line 1 column 28",
       "invalid value: map, expected map with a single key"},
      {R"({"schema_version":3,"kind":{"trace":null,"x":null}})",
       "invalid value: map, expected map with a single key at line 1 column 28",
       "invalid value: map, expected map with a single key"},
      {R"({"schema_version":3,"kind":5})", "expected value at line 1 column 28",
       "invalid type: integer `5`, expected string or map"},
      {R"({"schema_version":3.0,"kind":"trace"})",
       "invalid type: floating point `3.0`, expected u32 at line 1 column 19",
       "invalid type: floating point `3.0`, expected u32"},
      // A field error ends the read before any missing field is reported.
      {R"({"schema_version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 19",
       "invalid value: integer `-1`, expected u32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FromText f = from_text(std::string(c.text));
    Result<Header> h = read_header(f.value, f.ctx);
    if (c.from_text.empty()) {
      ASSERT_TRUE(h.ok()) << h.error().chain_text();
      EXPECT_EQ(h->schema_version, 3u);
      EXPECT_EQ(h->kind, 1u);
    } else {
      ASSERT_FALSE(h.ok());
      EXPECT_EQ(h.error().chain_text(), c.from_text);
    }
    Result<Header> hv = read_header(f.value, ReadContext::of_value());
    if (c.from_value.empty()) {
      EXPECT_TRUE(hv.ok());
    } else {
      ASSERT_FALSE(hv.ok());
      EXPECT_EQ(hv.error().chain_text(), c.from_value);
    }
  }
}

// Notes which of its fields were read, in order.
struct Thing {
  std::vector<std::size_t> seen;
};

template <std::size_t I>
Status note(const Value&, const ReadContext&, Thing& out) {
  out.seen.push_back(I);
  return Done{};
}

// Optional fields that are absent from an object, or past the end of an array, are never handed to
// their reader.
TEST(RecordRead, OptionalFieldsKeepDefaults) {
  static constexpr Field<Thing> fields[] = {
      {"a", note<0>},
      {"b", note<1>, Need::optional},
      {"c", note<2>, Need::optional},
  };
  constexpr Record<Thing> thing{"Thing", fields};
  struct Case {
    std::string_view text;
    std::vector<std::size_t> seen;  // the fields read, in order
  };
  const Case cases[] = {
      {R"({"a":1})", {0}},
      {R"([1])", {0}},
      {R"([1,2])", {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FromText f = from_text(std::string(c.text));
    Thing t;
    Status s = read_record(f.value, f.ctx, thing, t);
    ASSERT_TRUE(s.ok()) << s.error().chain_text();
    EXPECT_EQ(t.seen, c.seen);
  }
  FromText empty = from_text("[]");
  Thing t;
  // An empty array fails with the count of every field (3), optional ones included.
  Status s = read_record(empty.value, empty.ctx, thing, t);
  EXPECT_EQ(s.error().chain_text(),
            "invalid length 0, expected struct Thing with 3 elements at line 1 column 2");
  static constexpr Field<Thing> one_field[] = {{"a", note<0>}};
  constexpr Record<Thing> one{"One", one_field};
  // A one-field record is worded in the singular.
  s = read_record(empty.value, ReadContext::of_value(), one, t);
  EXPECT_EQ(s.error().chain_text(), "invalid length 0, expected struct One with 1 element");
}

TEST(UnknownVariant, ListsTheNames) {
  const std::string_view none[] = {""};
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"a", "b"};
  const std::string_view three[] = {"a", "b", "c"};
  // The array holds one element, but a span of length 0 is passed, so the list is empty.
  EXPECT_EQ(unknown_variant_message("x", std::span<const std::string_view>(none, 0)),
            "unknown variant `x`, there are no variants");
  EXPECT_EQ(unknown_variant_message("x", one), "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant_message("x", two), "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant_message("x", three),
            "unknown variant `x`, expected one of `a`, `b`, `c`");
}

// Positions: in {"Trace":null} reading stops at byte 9, where null begins (column 10), and a
// second key fails at its comma, byte 13 (column 14). On success the Reader's finish confirms that
// the surrounding spaces and braces were consumed.
TEST(ReadUnitVariant, NamesAVariantByStringOrSingleNullKey) {
  const std::string_view names[] = {"trace", "recording"};
  const std::string unknown = "unknown variant `Trace`, expected `trace` or `recording`";
  struct Case {
    std::string_view text;
    std::optional<std::size_t> want;  // nullopt: fails with `message`
    std::string message = {};
  };
  const Case cases[] = {
      {R"("trace")", 0},
      {R"( { "recording" : null } )", 1},
      // An unknown name points at the closing quote of a string, and where
      // reading stopped after a key.
      {R"("Trace")", std::nullopt, unknown + " at line 1 column 7"},
      {R"({"Trace":null})", std::nullopt, unknown + " at line 1 column 10"},
      {R"({"trace":1})", std::nullopt,
       "invalid type: integer `1`, expected unit at line 1 column 10"},
      {R"({"trace": {}})", std::nullopt, "invalid type: map, expected unit at line 1 column 11"},
      {R"({"trace":[]})", std::nullopt,
       "invalid type: sequence, expected unit at line 1 column 10"},
      {R"({})", std::nullopt, "expected value at line 1 column 2"},
      {R"({"trace":null,"recording":null})", std::nullopt, "expected value at line 1 column 14"},
      {R"(3)", std::nullopt, "expected value at line 1 column 1"},
      {R"(["trace"])", std::nullopt, "expected value at line 1 column 1"},
      {R"()", std::nullopt, "EOF while parsing a value at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Reader reader(c.text);
    Result<std::size_t> index = read_unit_variant(reader, names);
    if (!c.want) {
      ASSERT_FALSE(index.ok());
      EXPECT_EQ(index.error().chain_text(), c.message);
      continue;
    }
    ASSERT_TRUE(index.ok()) << index.error().chain_text();
    EXPECT_EQ(*index, *c.want);
    EXPECT_TRUE(reader.finish().ok());  // the whole value was consumed
  }

  // A caller's own message for an unknown name.
  Reader reader(R"({"x":null})");
  // The caller's lambda replaces the unknown-name message but keeps the position, which is byte 5
  // (column 6), where null begins.
  Result<std::size_t> index = read_unit_variant(
      reader, names, [](std::string_view name) { return "no kind " + std::string(name); });
  ASSERT_FALSE(index.ok());
  EXPECT_EQ(index.error().chain_text(), "no kind x at line 1 column 6");
}

TEST(DebugQuote, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string input;
    std::string_view want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},           {"a\"b", R"("a\"b")"},
      {"t\tr\rn\n", R"("t\tr\rn\n")"},   {"back\\", R"("back\\")"},
      {std::string("\0", 1), R"("\0")"}, {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"it's/é", "\"it's/\xc3\xa9\""},   {"\xc2\x85", R"("\u{85}")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(debug_quote(c.input), c.want);
  }
}

TEST(ErrorPosition, CountsLinesAndBytes) {
  EXPECT_EQ(make_error_at("m", "ab\ncd", 4).chain_text(), "m at line 2 column 2");
  EXPECT_EQ(make_error_at("m", "ab\ncd", 5).chain_text(), "m at line 2 column 3");
  EXPECT_EQ(make_error_at("m", "ab", 9).chain_text(), "m");
  EXPECT_EQ(make_error("m").chain_text(), "m");
  FromText f = from_text("[1,\n 2]");
  EXPECT_EQ(f.ctx.error("bad", f.value.items()[1]).chain_text(), "bad at line 2 column 2");
  EXPECT_EQ(ReadContext::of_value().error("bad", f.value.items()[1]).chain_text(), "bad");
}

}  // namespace
}  // namespace corvane::json
