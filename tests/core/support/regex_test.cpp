#include "core/support/regex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace corvane::support {
namespace {

Regex compiled(std::string_view pattern, RegexOptions options = {}) {
  Result<Regex> r = Regex::compile(pattern, options);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().chain_text());
  return std::move(r).value();
}

TEST(Regex, MatchesLikeTheVocabularyDialect) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    bool want;
  };
  const Case cases[] = {
      // \b is a Unicode word boundary: letters outside ASCII are word characters.
      {R"(\bfailed\b)", "Upload failed", true},
      {R"(\bfailed\b)", "failedover", false},
      {R"(\bfehler\b)", "Dateifehler", false},
      {R"(\bé\b)", "café", false},
      {R"(\bcafé\b)", "un café noir", true},
      // Classes match whole Unicode characters.
      {"^[^/]+$", "日本", true},
      {"^.$", "😀", true},
      {R"(^\w+$)", "Größe", true},
      // (?i) folds case by Unicode rules.
      {"(?i)größe", "GRÖSSE", false},  // simple folding only: ß is not SS
      {"(?i)straße", "STRAßE", true},
      {"(?i)ΣΊΣΥΦΟΣ", "σίσυφος", true},
      // $ only at the very end; ^ only at the very start.
      {"a$", "a\n", false},
      {"a$", "a", true},
      {"^b", "a\nb", false},
      // "." refuses a line feed only.
      {"^a.b$", "a\nb", false},
      {"^a.b$", "a\rb", true},
      // Case-sensitive unless the pattern says otherwise.
      {"error", "ERROR", false},
      {"(?i)error", "ERROR", true},
      // Escaped metacharacters of the escape set are literal.
      {R"(^\#\&\-\~$)", "#&-~", true},
      {R"(\x{2028})", "a\u2028b", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + std::string(c.text));
    EXPECT_EQ(compiled(c.pattern).is_match(c.text).value(), c.want);
  }
}

TEST(Regex, CaseInsensitiveOption) {
  Regex plain = compiled("straße");
  Regex folded = compiled("straße", RegexOptions{.case_insensitive = true});
  EXPECT_FALSE(plain.is_match("STRAßE").value());
  EXPECT_TRUE(folded.is_match("STRAßE").value());
  EXPECT_TRUE(folded.case_insensitive());
  EXPECT_EQ(folded.source(), "straße");
}

TEST(Regex, InvalidPatternNamesPatternAndEngineError) {
  struct Case {
    std::string_view pattern;
    std::string_view want_prefix;
  };
  const Case cases[] = {
      {"(", "invalid pattern \"(\": missing closing parenthesis"},
      {"a\"b\\", "invalid pattern \"a\\\"b\\\\\": \\ at end of pattern"},
      {"[\n\t\r", "invalid pattern \"[\\n\\t\\r\": missing terminating ] for character class"},
      {"x{2,1}", "invalid pattern \"x{2,1}\": numbers out of order in {} quantifier"},
      {"\xff", "invalid pattern \"\xff\": UTF-8 error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Result<Regex> r = Regex::compile(c.pattern);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().substr(0, c.want_prefix.size()), c.want_prefix)
        << r.error().message();
    EXPECT_NE(r.error().message().find(" at offset "), std::string::npos);
  }
}

TEST(Regex, EscapeMakesEveryTextLiteral) {
  EXPECT_EQ(escape_regex(R"(\.+*?()|[]{}^$#&-~)"), R"(\\\.\+\*\?\(\)\|\[\]\{\}\^\$\#\&\-\~)");
  EXPECT_EQ(escape_regex("a/b c:é"), "a/b c:é");
  const std::string texts[] = {"a.b", "(x)", "[a-z]{2}", "^$", "#tag & ~x", "\\d+", "a|b", "日本?"};
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Regex r = compiled("^" + escape_regex(text) + "$");
    EXPECT_TRUE(r.is_match(text).value());
    EXPECT_FALSE(r.is_match(text + "x").value());
  }
  EXPECT_FALSE(compiled("^" + escape_regex("a.b") + "$").is_match("axb").value());
}

TEST(Regex, FindAndCapturesReportByteOffsets) {
  Regex r = compiled("([0-9]+)(?:\\.([0-9]+))?(ms|s)");
  const std::string text = "é took 12ms then 1.5s";
  std::optional<RegexCaptures> first = r.captures(text).value();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->whole().of(text), "12ms");
  EXPECT_EQ(first->group(text, 1), "12");
  EXPECT_EQ(first->group(text, 2), std::nullopt);  // the fraction took no part
  EXPECT_EQ(first->group(text, 3), "ms");
  EXPECT_EQ(first->group(text, 9), std::nullopt);
  EXPECT_EQ(r.capture_count(), 3u);

  std::vector<RegexCaptures> all = r.captures_all(text).value();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].group(text, 2), "5");

  // A search from an offset still sees the text before it.
  Regex word = compiled(R"(\bab)");
  EXPECT_EQ(word.find("xab ab", 1).value(), (RegexSpan{4, 6}));
  EXPECT_EQ(word.find("ab", 3).value(), std::nullopt);
}

TEST(Regex, FindAllAndSplit) {
  struct Case {
    std::string_view pattern;
    std::string_view text;
    std::vector<std::string_view> pieces;
  };
  const Case cases[] = {
      {R"(\{[^}]+\})", "Delete {a} and {b}", {"Delete ", " and ", ""}},
      {R"(\{[^}]+\})", "{n} selected", {"", " selected"}},
      {R"(\{[^}]+\})", "Open {}", {"Open {}"}},
      {R"(\{[^}]+\})", "Sort {{key}}", {"Sort ", "}"}},
      {",", "", {""}},
      // Empty matches: none right after a match, one character at a time.
      {"a*", "baaac", {"", "b", "c", ""}},
      {"", "日本", {"", "日", "本", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + std::string(c.text));
    EXPECT_EQ(compiled(c.pattern).split(c.text).value(), c.pieces);
  }
  EXPECT_EQ(compiled("a*").find_all("baaac").value(),
            (std::vector<RegexSpan>{{0, 0}, {1, 4}, {5, 5}}));
}

TEST(Regex, InvalidUtf8TextNeverMatchesInvalidPart) {
  Regex r = compiled("b+");
  const std::string text =
      "a\xff"
      "bb\xc3";
  EXPECT_EQ(r.find(text).value(), (RegexSpan{2, 4}));
  EXPECT_FALSE(compiled("^a.b").is_match(text).value());
}

// A catastrophic pattern over a long text ends at the first engine's limits;
// the text is too long for the second engine, so the yes/no test fails like
// a search that needs positions, naming the pattern. Nothing hangs.
TEST(Regex, CatastrophicBacktrackingIsDecidedOrFailsNeverGuessed) {
  const std::string text = std::string(5000, 'a') + "!";
  const std::string_view patterns[] = {"(a+)+$", "(a|aa)+$", "^(a*)*b", "(?:(a+)+)+\\d"};
  for (std::string_view pattern : patterns) {
    SCOPED_TRACE(pattern);
    Regex r = compiled(pattern);
    auto start = std::chrono::steady_clock::now();
    Result<bool> found = r.is_match(text);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().message(), "searching with pattern " + quote_pattern(pattern) +
                                           ": match limit exceeded, and the text is too long "
                                           "for the second engine (5001 bytes, at most 256)");
    Result<std::vector<RegexSpan>> all = r.find_all(text);
    ASSERT_FALSE(all.ok());
    EXPECT_EQ(all.error().message(),
              "searching with pattern " + quote_pattern(pattern) + ": match limit exceeded");
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Generous: the limits stop it within milliseconds even under sanitizers;
    // an unbounded search would take longer than the age of the universe.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 10);
  }
  // The limits leave room for ordinary patterns on long texts.
  EXPECT_TRUE(compiled("^(?:a|b)*c$").is_match(std::string(10'000, 'a') + "c").value());
}

// An answer the first engine cannot reach is the right answer, not "no
// match": the match after the catastrophic alternative is found, with the
// text's anchors and invalid bytes seen as the first engine sees them.
TEST(Regex, LimitHitIsDecidedAgainByTheDfaEngine) {
  struct Case {
    std::string_view pattern;
    std::string text;
    bool want;
  };
  const std::string as = std::string(60, 'a');
  const Case cases[] = {
      {"(?:(a+)+x|y)", as + " y", true},
      {"(?:(a+)+x|y)", as + " z", false},
      {"(?:(a+)+x|^y)", as + " y", false},   // ^ holds only at the start
      {"(?:(a+)+x|y$)", as + " y!", false},  // $ only at the very end
      {"(?:(a+)+x|\\by\\b)", as + " y.", true},
      // Invalid bytes match nothing and split the text into pieces.
      {"(?:(a+)+x|y\\x{ff})", as + " y\xff", false},
      {"(?:(a+)+x|^b)",
       as + "\xff"
            "b",
       false},
      {"(?:(a+)+x|b$)",
       as + "\xff"
            "b",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern));
    Result<bool> found = compiled(c.pattern).is_match(c.text);
    ASSERT_TRUE(found.ok()) << found.error().chain_text();
    EXPECT_EQ(found.value(), c.want);
  }
}

// A pattern the DFA engine refuses (a back reference) cannot be decided once
// the first engine gives up: the test fails, naming the pattern.
TEST(Regex, UndecidableTestFailsNamingThePattern) {
  const std::string_view pattern = "(?:(a+)+x|(y))\\2";
  const Regex r = compiled(pattern);
  EXPECT_TRUE(r.is_match("yy").value());  // within the limits all is well
  Result<bool> found = r.is_match(std::string(60, 'a') + " yy");
  ASSERT_FALSE(found.ok());
  EXPECT_TRUE(found.error().message().starts_with("searching with pattern " +
                                                  quote_pattern(pattern) +
                                                  ": match limit exceeded, and the second engine "
                                                  "failed: "))
      << found.error().message();
}

TEST(Regex, CopiesShareCompiledCode) {
  Regex a = compiled("x+");
  Regex b = a;
  EXPECT_EQ(a, b);
  EXPECT_EQ(b.find("axxb").value(), (RegexSpan{1, 3}));
  EXPECT_NE(a, compiled("x+", RegexOptions{.case_insensitive = true}));
}

}  // namespace
}  // namespace corvane::support
