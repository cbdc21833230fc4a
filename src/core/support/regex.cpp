#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/support/regex.h"

#include <pcre2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "core/utf8/utf8.h"

namespace corvane::support {

struct Regex::Code {
  std::string source;
  bool case_insensitive = false;
  std::uint32_t capture_count = 0;
  std::uint32_t flags = 0;
  pcre2_code* code = nullptr;
  // The DFA engine refuses PCRE2_MATCH_INVALID_UTF, so it gets its own
  // compilation without it, made the first time a search needs it.
  mutable std::once_flag dfa_once;
  mutable pcre2_code* dfa_code = nullptr;

  Code() = default;
  Code(const Code&) = delete;
  Code& operator=(const Code&) = delete;
  ~Code() {
    pcre2_code_free(code);
    pcre2_code_free(dfa_code);
  }
};

namespace {

std::string engine_message(int code) {
  PCRE2_UCHAR buffer[256];
  int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  if (n < 0) return "unknown error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// The limits every search runs under; shared read-only by all searches.
const pcre2_match_context* bounded_match_context() {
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

// The position after the character at `pos`; an invalid sequence counts as
// one character, so a walk always moves on.
std::size_t next_char(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return pos + 1;
  return pos + utf8::step(text, pos).length;
}

// Compiles with line feed as the only line break "." refuses, whatever the
// library's build-time default newline convention is. Null on failure, with
// the error code and offset set; a failed context counts as no memory.
pcre2_code* compile_code(std::string_view pattern, std::uint32_t flags, int& error_code,
                         PCRE2_SIZE& error_offset) {
  pcre2_compile_context* context = pcre2_compile_context_create(nullptr);
  if (context == nullptr) {
    error_code = PCRE2_ERROR_NOMEMORY;
    error_offset = 0;
    return nullptr;
  }
  pcre2_set_newline(context, PCRE2_NEWLINE_LF);
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   flags, &error_code, &error_offset, context);
  pcre2_compile_context_free(context);
  return code;
}

// The DFA engine takes no notice of the match limit, and nested repeats
// make its work grow with a high power of the text's length, so it only
// takes short texts, and its patterns are compiled with automatic callouts
// at every item so that a search stops after a number of them.
constexpr std::size_t dfa_text_limit = 256;  // bytes
constexpr std::uint64_t dfa_step_limit = 100'000;
constexpr int dfa_steps_exhausted = -1000;  // the callout's own failure code

struct DfaSteps {
  std::uint64_t taken = 0;
};

int count_dfa_step(pcre2_callout_block*, void* data) {
  DfaSteps& steps = *static_cast<DfaSteps*>(data);
  return ++steps.taken > dfa_step_limit ? dfa_steps_exhausted : 0;
}

// The DFA engine's context, per thread: the same depth and heap limits as
// the first engine, and the step counter.
struct DfaContext {
  DfaSteps steps;
  pcre2_match_context* context = nullptr;

  DfaContext() {
    context = pcre2_match_context_create(nullptr);
    if (context == nullptr) return;
    pcre2_set_depth_limit(context, regex_depth_limit);
    pcre2_set_heap_limit(context, regex_heap_limit_kib);
    pcre2_set_callout(context, count_dfa_step, &steps);
  }
  DfaContext(const DfaContext&) = delete;
  DfaContext& operator=(const DfaContext&) = delete;
  ~DfaContext() { pcre2_match_context_free(context); }
};

DfaContext& dfa_context() {
  thread_local DfaContext context;
  return context;
}

// The DFA engine's working space, per thread: it starts small and doubles
// when a search needs more, up to a bound.
constexpr std::size_t dfa_workspace_start = 1024;
constexpr std::size_t dfa_workspace_max = std::size_t{1} << 22;  // ints

std::vector<int>& dfa_workspace() {
  thread_local std::vector<int> space(dfa_workspace_start);
  return space;
}

}  // namespace

std::optional<std::string_view> RegexCaptures::group(std::string_view text, std::size_t i) const {
  if (i >= groups.size() || !groups[i]) return std::nullopt;
  return groups[i]->of(text);
}

std::string quote_pattern(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 2);
  out += '"';
  for (char c : pattern) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

std::string escape_regex(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\\':
      case '.':
      case '+':
      case '*':
      case '?':
      case '(':
      case ')':
      case '|':
      case '[':
      case ']':
      case '{':
      case '}':
      case '^':
      case '$':
      case '#':
      case '&':
      case '-':
      case '~':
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
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;
  if (options.case_insensitive) flags |= PCRE2_CASELESS;

  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  pcre2_code* code =
      compile_code(pattern, flags | PCRE2_MATCH_INVALID_UTF, error_code, error_offset);
  if (code == nullptr) {
    return Error::plain("invalid pattern " + quote_pattern(pattern) + ": " +
                        engine_message(error_code) + " at offset " + std::to_string(error_offset));
  }

  auto compiled = std::make_shared<Code>();
  compiled->code = code;
  compiled->source = std::string(pattern);
  compiled->case_insensitive = options.case_insensitive;
  compiled->flags = flags;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &compiled->capture_count);
  return Regex(std::move(compiled));
}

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

Error Regex::search_error(std::string_view what) const {
  return Error::plain("searching with pattern " + quote_pattern(code_->source) + ": " +
                      std::string(what));
}

Result<bool> Regex::search(std::string_view text, std::size_t from, RegexCaptures* out,
                           RegexSpan* whole) const {
  if (from > text.size()) return false;
  pcre2_match_data* data = scratch().get(code_->capture_count + 1);
  if (data == nullptr) return search_error(engine_message(PCRE2_ERROR_NOMEMORY));
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0,
                       data, const_cast<pcre2_match_context*>(bounded_match_context()));
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  if (rc < 0) return search_error(engine_message(rc));
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  if (whole != nullptr) *whole = RegexSpan{ovector[0], ovector[1]};
  if (out != nullptr) {
    out->groups.assign(code_->capture_count + 1, std::nullopt);
    // Groups beyond rc - 1 did not take part in the match.
    for (std::size_t i = 0; i < static_cast<std::size_t>(rc) && i < out->groups.size(); ++i) {
      if (ovector[2 * i] == PCRE2_UNSET) continue;
      out->groups[i] = RegexSpan{ovector[2 * i], ovector[2 * i + 1]};
    }
  }
  return true;
}

Result<bool> Regex::decide_again(std::string_view text, int first_error) const {
  const std::string first = engine_message(first_error);
  if (text.size() > dfa_text_limit) {
    return search_error(first + ", and the text is too long for the second engine (" +
                        std::to_string(text.size()) + " bytes, at most " +
                        std::to_string(dfa_text_limit) + ")");
  }
  std::call_once(code_->dfa_once, [&] {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    code_->dfa_code =
        compile_code(code_->source, code_->flags | PCRE2_AUTO_CALLOUT, error_code, error_offset);
  });
  if (code_->dfa_code == nullptr) {
    return search_error(first + ", and the pattern could not be prepared for the second engine");
  }
  pcre2_match_data* data = scratch().get(1);
  DfaContext& dfa = dfa_context();
  if (data == nullptr || dfa.context == nullptr) {
    return search_error(first + "; " + engine_message(PCRE2_ERROR_NOMEMORY));
  }
  dfa.steps.taken = 0;
  // The outcome of one DFA search: a match, no match, or the failure.
  const auto failed = [&](int rc) {
    return search_error(first + ", and the second engine " +
                        (rc == dfa_steps_exhausted ? std::string("reached its step limit")
                                                   : "failed: " + engine_message(rc)));
  };
  std::vector<int>& workspace = dfa_workspace();
  // The text's valid UTF-8 pieces in turn: "^" holds only where the text
  // starts and "$" only where it ends, as for the first engine, for which
  // an invalid sequence matches nothing.
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    while (end < text.size()) {
      const utf8::Step step = utf8::step(text, end);
      if (!step.valid) break;
      end += step.length;
    }
    // Pieces are searched even when empty only at the text's start and end.
    std::uint32_t options = PCRE2_NO_UTF_CHECK;
    if (pos != 0) options |= PCRE2_NOTBOL;
    if (end != text.size()) options |= PCRE2_NOTEOL;
    for (;;) {
      const int rc = pcre2_dfa_match(
          code_->dfa_code, reinterpret_cast<PCRE2_SPTR>(text.data() + pos), end - pos, 0, options,
          data, dfa.context, workspace.data(), workspace.size());
      if (rc >= 0) return true;  // 0: a match whose offsets did not fit
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc == PCRE2_ERROR_DFA_WSSIZE && workspace.size() < dfa_workspace_max) {
        workspace.resize(workspace.size() * 2);
        continue;
      }
      return failed(rc);
    }
    // Skip the invalid sequence: no match can include it.
    pos = end;
    while (pos < text.size() && !utf8::step(text, pos).valid) ++pos;
  }
  if (text.empty()) {
    const int rc =
        pcre2_dfa_match(code_->dfa_code, reinterpret_cast<PCRE2_SPTR>(""), 0, 0, PCRE2_NO_UTF_CHECK,
                        data, dfa.context, workspace.data(), workspace.size());
    if (rc >= 0) return true;
    if (rc != PCRE2_ERROR_NOMATCH) return failed(rc);
  }
  return false;
}

Result<bool> Regex::is_match(std::string_view text) const {
  pcre2_match_data* data = scratch().get(code_->capture_count + 1);
  if (data == nullptr) return search_error(engine_message(PCRE2_ERROR_NOMEMORY));
  const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                             0, data, const_cast<pcre2_match_context*>(bounded_match_context()));
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  return decide_again(text, rc);
}

bool Regex::is_match_fixed(std::string_view text) const {
  Result<bool> found = is_match(text);
  if (!found.ok()) throw std::bad_alloc();
  return found.value();
}

Result<std::optional<RegexSpan>> Regex::find(std::string_view text, std::size_t from) const {
  RegexSpan span;
  Result<bool> found = search(text, from, nullptr, &span);
  if (!found.ok()) return std::move(found).error();
  if (!found.value()) return std::optional<RegexSpan>();
  return std::optional<RegexSpan>(span);
}

Result<std::optional<RegexCaptures>> Regex::captures(std::string_view text,
                                                     std::size_t from) const {
  RegexCaptures caps;
  Result<bool> found = search(text, from, &caps, nullptr);
  if (!found.ok()) return std::move(found).error();
  if (!found.value()) return std::optional<RegexCaptures>();
  return std::optional<RegexCaptures>(std::move(caps));
}

Result<std::vector<RegexCaptures>> Regex::captures_all(std::string_view text) const {
  std::vector<RegexCaptures> out;
  std::size_t pos = 0;
  // End of the previous reported match; no match ends at SIZE_MAX.
  std::size_t last_end = static_cast<std::size_t>(-1);
  while (pos <= text.size()) {
    RegexCaptures caps;
    Result<bool> found = search(text, pos, &caps, nullptr);
    if (!found.ok()) return std::move(found).error();
    if (!found.value()) break;
    RegexSpan m = caps.whole();
    if (m.start == m.end && m.start == last_end) {
      // An empty match touching the previous match is not reported.
      pos = next_char(text, m.start);
      last_end = static_cast<std::size_t>(-1);
      continue;
    }
    out.push_back(std::move(caps));
    last_end = m.end;
    pos = m.start == m.end ? next_char(text, m.end) : m.end;
  }
  return out;
}

Result<std::vector<RegexSpan>> Regex::find_all(std::string_view text) const {
  std::vector<RegexSpan> out;
  std::size_t pos = 0;
  // End of the previous reported match; no match ends at SIZE_MAX.
  std::size_t last_end = static_cast<std::size_t>(-1);
  while (pos <= text.size()) {
    RegexSpan m;
    Result<bool> found = search(text, pos, nullptr, &m);
    if (!found.ok()) return std::move(found).error();
    if (!found.value()) break;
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

Result<std::vector<std::string_view>> Regex::split(std::string_view text) const {
  Result<std::vector<RegexSpan>> matches = find_all(text);
  if (!matches.ok()) return std::move(matches).error();
  std::vector<std::string_view> pieces;
  std::size_t last = 0;
  for (const RegexSpan& m : matches.value()) {
    pieces.push_back(text.substr(last, m.start - last));
    last = m.end;
  }
  pieces.push_back(text.substr(last));
  return pieces;
}

}  // namespace corvane::support
