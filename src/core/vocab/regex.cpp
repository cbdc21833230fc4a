// Wraps the PCRE2 8-bit library as a compiled regular expression, with single searches, iteration
// over all matches, splitting, and helpers that quote a pattern for messages or escape literal
// text for use inside a pattern. compile builds the engine code in UTF and Unicode-property mode
// with line feed as the only newline, and records the capture count in a shared Code block. Every
// search goes through search, which borrows a per-thread match-data block sized from that count
// and runs under one process-wide match context carrying the match, depth and heap limits.
// find_all and captures_all walk the text one match at a time, stepping one UTF-8 character past
// empty matches. Any engine failure, a limit hit included, reads as no match.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/vocab/regex.h"

#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace corvane::vocab {

// Owns the compiled engine code. Copying is deleted so the destructor frees it exactly once;
// compile hands it to Regex through a shared pointer.
struct Regex::Code {
  std::string source;
  bool case_insensitive = false;
  std::uint32_t capture_count = 0;
  pcre2_code* code = nullptr;

  Code() = default;
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;
  ~Code() { pcre2_code_free(code); }
};

namespace {

// pcre2_get_error_message returns the message length, or a negative value for an unknown code or a
// too-small buffer; in that case the text names the raw number instead.
std::string engine_message(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "unknown error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// The limits every search runs under; shared read-only by all searches.
const pcre2_match_context* bounded_match_context() {
  // Built once, on first use, by a thread-safe static initializer and never freed. A failed
  // allocation aborts rather than letting searches run without limits.
  static pcre2_match_context* const context = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    if (c == nullptr) {
      std::fputs("corvane: out of memory creating the regex match context\n", stderr);
      std::abort();
    }
    pcre2_set_match_limit(c, regex_match_limit);
    pcre2_set_depth_limit(c, regex_depth_limit);
    pcre2_set_heap_limit(c, regex_heap_limit_kib);
    return c;
  }();
  return context;
}

// Match data is scratch space of a single search; one block per thread,
// grown to the largest group count seen, saves an allocation per search.
struct MatchScratch {
  pcre2_match_data* data = nullptr;
  std::uint32_t pairs = 0;

  MatchScratch() = default;
  MatchScratch(const MatchScratch&) = delete;
  MatchScratch& operator=(const MatchScratch&) = delete;
  ~MatchScratch() { pcre2_match_data_free(data); }

  // Reuses the block while it holds at least need_pairs pairs; otherwise reallocates with at least
  // 16. For example, 3 groups need 4 pairs and get 16, so later patterns with up to 15 groups
  // reuse the block. On allocation failure pairs drops to 0, so the next call tries again.
  pcre2_match_data* get(std::uint32_t need_pairs) {
    if (data == nullptr || pairs < need_pairs) {
      pcre2_match_data_free(data);
      pairs = std::max<std::uint32_t>(need_pairs, 16);
      data = pcre2_match_data_create(pairs, nullptr);
      if (data == nullptr) pairs = 0;
    }
    return data;
  }
};

MatchScratch& scratch() {
  thread_local MatchScratch s;
  return s;
}

// Length of the UTF-8 character that starts with byte `b` (1 for a byte
// that starts no character, so a walk always moves on).
std::size_t utf8_step(unsigned char b) {
  // 0xF0–0xF4 lead 4-byte characters, 0xE0–0xEF 3-byte and 0xC2–0xDF 2-byte ones. Continuation
  // bytes, 0xC0, 0xC1 and 0xF5–0xFF step 1. For example, 0xE2 gives 3.
  if (b >= 0xF0 && b <= 0xF4) return 4;
  if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
  if (b >= 0xC2) return 2;
  return 1;
}

std::size_t next_char(std::string_view text, std::size_t pos) {
  // At or past the end this returns pos + 1, which ends the callers' loops on pos <= size.
  // Otherwise the step is clamped, so a truncated character at the end lands exactly on size.
  if (pos >= text.size()) return pos + 1;
  std::size_t step = utf8_step(static_cast<unsigned char>(text[pos]));
  return std::min(pos + step, text.size());
}

}  // namespace

std::optional<std::string_view> RegexCaptures::group(std::string_view text, std::size_t i) const {
  if (i >= groups.size() || !groups[i]) return std::nullopt;
  return groups[i]->of(text);
}

// Escapes the quote, the backslash and CR, LF and tab, so a pattern stays on one line inside an
// error message. Every other byte, non-ASCII included, passes through unchanged.
std::string quote_pattern(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 2);
  out += '"';
  for (char c : pattern) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

// PCRE2 reads any escaped non-alphanumeric ASCII character as itself. Prefixing every listed
// character therefore makes the text match literally; for example, "a.b" becomes "a\.b".
std::string escape_regex(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\\': case '.': case '+': case '*': case '?': case '(': case ')':
      case '|': case '[': case ']': case '{': case '}': case '^': case '$':
      case '#': case '&': case '-': case '~':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
  // DOLLAR_ENDONLY stops "$" from matching before a final newline. MATCH_INVALID_UTF lets searches
  // run over text that is not valid UTF-8 instead of failing.
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF;
  if (options.case_insensitive) flags |= PCRE2_CASELESS;

  // Line feed is the only line break "." refuses, whatever the library's
  // build-time default newline convention is.
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context == nullptr) return Error::plain("out of memory compiling a regular expression");
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);

  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   flags, &error_code, &error_offset, context);
  // The context is needed only during compilation, so it is freed on both paths.
  pcre2_compile_context_free(context);
  if (code == nullptr) {
    return Error::plain("invalid pattern " + quote_pattern(pattern) + ": " +
                        engine_message(error_code) + " at offset " +
                        std::to_string(error_offset));
  }

  auto compiled = std::make_shared<Code>();
  compiled->code = code;
  compiled->source = std::string(pattern);
  compiled->case_insensitive = options.case_insensitive;
  // The count excludes group 0, the whole match, which is why search asks for one more pair.
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &compiled->capture_count);
  return Regex(std::move(compiled));
}

// Meant for patterns written into the program itself: a failure prints `what` with the error and
// aborts instead of returning.
Regex Regex::compile_fixed(std::string_view pattern, std::string_view what) {
  Result<Regex> compiled = compile(pattern);
  if (!compiled.ok()) {
    std::string text = std::string(what) + ": " + compiled.error().message();
    std::fprintf(stderr, "corvane: internal error: %s\n", text.c_str());
    std::abort();
  }
  return std::move(compiled).value();
}

const std::string& Regex::source() const { return code_->source; }
bool Regex::case_insensitive() const { return code_->case_insensitive; }
std::size_t Regex::capture_count() const { return code_->capture_count; }

bool Regex::search(std::string_view text, std::size_t from, std::uint32_t flags,
                   RegexCaptures* out, RegexSpan* whole) const {
  // from equal to the size is allowed so an empty match at the very end can be found.
  if (from > text.size()) return false;
  pcre2_match_data* data = scratch().get(code_->capture_count + 1);
  if (data == nullptr) return false;
  // pcre2_match takes a non-const context but only reads it.
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from,
                       flags, data, const_cast<pcre2_match_context*>(bounded_match_context()));
  // No match, a limit hit and every other failure alike: no match.
  if (rc <= 0) return false;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  if (whole != nullptr) *whole = RegexSpan{ovector[0], ovector[1]};
  if (out != nullptr) {
    // Every slot is reset first, so spans left from an earlier use of `out` cannot remain.
    out->groups.assign(code_->capture_count + 1, std::nullopt);
    // Groups beyond rc - 1 did not take part in the match.
    for (std::size_t i = 0; i < static_cast<std::size_t>(rc) && i < out->groups.size(); ++i) {
      // A group numbered below rc - 1 that did not take part is still marked unset.
      if (ovector[2 * i] == PCRE2_UNSET) continue;
      out->groups[i] = RegexSpan{ovector[2 * i], ovector[2 * i + 1]};
    }
  }
  return true;
}

bool Regex::is_match(std::string_view text) const {
  return search(text, 0, 0, nullptr, nullptr);
}

std::optional<RegexSpan> Regex::find(std::string_view text, std::size_t from) const {
  RegexSpan span;
  if (!search(text, from, 0, nullptr, &span)) return std::nullopt;
  return span;
}

std::optional<RegexCaptures> Regex::captures(std::string_view text, std::size_t from) const {
  RegexCaptures caps;
  if (!search(text, from, 0, &caps, nullptr)) return std::nullopt;
  return caps;
}

// Trace of "a*" over "baa": at 0 an empty match is reported and pos moves to 1; [1,3) is reported
// and pos becomes 3; the empty match at 3 touches 3, so it is skipped and pos becomes 4, which
// ends the loop. The result is [0,0) and [1,3).
std::vector<RegexCaptures> Regex::captures_all(std::string_view text) const {
  std::vector<RegexCaptures> out;
  std::size_t pos = 0;
  // End of the previous reported match; no match ends at SIZE_MAX.
  std::size_t last_end = static_cast<std::size_t>(-1);
  while (pos <= text.size()) {
    RegexCaptures caps;
    if (!search(text, pos, 0, &caps, nullptr)) break;
    RegexSpan m = caps.whole();
    if (m.start == m.end && m.start == last_end) {
      // An empty match touching the previous match is not reported.
      pos = next_char(text, m.start);
      // Forgetting the skipped end means the next empty match is compared with nothing.
      last_end = static_cast<std::size_t>(-1);
      continue;
    }
    out.push_back(std::move(caps));
    last_end = m.end;
    // Advancing past an empty match by a whole character keeps the loop moving and never starts a
    // search inside a UTF-8 sequence.
    pos = m.start == m.end ? next_char(text, m.end) : m.end;
  }
  return out;
}

// Walks the text exactly as captures_all does, keeping only the whole-match spans.
std::vector<RegexSpan> Regex::find_all(std::string_view text) const {
  std::vector<RegexSpan> out;
  std::size_t pos = 0;
  // End of the previous reported match; no match ends at SIZE_MAX.
  std::size_t last_end = static_cast<std::size_t>(-1);
  while (pos <= text.size()) {
    RegexSpan m;
    if (!search(text, pos, 0, nullptr, &m)) break;
    if (m.start == m.end && m.start == last_end) {
      pos = next_char(text, m.start);
      last_end = static_cast<std::size_t>(-1);
      continue;
    }
    out.push_back(m);
    last_end = m.end;
    pos = m.start == m.end ? next_char(text, m.end) : m.end;
  }
  return out;
}

// n matches give n + 1 pieces, and empty pieces are kept; for example, "," over "a,,b" gives "a",
// "", "b".
std::vector<std::string_view> Regex::split(std::string_view text) const {
  std::vector<std::string_view> pieces;
  std::size_t last = 0;
  for (const RegexSpan& m : find_all(text)) {
    pieces.push_back(text.substr(last, m.start - last));
    last = m.end;
  }
  pieces.push_back(text.substr(last));
  return pieces;
}

}  // namespace corvane::vocab
