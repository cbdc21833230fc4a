/*
 * Reads one small record, Pair, under a range of RecordOptions and checks the outcome from three
 * paths side by side: a parsed Value with its text (messages carry line and column), the same
 * Value with no text, and the pull Reader. Each Case lists the three expected summary strings, and
 * run_cases compares them one by one. The later tests use other small records to cover message
 * helpers, singular and plural counts, pulled fields read through Result readers, held-aside
 * members, `via` readers and fields needed only in arrays.
 */
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/json.h"
#include "core/json/record.h"

namespace corvane::json {
namespace {

// The record under test. `kept` is filled only by the unknown-key handlers below, in the order the
// keys appear, and under the default options it stays empty.
struct Pair {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::string> note;
  std::vector<std::string> kept;  // undeclared keys, with UnknownKeys::keep
};

// Declaration order is also the positional order, so ["a",2,"n"] fills name, count and note in
// turn. It is also the order the "expected one of" message lists the names in.
constexpr Field<Pair> pair_fields[] = {
    {"name", into<&Pair::name>},
    {"count", into<&Pair::count>},
    {"note", into<&Pair::note>, Need::optional},
};

// Unknown-key handler for the Value paths. It records the key and returns Done without looking at
// the member's value.
Status keep_value_key(const Member& m, Pair& out) {
  out.kept.push_back(m.key.str());
  return Done{};
}

// Pull counterpart of pair_fields. Names, order and needs must match it, or the three outcomes
// would stop agreeing.
constexpr PullField<Pair> pull_pair_fields[] = {
    {"name", pull_into<&Pair::name>},
    {"count", pull_into<&Pair::count>},
    {"note", pull_into<&Pair::note>, Need::optional},
};

// A pull handler is positioned at the member's value and must consume it, here with skip_value, so
// that reading can go on with the next member.
Status keep_pull_key(std::string_view key, Reader& r, Pair& out) {
  out.kept.emplace_back(key);
  return r.skip_value();
}

// Gives the error chain text, or else name/count/note with "-" for an absent note and then "+key"
// for each kept key. For example, name "a", count 2, no note and kept x and y give "a/2/-+x+y".
std::string summary(const Status& s, const Pair& p) {
  if (!s.ok()) return s.error().chain_text();
  std::string out = p.name + "/" + std::to_string(p.count) + "/" + p.note.value_or("-");
  for (const std::string& k : p.kept) out += "+" + k;
  return out;
}

// The record read three ways: from a value parsed with offsets (messages
// point into the text), from a value without its text, and by the pull reader.
struct Outcomes {
  std::string from_text;
  std::string from_memory;
  std::string pulled;
};

// A parse failure goes into from_text alone and leaves the other two empty. Each path fills its
// own default-constructed Pair, so no path sees what another one wrote.
Outcomes read_three_ways(std::string_view text, const RecordOptions& options) {
  Outcomes out;
  const Record<Pair> record{"Pair", pair_fields, options, keep_value_key};
  Result<Value> v = parse(text, ReadOptions::for_records());
  if (!v.ok()) return {v.error().chain_text(), "", ""};
  Pair a;
  out.from_text = summary(read_record(v.value(), ReadContext::of_text(text), record, a), a);
  Pair b;
  out.from_memory = summary(read_record(v.value(), ReadContext::of_value(), record, b), b);

  const PullRecord<Pair> pull_record{"Pair", pull_pair_fields, options, keep_pull_key};
  Reader r(text, ReadOptions::for_records());
  Pair c;
  // finish runs only after a successful read, so text left over after the record is reported in
  // the pulled outcome.
  Status pulled = read_record(r, pull_record, c);
  if (pulled.ok()) pulled = r.finish();
  out.pulled = summary(pulled, c);
  return out;
}

struct Case {
  std::string_view name;
  std::string_view text;
  RecordOptions options;
  Outcomes want;
};

// Each of the three outcomes is checked on its own, so a mismatch in one path does not hide the
// others.
void run_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcomes got = read_three_ways(c.text, c.options);
    EXPECT_EQ(got.from_text, c.want.from_text);
    EXPECT_EQ(got.from_memory, c.want.from_memory);
    EXPECT_EQ(got.pulled, c.want.pulled);
  }
}

// The cases below show what the defaults do: arrays are accepted as records, a repeated field is
// refused, undeclared keys are skipped, and a missing field points at the closing bracket.
constexpr RecordOptions defaults{};

// In "not a record" the two leading spaces put the string at column 3. In the last case
// `{"count":` is 9 bytes, so the -1 starts at column 10, and that field error ends the read before
// the missing name is reported.
TEST(ReadRecord, ReadsObjectsAndPositionalArrays) {
  RecordOptions objects_only;
  objects_only.positional = false;
  const Case cases[] = {
      {"object", R"({"count":2,"name":"a"})", defaults, {"a/2/-", "a/2/-", "a/2/-"}},
      {"optional field",
       R"({"name":"a","count":2,"note":"n"})",
       defaults,
       {"a/2/n", "a/2/n", "a/2/n"}},
      {"null optional",
       R"({"name":"a","count":2,"note":null})",
       defaults,
       {"a/2/-", "a/2/-", "a/2/-"}},
      {"array", R"(["a",2,"n"])", defaults, {"a/2/n", "a/2/n", "a/2/n"}},
      {"array without the optional field", R"(["a",2])", defaults, {"a/2/-", "a/2/-", "a/2/-"}},
      {"not a record",
       R"(  "x")",
       defaults,
       {"invalid type: string \"x\", expected struct Pair at line 1 column 3",
        "invalid type: string \"x\", expected struct Pair",
        "invalid type: string \"x\", expected struct Pair at line 1 column 3"}},
      {"array when only objects are records",
       R"(["a",2])",
       objects_only,
       {"invalid type: sequence, expected struct Pair at line 1 column 1",
        "invalid type: sequence, expected struct Pair",
        "invalid type: sequence, expected struct Pair at line 1 column 1"}},
      {"bad value before a missing field",
       R"({"count":-1})",
       defaults,
       {"invalid value: integer `-1`, expected u32 at line 1 column 10",
        "invalid value: integer `-1`, expected u32",
        "invalid value: integer `-1`, expected u32 at line 1 column 10"}},
  };
  run_cases(cases);
}

// Only the pulled outcome moves with At::last_read. Both Value paths point at column 12 under
// either of the first two options, and At::none drops the position from all three.
TEST(ReadRecord, MissingFieldsPointWhereTheOptionsSay) {
  RecordOptions last_read;
  last_read.missing_at = At::last_read;
  RecordOptions nowhere;
  nowhere.missing_at = At::none;
  // The closing bracket is byte 11 (column 12); the pull reader has read
  // it, so its last byte read is column 13.
  const std::string_view text = R"({"name":"a"})";
  const Case cases[] = {
      {"closing bracket",
       text,
       defaults,
       {"missing field `count` at line 1 column 12", "missing field `count`",
        "missing field `count` at line 1 column 12"}},
      {"last byte read",
       text,
       last_read,
       {"missing field `count` at line 1 column 12", "missing field `count`",
        "missing field `count` at line 1 column 13"}},
      {"no position",
       text,
       nowhere,
       {"missing field `count`", "missing field `count`", "missing field `count`"}},
  };
  run_cases(cases);
}

// The byte count runs: the comma before the second "name" is byte 21 (column 22) and its value "b"
// is byte 29. With last_wins the second value overwrites the first, which gives "b/1/-".
TEST(ReadRecord, DuplicateFieldsAreRefusedOrTheLastWins) {
  RecordOptions last_wins;
  last_wins.duplicates = Duplicates::last_wins;
  RecordOptions after_key;
  after_key.duplicate_at = At::last_read;
  const std::string_view text = R"({"name":"a","count":1,"name":"b"})";
  const Case cases[] = {
      // From a value the error points at the repeated value (byte 29); the
      // pull reader points at the start of the member, before its comma.
      {"refused",
       text,
       defaults,
       {"duplicate field `name` at line 1 column 30", "duplicate field `name`",
        "duplicate field `name` at line 1 column 22"}},
      {"refused after the key",
       text,
       after_key,
       {"duplicate field `name` at line 1 column 30", "duplicate field `name`",
        "duplicate field `name` at line 1 column 30"}},
      {"last wins", text, last_wins, {"b/1/-", "b/1/-", "b/1/-"}},
  };
  run_cases(cases);
}

// In ["a",2,"n",4] the extra 4 is byte 11, column 12. Under the defaults the text-based paths say
// "trailing characters" and the memory path gives a length message instead. fewer_elements counts
// every element (5) and still points at the first extra one.
TEST(ReadRecord, ArraysTooLongOrTooShort) {
  RecordOptions trailing;
  trailing.long_array = LongArray::trailing;
  RecordOptions fewer;
  fewer.long_array = LongArray::fewer_elements;
  RecordOptions in_sequence;
  in_sequence.long_array = LongArray::in_sequence;
  RecordOptions by_position;
  by_position.short_length = ShortLength::field_position;
  RecordOptions short_first;
  short_first.short_first = true;
  // in_sequence reports at the opening bracket, column 1. The pull reader cannot count the
  // elements first, so it fails instead on -2 at byte 5. For a short array, ["a"] reports at its
  // closing bracket, byte 4, column 5.
  const Case cases[] = {
      {"long, by source",
       R"(["a",2,"n",4])",
       defaults,
       {"trailing characters at line 1 column 12",
        "invalid length 4, expected fewer elements in array",
        "trailing characters at line 1 column 12"}},
      {"long, trailing",
       R"(["a",2,"n",4])",
       trailing,
       {"trailing characters at line 1 column 12", "trailing characters",
        "trailing characters at line 1 column 12"}},
      {"long, fewer elements",
       R"(["a",2,"n",4,5])",
       fewer,
       {"invalid length 5, expected fewer elements in array at line 1 column 12",
        "invalid length 5, expected fewer elements in array",
        "invalid length 5, expected fewer elements in array at line 1 column 12"}},
      // Checked before any field is read: the bad count is not reported.
      {"long, in sequence",
       R"(["a",-2,"n",4])",
       in_sequence,
       {"invalid length 4, expected 3 elements in sequence at line 1 column 1",
        "invalid length 4, expected 3 elements in sequence",
        "invalid value: integer `-2`, expected u32 at line 1 column 6"}},
      {"short",
       R"(["a"])",
       defaults,
       {"invalid length 1, expected struct Pair with 3 elements at line 1 column 5",
        "invalid length 1, expected struct Pair with 3 elements",
        "invalid length 1, expected struct Pair with 3 elements at line 1 column 5"}},
      // A value knows its length before reading a field; the pull reader
      // does not.
      {"short before a bad field",
       R"([5])",
       short_first,
       {"invalid length 1, expected struct Pair with 3 elements at line 1 column 3",
        "invalid length 1, expected struct Pair with 3 elements",
        "invalid type: integer `5`, expected a string at line 1 column 2"}},
      {"bad field before short",
       R"([5])",
       defaults,
       {"invalid type: integer `5`, expected a string at line 1 column 2",
        "invalid type: integer `5`, expected a string",
        "invalid type: integer `5`, expected a string at line 1 column 2"}},
      {"empty, field position",
       R"([])",
       by_position,
       {"invalid length 0, expected struct Pair with 3 elements at line 1 column 2",
        "invalid length 0, expected struct Pair with 3 elements",
        "invalid length 0, expected struct Pair with 3 elements at line 1 column 2"}},
  };
  run_cases(cases);
}

// The value of "x" starts at byte 16, column 17. Its nested [1,{}] is skipped or kept as a whole
// in every path. Under refuse the read stops at "x" and never reaches "y".
TEST(ReadRecord, UndeclaredKeysSkippedKeptOrRefused) {
  RecordOptions keep;
  keep.unknown = UnknownKeys::keep;
  RecordOptions refuse;
  refuse.unknown = UnknownKeys::refuse;
  const std::string_view text = R"({"name":"a","x":[1,{}],"count":2,"y":null})";
  const Case cases[] = {
      {"skipped", text, defaults, {"a/2/-", "a/2/-", "a/2/-"}},
      {"kept", text, keep, {"a/2/-+x+y", "a/2/-+x+y", "a/2/-+x+y"}},
      {"refused",
       text,
       refuse,
       {"unknown field `x`, expected one of `name`, `count`, `note` at line 1 column 17",
        "unknown field `x`, expected one of `name`, `count`, `note`",
        "unknown field `x`, expected one of `name`, `count`, `note` at line 1 column 17"}},
  };
  run_cases(cases);
}

// An empty name list reads "there are no fields", one name stands alone and two are joined with
// "or". A count of 1 uses the singular "element".
TEST(RecordMessages, NameTheFieldsAndTheCount) {
  constexpr std::string_view one[] = {"a"};
  constexpr std::string_view two[] = {"a", "b"};
  EXPECT_EQ(unknown_field_message("k", {}), "unknown field `k`, there are no fields");
  EXPECT_EQ(unknown_field_message("k", one), "unknown field `k`, expected `a`");
  EXPECT_EQ(unknown_field_message("k", two), "unknown field `k`, expected `a` or `b`");
  EXPECT_EQ(short_record_message(0, "Kind", 1),
            "invalid length 0, expected struct Kind with 1 element");
  EXPECT_EQ(sequence_length_message(3, 2), "invalid length 3, expected 2 elements in sequence");
}

// A one-field record cut short counts "1 element", or "1 elements" for the
// records whose wording has always said so; from a value and pulled alike.
TEST(ReadRecord, OneFieldRecordsCountInTheSingularUnlessAlwaysPlural) {
  struct One {
    std::string name;
  };
  static constexpr Field<One> fields[] = {{"name", into<&One::name>}};
  static constexpr PullField<One> pull_fields[] = {{"name", pull_into<&One::name>}};
  RecordOptions plural;
  plural.always_plural = true;
  struct Row {
    std::string_view name;
    RecordOptions options;
    std::string_view want;
  };
  const Row rows[] = {
      {"singular", defaults,
       "invalid length 0, expected struct One with 1 element at line 1 column 2"},
      {"always plural", plural,
       "invalid length 0, expected struct One with 1 elements at line 1 column 2"},
  };
  constexpr std::string_view text = "[]";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Result<Value> v = parse(text, ReadOptions::for_records());
    ASSERT_TRUE(v.ok());
    One a;
    Status from_value = read_record(v.value(), ReadContext::of_text(text),
                                    Record<One>{"One", fields, row.options}, a);
    ASSERT_FALSE(from_value.ok());
    EXPECT_EQ(from_value.error().chain_text(), row.want);
    Reader r(text);
    One b;
    Status pulled = read_record(r, PullRecord<One>{"One", pull_fields, row.options}, b);
    ASSERT_FALSE(pulled.ok());
    // The fourth argument asks for the always-plural wording.
    EXPECT_EQ(pulled.error().chain_text(), row.want);
  }
  // Two fields and more are plural either way.
  EXPECT_EQ(short_record_message(1, "Pair", 2, true),
            "invalid length 1, expected struct Pair with 2 elements");
}

// Pulled fields filled by readers that return a Result: an optional member
// takes null as absent (dropping what it held), anything else goes to the
// reader, whose error stands.
struct Sized {
  std::string name;
  // The default of 5 shows an absent field left alone ("a/5"), while null resets it to empty
  // ("b/-").
  std::optional<double> size = 5.0;
};

// peek does not consume, so the error lands on the offending byte. In {"name":1} that is byte 8,
// column 9. An error from read_string is passed on unchanged.
Result<std::string> read_name(Reader& r) {
  if (r.peek() != '"') return r.error("not a name");
  std::string scratch;
  Result<std::string_view> s = r.read_string(scratch);
  if (!s.ok()) return std::move(s.error());
  return std::string(s.value());
}

// A float keeps its double and any other number is converted from its unsigned value, so "2"
// becomes 2.0.
Result<double> read_size(Reader& r) {
  Result<Number> n = r.read_number();
  if (!n.ok()) return std::move(n.error());
  return n.value().type == NumberType::f64 ? n.value().d : static_cast<double>(n.value().u);
}

constexpr PullField<Sized> sized_fields[] = {
    {"name", pull_via<&Sized::name, read_name>},
    {"size", pull_via<&Sized::size, read_size>, Need::optional},
};

TEST(ReadRecord, PulledFieldsThroughResultReaders) {
  const PullRecord<Sized> record{"Sized", sized_fields};
  struct Row {
    std::string_view text;
    std::string_view want;
  };
  // "nul" is not null, so it goes to read_size, and the number reader's error, at byte 22 (column
  // 23), is the one reported.
  const Row rows[] = {
      {R"({"name":"a"})", "a/5"},
      {R"({"name":"a","size":2})", "a/2"},
      {R"({"size":null,"name":"b"})", "b/-"},
      {R"(["c",null])", "c/-"},
      {R"({"name":1})", "not a name at line 1 column 9"},
      {R"({"name":"a","size":nul})", "expected value at line 1 column 23"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Reader r(row.text);
    Sized out;
    Status s = read_record(r, record, out);
    // The cast to int prints 2.0 as "2" instead of to_string's "2.000000".
    const std::string got =
        s.ok() ? out.name + "/" + (out.size ? std::to_string(static_cast<int>(*out.size)) : "-")
               : s.error().chain_text();
    EXPECT_EQ(got, row.want);
  }
}

// Held-aside members (a tagged record's own keys) read as one record, the
// missing field pointing at the whole object.
TEST(ReadMembers, ReadsMembersHeldAside) {
  // The second "name" value starts at byte 30, column 31, and the closing brace is byte 33, column
  // 34. Leaving out "kind" keeps it from counting as an undeclared key.
  const std::string_view text = R"({"kind":"k","name":"a","name":"b"})";
  Result<Value> v = parse(text, ReadOptions::for_records());
  ASSERT_TRUE(v.ok());
  const ReadContext ctx = ReadContext::of_text(text);
  std::vector<const Member*> held;
  for (const Member& m : v->members()) {
    if (m.key != "kind") held.push_back(&m);
  }
  const Record<Pair> record{"Pair", pair_fields};
  Pair p;
  // With only the first name held, count is missing, and it is reported at the whole object's
  // closing brace. With both held, the repeated name fails at its value.
  Status first =
      read_members(std::span<const Member* const>(held).first(1), v.value(), ctx, record, p);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().chain_text(), "missing field `count` at line 1 column 34");
  Status both = read_members(held, v.value(), ctx, record, p);
  ASSERT_FALSE(both.ok());
  EXPECT_EQ(both.error().chain_text(), "duplicate field `name` at line 1 column 31");
}

// Maps only ASCII a–z to upper case by subtracting 32, leaving other bytes as they are. A
// read_string error is returned untouched.
Result<std::string> upper(const Value& v, const ReadContext& ctx) {
  Result<std::string> s = read_string(v, ctx);
  if (s.ok()) {
    for (char& c : s.value()) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return s;
}

// `via` stores what a reader returns; an optional member takes null as
// absent. Undeclared keys can be held aside for a record flattened in.
TEST(ReadRecord, ReadersThatReturnResultsAndHeldKeys) {
  // This table leaves out count, so this record does not require it. A null note therefore clears
  // the "old" value set before the read.
  static constexpr Field<Pair> fields[] = {
      {"name", via<&Pair::name, upper>},
      {"note", via<&Pair::note, upper>, Need::optional},
  };
  RecordOptions options;
  options.unknown = UnknownKeys::keep;
  const Record<Pair> record{"Pair", fields, options};
  const std::string_view text = R"({"name":"ab","x":1,"note":null,"y":2})";
  Result<Value> v = parse(text, ReadOptions::for_records());
  ASSERT_TRUE(v.ok());
  Pair p;
  p.note = "old";
  std::vector<const Member*> held;
  // Passing `held` with UnknownKeys::keep collects pointers to the undeclared members x and y in
  // document order, which the asserts below check.
  Status s = read_record(v.value(), ReadContext::of_text(text), record, p, &held);
  ASSERT_TRUE(s.ok()) << s.error().chain_text();
  EXPECT_EQ(p.name, "AB");
  EXPECT_FALSE(p.note.has_value());
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0]->key.view(), "x");
  EXPECT_EQ(held[1]->key.view(), "y");

  Result<Value> bad = parse(R"({"name":1})", ReadOptions::for_records());
  ASSERT_TRUE(bad.ok());
  // The integer 1 is byte 8 of {"name":1}, column 9.
  Status failed = read_record(bad.value(), ReadContext::of_text(R"({"name":1})"), record, p);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().chain_text(),
            "invalid type: integer `1`, expected a string at line 1 column 9");
}

// A field needed only in the positional form: an object may leave it out,
// an array must not end before it.
TEST(ReadRecord, FieldsNeededOnlyInArrays) {
  struct Box {
    double w = 0;
    std::optional<double> h;
  };
  // w is optional anywhere and h is needed only positionally, so "{}" reads but an array must
  // reach h.
  static constexpr PullField<Box> fields[] = {
      {"w", pull_into<&Box::w>, Need::optional},
      {"h", pull_into<&Box::h>, Need::in_array},
  };
  RecordOptions options;
  options.missing_at = At::last_read;
  const PullRecord<Box> record{"Box", fields, options};
  struct Row {
    std::string_view text;
    std::string_view want;
  };
  // With missing_at set to last_read, "[1]" points one past its bracket at column 4, and "[]"
  // points at column 3.
  const Row rows[] = {
      {"{}", "ok"},
      {"[1,null]", "ok"},
      {"[1]", "invalid length 1, expected struct Box with 2 elements at line 1 column 4"},
      {"[]", "invalid length 0, expected struct Box with 2 elements at line 1 column 3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Reader r(row.text);
    Box box;
    Status s = read_record(r, record, box);
    EXPECT_EQ(s.ok() ? std::string("ok") : s.error().chain_text(), row.want);
  }
}

}  // namespace
}  // namespace corvane::json
