// Regular expressions for vocabulary patterns and the program's own fixed
// patterns, on PCRE2.
//
// Dialect: PCRE2 with UTF and UCP, so classes match Unicode characters, \b is
// a Unicode word boundary and (?i) folds case by Unicode simple case folding.
// ^ and $ anchor at the start and the very end of the text only ($ does not
// match before a final newline), and "." matches anything but a line feed.
// Code points are written \x{2028} (not \u{2028}).
//
// Matching is bounded: vocabulary patterns may come from a model, so no
// pattern may hang the program, and no search may give a wrong answer.
// A search runs on PCRE2's backtracking engine under its match, depth and
// heap limits. When a yes/no test (`is_match`) ends in any engine error, it
// is decided again by PCRE2's DFA engine, bounded by the same depth and heap
// limits, by a count of its steps and by the text's length (at most 256
// bytes: its work grows with a high power of the length); it runs over the
// text's valid UTF-8 pieces, which is what the first engine sees too. Where the DFA engine refuses
// the pattern (back references, for example) or fails itself, and wherever match positions are
// needed (`find`, `captures`, `find_all`, `split`), the search fails with "searching with pattern
// {}: {}", the pattern quoted as below.
//
// Offsets are byte offsets into the searched text. A text that is not valid
// UTF-8 is searched as far as it is valid; invalid sequences never match.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace corvane::support {

struct RegexOptions {
  bool case_insensitive = false;
};

// A byte range [start, end) of the searched text.
struct RegexSpan {
  std::size_t start = 0;
  std::size_t end = 0;

  std::string_view of(std::string_view text) const { return text.substr(start, end - start); }
  friend bool operator==(const RegexSpan&, const RegexSpan&) = default;
};

// One match with its capture groups: groups[0] is the whole match; a group
// that took no part in the match is nullopt.
struct RegexCaptures {
  std::vector<std::optional<RegexSpan>> groups;

  RegexSpan whole() const { return *groups[0]; }
  // The text of group i, or nullopt when it did not take part (or i is out
  // of range).
  std::optional<std::string_view> group(std::string_view text, std::size_t i) const;
};

// A compiled expression. Copies share the compiled code and are cheap; the
// object is immutable, and matching keeps its scratch space per thread.
class Regex {
 public:
  // Compiles `pattern` exactly as written (plus the options). Fails with
  // "invalid pattern {}: {}": the pattern quoted (quotation marks and
  // backslashes escaped, line feed, carriage return and tab as \n \r \t),
  // then the engine's own error text and the offset it points at.
  static Result<Regex> compile(std::string_view pattern, RegexOptions options = {});

  // For patterns written into the program: a failure is a programming
  // error, reported on standard error as `what` with the engine's text, and
  // the process ends.
  static Regex compile_fixed(std::string_view pattern, std::string_view what = "valid regex");

  // The pattern text as given to compile().
  const std::string& source() const;
  bool case_insensitive() const;
  // Number of capture groups (not counting the whole match).
  std::size_t capture_count() const;

  // Whether the expression finds a match anywhere in `text`.
  Result<bool> is_match(std::string_view text) const;

  // is_match() for the program's own patterns, which the DFA engine always
  // decides: a search that still fails has run out of memory, and throws
  // std::bad_alloc like any other allocation failure.
  bool is_match_fixed(std::string_view text) const;

  // The leftmost match starting the search at byte `from` (which must be at
  // a character boundary; lookbehind and \b see the text before it).
  Result<std::optional<RegexSpan>> find(std::string_view text, std::size_t from = 0) const;
  Result<std::optional<RegexCaptures>> captures(std::string_view text, std::size_t from = 0) const;

  // All matches left to right, not overlapping. An empty match right at the
  // end of the previous match is not reported; after an empty match the
  // search moves on by one character.
  Result<std::vector<RegexSpan>> find_all(std::string_view text) const;
  Result<std::vector<RegexCaptures>> captures_all(std::string_view text) const;

  // The pieces of `text` between the matches of find_all(): n matches give
  // n + 1 pieces, empty pieces kept. Views into `text`.
  Result<std::vector<std::string_view>> split(std::string_view text) const;

  friend bool operator==(const Regex& a, const Regex& b) {
    return a.source() == b.source() && a.case_insensitive() == b.case_insensitive();
  }

 private:
  struct Code;
  explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  // Runs one search on the backtracking engine; fills `out` (when not null)
  // with the groups. Fails on any engine error.
  Result<bool> search(std::string_view text, std::size_t from, RegexCaptures* out,
                      RegexSpan* whole) const;
  // Decides a yes/no test on the DFA engine after the first engine failed
  // with `first_error`.
  Result<bool> decide_again(std::string_view text, int first_error) const;
  Error search_error(std::string_view what) const;

  std::shared_ptr<const Code> code_;
};

// Puts a backslash before each character of `text` that is one of
// \ . + * ? ( ) | [ ] { } ^ $ # & - ~, so that the result matches exactly
// `text`.
std::string escape_regex(std::string_view text);

// The pattern quoting of "invalid pattern {}: {}": between double quotes,
// quotation marks and backslashes escaped, \n \r \t for line feed, carriage
// return and tab.
std::string quote_pattern(std::string_view pattern);

// A word boundary by ASCII word characters only ([0-9A-Za-z_]), for patterns
// that must not treat letters outside ASCII as word characters.
inline constexpr std::string_view ascii_word_boundary =
    "(?:(?<=[0-9A-Za-z_])(?![0-9A-Za-z_])|(?<![0-9A-Za-z_])(?=[0-9A-Za-z_]))";

// The engines' limits. A search that needs more fails (see above).
inline constexpr std::uint32_t regex_match_limit = 1'000'000;
inline constexpr std::uint32_t regex_depth_limit = 100'000;
inline constexpr std::uint32_t regex_heap_limit_kib = 64 * 1024;

}  // namespace corvane::support
