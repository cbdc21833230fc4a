// Durations written in a step's response, tested against the figures its
// cited rows show. The pattern is matched by hand:
//   ([0-9]+(?:\.[0-9]+)?) WS? (ms|s|sec|seconds?|min|minutes?) \b(ASCII)
// with WS one JavaScript white-space character. Matches are found left to
// right without overlap, and a start position whose match fails is left for
// the next one, as a leftmost-first regular expression search does: no
// boundary is needed before the number, so "v2ms" holds "2ms" and "1,200 ms"
// holds "200 ms".
#include <charconv>
#include <cmath>
#include <string>

#include "core/analysis/gate.h"
#include "core/text/js_text.h"
#include "core/utf8/utf8.h"

namespace corvane::analysis {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_ascii_word(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// The length of the one white-space character at `at`, or 0.
std::size_t whitespace_length(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  const utf8::Step step = utf8::step(text, at);
  return step.valid && text::is_js_whitespace(step.code_point) ? step.length : 0;
}

struct Unit {
  std::string_view name;
  double factor;
};

// In the pattern's order of alternatives: the first that ends on a word
// boundary wins ("seconds" before "second", "minutes" before "minute").
constexpr Unit units[] = {
    {"ms", 1},        {"s", 1000},    {"sec", 1000},      {"seconds", 1000},
    {"second", 1000}, {"min", 60000}, {"minutes", 60000}, {"minute", 60000},
};

struct Duration {
  std::size_t start = 0;
  std::size_t end = 0;
  double ms = 0;
};

// The match starting exactly at `start`, if any.
std::optional<Duration> match_at(std::string_view text, std::size_t start) {
  std::size_t at = start;
  while (at < text.size() && is_digit(text[at])) ++at;
  if (at == start) return std::nullopt;
  // The fraction is taken whenever digits follow the point: a shorter
  // number would leave a digit or a point where the unit must stand.
  if (at + 1 < text.size() && text[at] == '.' && is_digit(text[at + 1])) {
    at += 2;
    while (at < text.size() && is_digit(text[at])) ++at;
  }
  const std::string_view number = text.substr(start, at - start);
  at += whitespace_length(text, at);
  for (const Unit& unit : units) {
    if (text.substr(at, unit.name.size()) != unit.name) continue;
    const std::size_t end = at + unit.name.size();
    if (end < text.size() && is_ascii_word(text[end])) continue;
    double value = 0;
    std::from_chars(number.data(), number.data() + number.size(), value);
    return Duration{start, end, value * unit.factor};
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> unverified_durations(std::string_view text,
                                              std::span<const double> shown) {
  std::vector<std::string> unverified;
  std::size_t at = 0;
  while (at < text.size()) {
    if (!is_digit(text[at])) {
      ++at;
      continue;
    }
    std::optional<Duration> found = match_at(text, at);
    if (!found) {
      // Every later start inside the same run of digits reaches the same
      // point, fraction and unit, and fails the same way.
      while (at < text.size() && is_digit(text[at])) ++at;
      continue;
    }
    const double stated = found->ms;
    const double tolerance = std::max(0.05 * stated, 50.0);
    bool verified = false;
    for (double m : shown) {
      if (std::fabs(m - stated) <= tolerance) {
        verified = true;
        break;
      }
    }
    if (!verified) unverified.emplace_back(text.substr(found->start, found->end - found->start));
    at = found->end;
  }
  return unverified;
}

}  // namespace corvane::analysis
