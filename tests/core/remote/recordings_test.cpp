// The page cursor, the query of one page and the reading of its answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/remote/remote.h"
#include "support/heap_meter.h"

namespace corvane::remote {
namespace {

using ::testing::StartsWith;

const Cursor sample_cursor{
    Window{"https://eu.posthog.example", 42, "2026-01-01", "2026-02-01 00:00"},
    Position{"2026-01-05 10:00:00.125000", "0193-s3"}};

// Pins the exact token text, so any change to the encoding, the key order or the version prefix
// fails here. It then checks that decoding that token gives back a cursor equal to the one
// encoded.
TEST(Cursor, TokenIsPinnedAndReadsBack) {
  const std::string token = encode_cursor(sample_cursor);
  // The token is compared byte for byte as a whole string and is not parsed. It is the "v1."
  // prefix followed by unpadded base64url.
  EXPECT_EQ(token,
            "v1.eyJ3aW5kb3ciOnsiaG9zdCI6Imh0dHBzOi8vZXUucG9zdGhvZy5leGFtcGxlIiwicHJvamVjdCI6NDIsIn"
            "NpbmNlIjoiMjAyNi0wMS0wMSIsInVudGlsIjoiMjAyNi0wMi0wMSAwMDowMCJ9LCJhZnRlciI6eyJzdGFydF90"
            "aW1lIjoiMjAyNi0wMS0wNSAxMDowMDowMC4xMjUwMDAiLCJzZXNzaW9uX2lkIjoiMDE5My1zMyJ9fQ");
  Result<Cursor> back = decode_cursor(token);
  // ASSERT stops the test before `*back` is read from a failed result. chain_text() prints the
  // whole error chain when it fails.
  ASSERT_TRUE(back.ok()) << back.error().chain_text();
  EXPECT_EQ(*back, sample_cursor);

  // Texts that need escapes, and every length of the last group.
  for (std::string host : {"h", "h\"\\\n\x01/\xC3\xA9", "hh", "hhh"}) {
    SCOPED_TRACE(host);
    Cursor odd = sample_cursor;
    odd.window.host = host;
    // The same text goes into the position as well, so escaping is exercised in both nested
    // objects of the cursor at once.
    odd.after.session_id = host;
    Result<Cursor> read = decode_cursor(encode_cursor(odd));
    ASSERT_TRUE(read.ok()) << read.error().chain_text();
    EXPECT_EQ(*read, odd);
  }
}

// Every accepted text must also re-encode to exactly itself. So for each byte string there is one
// text that decodes to it, and the encoder produces that text.
TEST(Base64url, DecodesOnlyCanonicalUnpaddedText) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> bytes;  // nullopt: refused
  };
  // "-_8" yields 0xFB 0xFF through the two URL-safe symbols, "YQ" is one byte from two symbols,
  // and "e30" is two bytes from three. "e31" fails because three symbols carry 18 bits for 16
  // used, and '1' (value 53) has low bits 01 where '0' (value 52) has 00. "YR" fails the same way,
  // because R (17) leaves 0001 in its four unused bits. "YWJjZ" leaves one symbol, whose 6 bits
  // are less than a byte.
  const Case cases[] = {
      {"", ""},
      {"e30", "{}"},
      {"YWJj", "abc"},
      {"YQ", "a"},
      {"-_8", "\xFB\xFF"},
      {"e30=", std::nullopt},  // padding
      {"YQ==", std::nullopt},
      {"e+0", std::nullopt},  // the other alphabet
      {"e/0", std::nullopt},
      {"e30 ", std::nullopt},  // nothing is trimmed
      {"e30\n", std::nullopt},
      {"YWJjZ", std::nullopt},  // a lone trailing symbol
      {"e31", std::nullopt},    // unused bits not zero
      {"YR", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::string> bytes = decode_base64url(c.text);
    if (c.bytes) {
      ASSERT_TRUE(bytes.ok()) << bytes.error().chain_text();
      EXPECT_EQ(*bytes, *c.bytes);
      EXPECT_EQ(encode_base64url(*bytes), c.text);
    } else {
      // Only the refusal is checked here. The error text for each stage is pinned in the cursor
      // tests below.
      EXPECT_FALSE(bytes.ok());
    }
  }
}

// A token is accepted only as "v1." followed by canonical base64url of JSON with the expected
// shape. Each of the three message starts shows which stage refused the token: the prefix, the
// base64url, or the contents.
TEST(Cursor, RefusesTokensItDidNotMake) {
  // Builds a token with a correct prefix and correct encoding, so these cases get past both
  // earlier stages and reach the JSON reader.
  const auto token = [](std::string_view json) { return "v1." + encode_base64url(json); };
  constexpr std::string_view prefix = "not a corvane v1 cursor";
  constexpr std::string_view base64 = "the cursor is not valid base64url: ";
  constexpr std::string_view malformed = "the cursor's contents are malformed: ";
  // One complete window, reused by several cases. It decodes to host "h", project 7, since "a" and
  // until "b", which is the cursor that every accepted case must yield.
  const std::string window = R"("window":{"host":"h","project":7,"since":"a","until":"b"})";
  struct Case {
    std::string name;
    std::string token;
    std::string_view message;  // start of the chain; empty: accepted
  };
  // "v1." alone passes the prefix check, and its empty base64url decodes to no bytes, which are
  // refused as malformed contents. "v1.e" fails in base64url because one symbol cannot make a
  // byte. The accepted cases show that unknown keys are ignored and whitespace around the value is
  // allowed. They also show that arrays may stand in for objects by position: host, project, since
  // and until, then the start time and session id.
  const Case cases[] = {
      {"v1. alone", "v1.", malformed},
      {"another version", "v2.e30", prefix},
      {"upper-case V", "V1.e30", prefix},
      {"no point", "v1e30", prefix},
      {"too short", "v1", prefix},
      {"empty", "", prefix},
      {"a space before", " v1.e30", prefix},
      {"padding", "v1.e30=", base64},
      {"plus", "v1.e+0", base64},
      {"slash", "v1.e/0", base64},
      {"a space after", "v1.e30 ", base64},
      {"a line feed after", "v1.e30\n", base64},
      {"non-zero unused bits", "v1.e31", base64},
      {"a lone trailing symbol", "v1.e", base64},
      {"no window", token("{}"), malformed},
      {"a key twice", token("{" + window + "," + window + R"(,"after":["t","s"]})"), malformed},
      {"a missing key",
       token(R"({"window":{"host":"h","project":7,"since":"a"},"after":["t","s"]})"), malformed},
      {"a negative project",
       token(R"({"window":{"host":"h","project":-7,"since":"a","until":"b"},"after":["t","s"]})"),
       malformed},
      {"a fractional project",
       token(R"({"window":{"host":"h","project":7.5,"since":"a","until":"b"},"after":["t","s"]})"),
       malformed},
      {"a number for a text",
       token(R"({"window":{"host":1,"project":7,"since":"a","until":"b"},"after":["t","s"]})"),
       malformed},
      {"trailing text", token("{" + window + R"(,"after":["t","s"]} x)"), malformed},
      {"not UTF-8", token("{" + window + ",\"after\":[\"\xFF\",\"s\"]}"), malformed},
      {"an unknown key", token("{" + window + R"(,"after":["t","s"],"extra":[1]})"), ""},
      {"surrounding whitespace", token(" {" + window + R"(,"after":["t","s"]} )"), ""},
      {"arrays throughout", token(R"([["h",7,"a","b"],["t","s"]])"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Cursor> cursor = decode_cursor(c.token);
    if (c.message.empty()) {
      ASSERT_TRUE(cursor.ok()) << cursor.error().chain_text();
      EXPECT_EQ(*cursor, (Cursor{Window{"h", 7, "a", "b"}, Position{"t", "s"}}));
    } else {
      ASSERT_FALSE(cursor.ok());
      // A prefix failure's chain is exactly the message, with nothing after it. Base64 and
      // malformed failures add a cause after their message, so for those only the start is
      // compared.
      if (c.message == prefix) {
        EXPECT_EQ(cursor.error().chain_text(), prefix);
      } else {
        EXPECT_THAT(cursor.error().chain_text(), StartsWith(std::string(c.message)));
      }
    }
  }
}

// The window bounds and the position travel in the request's "values" map and are never spliced
// into the query text. This test pins both the body and the tail of the query.
TEST(RecordingsQuery, BindsTheWindowAndPositionAsValues) {
  // `since` holds a quote and a comment marker, so pasting it into the query text would show. The
  // check at the end of this test makes sure the year never appears in the text.
  const Window window{"https://h", 1, "2026-01-01'--", "now"};
  const std::string first = recordings_query_body(window, std::nullopt, 3);
  // The query asks for one row more than the limit, so a limit of 3 becomes LIMIT 4 and the extra
  // row tells whether a next page exists. `false` leaves out the position condition.
  const std::string query = recordings_query_text(3, false);
  // The expected query is quoted with the same JSON writer, so this comparison does not depend on
  // which characters the query text contains.
  std::string quoted;
  json::Writer w(quoted);
  w.string(query);
  (void)w.finish();
  EXPECT_EQ(first, R"({"name":"corvane recordings list","query":{"kind":"HogQLQuery","query":)" +
                       quoted + R"(,"values":{"since":"2026-01-01'--","until":"now"}}})");
  EXPECT_THAT(query, ::testing::EndsWith(" DAY)) ORDER BY start_time ASC, session_id ASC LIMIT 4"));
  EXPECT_EQ(query.find("2026"), std::string::npos);

  // With a position, cursor_start and cursor_id are appended after since and until. The quote in
  // the session id comes out escaped as \".
  const std::string later = recordings_query_body(window, Position{"t0", "s\"1"}, 1000);
  EXPECT_THAT(later, ::testing::EndsWith(R"(,"values":{"since":"2026-01-01'--","until":"now",)"
                                         R"("cursor_start":"t0","cursor_id":"s\"1"}}})"));
  // The position condition keeps only rows strictly after the position in (start_time, session_id)
  // order: a later start, or the same start and a greater id. This matches the ORDER BY, so
  // consecutive pages neither skip nor repeat a row. A limit of 1000 becomes LIMIT 1001.
  EXPECT_THAT(
      recordings_query_text(1000, true),
      ::testing::EndsWith(
          " DAY)) AND (start_time > parseDateTimeBestEffort({cursor_start}) OR (start_time = "
          "parseDateTimeBestEffort({cursor_start}) AND session_id > {cursor_id})) ORDER BY "
          "start_time ASC, session_id ASC LIMIT 1001"));
}

// The answer must be an object whose "columns" is an array of strings and whose "results" is an
// array of arrays, each as wide as the columns. A page is its rows as objects plus a next cursor
// when more rows than the limit arrived.
TEST(QueryPage, ReadsTheAnswerStrictly) {
  const Window window{"https://h/", 1, "a", "b"};
  struct Case {
    std::string name;
    std::string text;
    std::size_t limit;
    std::string want;  // the page as "rows|cursor", or the error's chain start
  };
  // With limit 2 and three rows, the third row is dropped and the cursor is built from the last
  // kept row: s2 at its start time, in the same window.
  const std::string next_after_s2 = encode_cursor(Cursor{window, Position{"2026-01-02", "s2"}});
  // A repeated column keeps the place of its first occurrence and takes the later value, so
  // [1,2,3] under a,b,a reads {"a":3,"b":2}. A start_time or session_id that is missing or not a
  // string matters only when a cursor must be built. With limit 1 and a single row, the number 5
  // is kept as it is.
  const Case cases[] = {
      {"not JSON", "{", 5, "query response is not JSON: "},
      {"not an object", "[]", 5, "query response has no columns"},
      {"no columns", R"({"results":[]})", 5, "query response has no columns"},
      {"null columns", R"({"columns":null,"results":[]})", 5, "query response has no columns"},
      {"columns not an array", R"({"columns":"a","results":[]})", 5,
       "query response has no columns"},
      {"a column that is no string", R"({"columns":["a",1],"results":[]})", 5,
       "query column is not a string"},
      {"no results", R"({"columns":["a"]})", 5, "query response has no results"},
      {"results not an array", R"({"columns":["a"],"results":{}})", 5,
       "query response has no results"},
      {"a row that is no array", R"({"columns":["a"],"results":[{"a":1}]})", 5,
       "query row is not an array"},
      {"a row too short", R"({"columns":["a","b"],"results":[[1,2],[1]]})", 5,
       "query row width does not match its columns"},
      {"an empty page", R"({"columns":["a"],"results":[],"types":[]})", 5, "|null"},
      {"empty columns and rows", R"({"columns":[],"results":[[],[]]})", 5, "{},{}|null"},
      {"a repeated column keeps its first place and its later value",
       R"({"columns":["a","b","a"],"results":[[1,2,3]]})", 5, R"({"a":3,"b":2}|null)"},
      {"exactly the limit",
       R"({"columns":["session_id","start_time"],"results":[["s1","2026-01-01"],["s2","2026-01-02"]]})",
       2,
       R"({"session_id":"s1","start_time":"2026-01-01"},{"session_id":"s2","start_time":"2026-01-02"}|null)"},
      {"one more than the limit",
       R"({"columns":["session_id","start_time"],"results":[["s1","2026-01-01"],["s2","2026-01-02"],["s3",null]]})",
       2,
       R"({"session_id":"s1","start_time":"2026-01-01"},{"session_id":"s2","start_time":"2026-01-02"}|)" +
           next_after_s2},
      {"no start time where a cursor is needed",
       R"({"columns":["session_id","start_time"],"results":[["s1",5],["s2","x"]]})", 1,
       "row has no start_time"},
      {"no start time on the last page",
       R"({"columns":["session_id","start_time"],"results":[["s1",5]]})", 1,
       R"({"session_id":"s1","start_time":5}|null)"},
      {"no session id where a cursor is needed",
       R"({"columns":["start_time"],"results":[["t1"],["t2"]]})", 1, "row has no session_id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<RecordingPage> page = read_query_page(c.text, c.limit, window);
    // Failures compare only the start of the chain, because some errors, such as the JSON one,
    // append a cause after it.
    if (!page.ok()) {
      EXPECT_THAT(page.error().chain_text(), StartsWith(c.want));
      continue;
    }
    std::string got;
    // Each row is rebuilt through object(i), joined with commas, then "|" and the cursor or "null"
    // is added, which is the same form as `want`.
    for (std::size_t i = 0; i < page->recordings.rows.size(); ++i) {
      if (!got.empty()) got += ",";
      got += json::to_string(page->recordings.object(i));
    }
    got += "|" + page->next_cursor.value_or("null");
    EXPECT_EQ(got, c.want);
  }
}

// Two shapes of answer must each read with a peak heap of at most eight times the answer's size.
// The shapes are a very wide row, and a full page under one very long column name.
TEST(QueryPage, CostsASmallMultipleOfTheAnswerWhateverItsColumns) {
  // Many columns (each pairing of a row with its names once took a search
  // per column), and a long name over a full page of rows (each row once
  // held a copy of every name).
  constexpr std::size_t many = 200'000;
  // The names run c0 to c199999, then c0 again. The one row holds zeros with a final 1, so it has
  // 200,001 values to match 200,001 names.
  std::string wide = R"({"columns":[)";
  for (std::size_t i = 0; i < many; ++i)
    wide += (i == 0 ? "\"c" : ",\"c") + std::to_string(i) + "\"";
  wide += R"(,"c0"],"results":[[)";
  for (std::size_t i = 0; i < many; ++i) wide += i == 0 ? "0" : ",0";
  wide += ",1]]}";
  const std::string long_name(64 << 10, 'n');
  std::string tall = R"({"columns":[")" + long_name + R"("],"results":[)";
  // Exactly max_page_limit rows, read with the same limit, so there is no extra row and no cursor
  // is needed.
  for (std::size_t i = 0; i < max_page_limit; ++i) tall += i == 0 ? "[\"x\"]" : ",[\"x\"]";
  tall += "]}";
  struct Case {
    std::string_view name;
    // A reference, so that the large texts are not copied into the array. Both texts outlive the
    // loop.
    const std::string& text;
    std::size_t rows;
    std::size_t columns;
  };
  const Case cases[] = {
      {"200,000 columns, one repeated", wide, 1, many},
      {"a 64 KiB column name and a full page", tall, max_page_limit, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::HeapMeter meter;
    Result<RecordingPage> page =
        read_query_page(c.text, max_page_limit, Window{"https://h/", 1, "a", "b"});
    ASSERT_TRUE(page.ok()) << page.error().chain_text();
    EXPECT_EQ(page->recordings.rows.size(), c.rows);
    // The repeated c0 counts once, so there are 200,000 columns and not 200,001.
    EXPECT_EQ(page->recordings.columns.size(), c.columns);
    EXPECT_LE(meter.peak_bytes(), 8 * c.text.size());
  }
  // With limit 1 and one row, no cursor is built, so the missing session_id and start_time columns
  // do not matter.
  Result<RecordingPage> page = read_query_page(wide, 1, Window{"https://h/", 1, "a", "b"});
  ASSERT_TRUE(page.ok());
  const json::Value first = page->recordings.object(0);
  ASSERT_EQ(first.size(), many);
  // c0 keeps its first place but takes the value 1 from the repeated column at the end of the row.
  EXPECT_EQ(first.members()[0].key.view(), "c0");
  EXPECT_EQ(json::to_string(first.members()[0].value), "1");  // the later value
}

// Input nested a million levels deep must end in an error and not exhaust the stack. Both readers
// are tried at each place a nested value can sit.
TEST(PageReaders, EndCleanlyOnInputAMillionLevelsDeep) {
  constexpr std::size_t million = 1'000'000;
  const std::string arrays = std::string(million, '[') + std::string(million, ']');
  std::string objects;
  for (std::size_t i = 0; i < million; ++i) objects += "{\"a\":";
  objects += "1" + std::string(million, '}');

  // The deep value is tried as the whole answer, inside the columns, and inside a row value. Each
  // is reported as "not JSON", so the refusal comes from parsing before any shape check.
  const std::pair<std::string_view, std::string> pages[] = {
      {"an answer", arrays},
      {"a column", R"({"columns":[)" + arrays + "]}"},
      {"a row", R"({"columns":["x"],"results":[[)" + objects + "]]}"},
  };
  for (const auto& [name, text] : pages) {
    SCOPED_TRACE(name);
    Result<RecordingPage> page = read_query_page(text, 5, Window{"https://h/", 1, "a", "b"});
    ASSERT_FALSE(page.ok());
    EXPECT_THAT(page.error().chain_text(), StartsWith("query response is not JSON: "));
  }
  // Each deep value is wrapped in a valid prefix and valid base64url, so only the contents reader
  // can refuse it.
  const std::pair<std::string_view, std::string> cursors[] = {
      {"a cursor", arrays},
      {"its window", R"({"window":)" + objects + "}"},
      {"its host", R"({"window":{"host":)" + arrays + "}}"},
  };
  for (const auto& [name, text] : cursors) {
    SCOPED_TRACE(name);
    Result<Cursor> cursor = decode_cursor("v1." + encode_base64url(text));
    ASSERT_FALSE(cursor.ok());
    EXPECT_THAT(cursor.error().chain_text(), StartsWith("the cursor's contents are malformed: "));
  }
}

}  // namespace
}  // namespace corvane::remote
