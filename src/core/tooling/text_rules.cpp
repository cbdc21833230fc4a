/*
 * Decodes JavaScript string and template escapes and the character references of JSX text, and
 * holds the Unicode whitespace and keep rules for collected literals. cook walks a body once: it
 * copies plain runs as bytes and sends each escape through CookedText, which holds back a high
 * surrogate until the next UTF-16 unit shows whether it pairs. Any byte or character write turns a
 * pending high surrogate into U+FFFD first. The string flavour keeps a malformed escape as text;
 * the template flavour gives nullopt so the caller can fall back to raw_template_piece. Past
 * ASCII, the character tests use ICU.
 */
#include "core/tooling/text_rules.h"

#include <unicode/uchar.h>

#include "core/text/unicode_space.h"
#include "core/tooling/jsx_entities.h"
#include "core/utf8/utf8.h"

namespace corvane::tooling {

namespace {

using utf8::replacement;

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Assumes is_hex(c); any other character falls to the last branch and gives a meaningless value.
// Decimal digits take the first branch, so decode_jsx_text also uses this for base-ten digits.
unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Collects the characters of a cooked literal. UTF-16 code units given by
// escapes wait for their partner: a high surrogate followed at once by an
// escaped low one is one character, any other surrogate is U+FFFD.
class CookedText {
 public:
  void unit(char32_t c) {
    if (pending_high_) {
      char32_t high = *pending_high_;
      pending_high_.reset();
      if (is_low_surrogate(c)) {
        utf8::append(out_, 0x10000 + ((high - 0xD800) << 10) + (c - 0xDC00));
        return;
      }
      utf8::append(out_, replacement);
    }
    if (is_high_surrogate(c)) {
      pending_high_ = c;
    } else if (is_low_surrogate(c)) {
      utf8::append(out_, replacement);
    } else {
      utf8::append(out_, c);
    }
  }
  void bytes(std::string_view b) {
    settle();
    out_ += b;
  }
  // For \x, octal, \0 and \8 values. These are whole code points that never pair, so a pending
  // high surrogate before them is lone.
  void character(char32_t c) {
    settle();
    utf8::append(out_, c);
  }
  // Settles so that a trailing high surrogate still yields U+FFFD. out_ is moved from, so this is
  // meant to be called once.
  std::string take() {
    settle();
    return std::move(out_);
  }

 private:
  void settle() {
    if (pending_high_) {
      utf8::append(out_, replacement);
      pending_high_.reset();
    }
  }
  std::string out_;
  std::optional<char32_t> pending_high_;
};

enum class Flavour { string, template_piece };

// Resolves the escapes of a string body or a template piece. Fails (nullopt)
// only for a template piece with an escape that templates do not allow; a
// malformed escape in a string keeps its text.
std::optional<std::string> cook(std::string_view body, Flavour flavour) {
  CookedText out;
  std::size_t i = 0;
  const std::size_t n = body.size();
  while (i < n) {
    char c = body[i];
    // Applies to both flavours. CRLF is consumed as one LF.
    if (c == '\r') {
      // Template text reads CR and CRLF as LF; a string cannot hold a bare CR.
      out.bytes("\n");
      i += (i + 1 < n && body[i + 1] == '\n') ? 2 : 1;
      continue;
    }
    if (c != '\\') {
      // Copies the run up to the next backslash or CR in one write. Multibyte UTF-8 passes through
      // byte for byte.
      std::size_t run = i;
      while (i < n && body[i] != '\\' && body[i] != '\r') ++i;
      out.bytes(body.substr(run, i - run));
      continue;
    }
    // A template fails here; a string keeps the backslash and ends the scan.
    if (i + 1 >= n) {  // a lone backslash at the end of a broken literal
      if (flavour == Flavour::template_piece) return std::nullopt;
      out.bytes("\\");
      break;
    }
    char e = body[i + 1];
    std::size_t escape_start = i;
    // i now points past the escape letter. escape_start still points at the backslash, so the
    // fallbacks below can copy the two-character escape text.
    i += 2;
    switch (e) {
      case 'n':
        out.bytes("\n");
        continue;
      case 't':
        out.bytes("\t");
        continue;
      case 'r':
        out.bytes("\r");
        continue;
      case 'b':
        out.bytes("\b");
        continue;
      case 'f':
        out.bytes("\f");
        continue;
      case 'v':
        out.bytes("\v");
        continue;
      // A backslash before LF, CR or CRLF writes nothing.
      case '\n':
        continue;  // line continuations add nothing
      case '\r':
        if (i < n && body[i] == '\n') ++i;
        continue;
      case 'x': {
        // Needs exactly two hex digits. In a string, "\xG1" keeps only "\x" from the escape, and
        // "G1" is then scanned as ordinary text.
        if (i + 1 < n && is_hex(body[i]) && is_hex(body[i + 1])) {
          out.character(static_cast<char32_t>(hex_value(body[i]) * 16 + hex_value(body[i + 1])));
          i += 2;
          continue;
        }
        if (flavour == Flavour::template_piece) return std::nullopt;
        out.bytes(body.substr(escape_start, 2));
        continue;
      }
      case 'u': {
        if (i < n && body[i] == '{') {
          std::size_t j = i + 1;
          char32_t value = 0;
          bool valid = j < n && is_hex(body[j]);
          while (j < n && is_hex(body[j])) {
            value = value * 16 + hex_value(body[j]);
            if (value > 0x10FFFF) valid = false;
            ++j;
          }
          if (valid && j < n && body[j] == '}') {
            out.unit(value);
            i = j + 1;
            continue;
          }
        } else if (i + 3 < n && is_hex(body[i]) && is_hex(body[i + 1]) && is_hex(body[i + 2]) &&
                   is_hex(body[i + 3])) {
          char32_t value = 0;
          for (std::size_t k = 0; k < 4; ++k) value = value * 16 + hex_value(body[i + k]);
          out.unit(value);
          i += 4;
          continue;
        }
        if (flavour == Flavour::template_piece) return std::nullopt;
        out.bytes(body.substr(escape_start, 2));
        continue;
      }
      default:
        break;
    }
    if (e >= '0' && e <= '9') {
      // \0 not followed by a digit is NUL and is allowed in templates. Any other digit escape
      // fails in a template.
      bool zero_alone = e == '0' && !(i < n && body[i] >= '0' && body[i] <= '9');
      if (zero_alone) {
        out.character(0);
        continue;
      }
      if (flavour == Flavour::template_piece) return std::nullopt;
      if (e >= '8') {  // \8 and \9 are the digits themselves
        out.character(static_cast<char32_t>(e));
        continue;
      }
      // A legacy octal escape: up to three digits, at most \377.
      char32_t value = static_cast<char32_t>(e - '0');
      // A lead digit of 0 to 3 may take two more octal digits, so the largest value is \377 = 255.
      // A lead of 4 to 7 takes one more: "\101" gives 'A' (65), while "\400" gives \40 (a space)
      // followed by a literal '0'.
      std::size_t max_digits = e <= '3' ? 3 : 2;
      for (std::size_t k = 1; k < max_digits && i < n && body[i] >= '0' && body[i] <= '7'; ++k) {
        value = value * 8 + static_cast<char32_t>(body[i] - '0');
        ++i;
      }
      out.character(value);
      continue;
    }
    // Any other character stands for itself: U+2028 and U+2029 after a
    // backslash continue the line.
    const utf8::Step cp = utf8::step(body, escape_start + 1);
    i = escape_start + 1 + cp.length;
    if (cp.code_point == 0x2028 || cp.code_point == 0x2029) continue;
    out.bytes(body.substr(escape_start + 1, cp.length));
  }
  return out.take();
}

}  // namespace

// ASCII takes the fast path. Beyond it, ICU's Alphabetic property or the general categories Nd, Nl
// and No decide.
bool is_alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  UChar32 u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  std::int8_t type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

// The first loop skips leading whitespace. The second keeps `end` one byte past the last
// non-whitespace code point, so "  ab " gives "ab" and all-whitespace text gives an empty view.
std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const utf8::Step cp = utf8::step(text, begin);
    if (!text::is_unicode_white_space(cp.code_point)) break;
    begin += cp.length;
  }
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < text.size()) {
    const utf8::Step cp = utf8::step(text, i);
    i += cp.length;
    if (!text::is_unicode_white_space(cp.code_point)) end = i;
  }
  return text.substr(begin, end - begin);
}

// A gap is only recorded. A single space is written just before the next non-whitespace character,
// and only once output exists, so " a \t b " gives "a b".
std::string collapse_unicode_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool gap = false;
  for (std::size_t i = 0; i < text.size();) {
    const utf8::Step cp = utf8::step(text, i);
    if (text::is_unicode_white_space(cp.code_point)) {
      gap = true;
    } else {
      if (gap && !out.empty()) out.push_back(' ');
      gap = false;
      out.append(text.substr(i, cp.length));
    }
    i += cp.length;
  }
  return out;
}

// Counts every byte that is not a continuation byte (10xxxxxx): "é" (C3 A9) counts 1. In invalid
// UTF-8, each stray lead byte counts too.
std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// "a" fails on the count and "->" fails for lack of an alphanumeric character; "a!" is kept.
bool keeps_literal(std::string_view collapsed) {
  if (count_code_points(collapsed) < 2) return false;
  for (std::size_t i = 0; i < collapsed.size();) {
    const utf8::Step cp = utf8::step(collapsed, i);
    if (is_alphanumeric(cp.code_point)) return true;
    i += cp.length;
  }
  return false;
}

// Safe to dereference, because every nullopt return in cook is guarded by the template flavour.
std::string cook_string_body(std::string_view body) { return *cook(body, Flavour::string); }

std::optional<std::string> cook_template_piece(std::string_view piece) {
  return cook(piece, Flavour::template_piece);
}

// Only normalizes CR and CRLF to LF; escapes stay verbatim.
std::string raw_template_piece(std::string_view piece) {
  std::string out;
  out.reserve(piece.size());
  for (std::size_t i = 0; i < piece.size(); ++i) {
    if (piece[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < piece.size() && piece[i + 1] == '\n') ++i;
    } else {
      out.push_back(piece[i]);
    }
  }
  return out;
}

std::string decode_jsx_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    // Copies everything before each '&'. An '&' that does not start a recognized reference is
    // written alone, and the scan resumes just after it.
    std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    i = amp + 1;
    // A reference is at most ten characters up to its semicolon.
    std::size_t semicolon = raw.substr(i, 11).find(';');
    if (semicolon == std::string_view::npos || semicolon == 0) {
      out.push_back('&');
      continue;
    }
    std::string_view name = raw.substr(i, semicolon);
    std::optional<char32_t> value;
    // Numeric form: "&#65;" and "&#x41;" both give "A". "&#;" and "&#x;" have no digits and stay
    // as written.
    if (name[0] == '#') {
      std::string_view digits = name.substr(1);
      unsigned base = 10;
      if (!digits.empty() && (digits[0] == 'x' || digits[0] == 'X')) {
        base = 16;
        digits.remove_prefix(1);
      }
      bool valid = !digits.empty();
      char32_t number = 0;
      for (char d : digits) {
        bool digit = base == 16 ? is_hex(d) : (d >= '0' && d <= '9');
        if (!digit) {
          valid = false;
          break;
        }
        // With at most nine digits after '#', or eight after "#x", the number fits in 32 bits.
        // Going past 0x10FFFF only marks the reference invalid.
        number = number * base + hex_value(d);
        if (number > 0x10FFFF) valid = false;
      }
      // NUL and surrogates are no characters of a text: left as written.
      if (valid && number != 0 && !is_high_surrogate(number) && !is_low_surrogate(number)) {
        value = number;
      }
    } else {
      value = find_jsx_entity(name);
    }
    if (!value) {
      out.push_back('&');
      continue;
    }
    utf8::append(out, *value);
    // Skips the name and its semicolon.
    i += semicolon + 1;
  }
  return out;
}

}  // namespace corvane::tooling
