/*
 * Parses URL strings into Url records and writes them back out, using the byte-by-byte state
 * machine of the WHATWG URL parser. preprocess trims the input, and UrlParser then walks it. Each
 * group of states fills part of the Url: scheme, credentials, host, port, path segments, query or
 * fragment. A relative reference copies parts from an optional base URL. Hosts go through
 * parse_host, which dispatches to IPv6 parsing, opaque-host encoding, or ICU's UTS #46 domain
 * conversion followed by IPv4 detection. Url::href serialises a whole URL; normalize_url and
 * normalize_href keep only its path and query, and return the input unchanged when it fails to
 * parse.
 */
#include "core/support/url.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/utf8/utf8.h"

namespace corvane::support {
namespace {

// ---------------------------------------------------------------------------
// Character classes and percent-encoding

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char to_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Assumes is_hex(c) already held. Lowercasing maps both letter cases to 10..15, e.g. 'B' becomes
// 'b' - 'a' + 10 = 11.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return to_lower(c) - 'a' + 10;
}

// Each set names the bytes percent-encoded in one part of a URL. All sets encode controls and
// non-ASCII bytes; every set but c0_control adds some printable characters.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// Whether byte `b` is percent-encoded in `set`. Bytes of UTF-8 sequences are
// all above 0x7E, so encoding byte by byte encodes each code point as its
// UTF-8 bytes.
bool in_encode_set(unsigned char b, EncodeSet set) {
  // Bytes below 0x20 and from 0x7F up (DEL and every UTF-8 lead or continuation byte) are encoded
  // in every set, so the cases below list only printable ASCII.
  if (b < 0x20 || b > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case EncodeSet::query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    // Differs from query only by the apostrophe; query_step uses it for special schemes.
    case EncodeSet::special_query:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '\'';
    case EncodeSet::path:
      // "^" stays as it is, as browsers leave it.
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '?' || b == '`' ||
             b == '{' || b == '}';
    case EncodeSet::userinfo:
      return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '?' || b == '`' ||
             b == '{' || b == '}' || b == '/' || b == ':' || b == ';' || b == '=' || b == '@' ||
             (b >= '[' && b <= '^') || b == '|';
  }
  return true;
}

// An encoded byte becomes '%' plus two uppercase hex digits: 0xC3 gives "%C3" and a space gives
// "%20". Other bytes are copied as they are.
void append_encoded(std::string& out, char c, EncodeSet set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  auto b = static_cast<unsigned char>(c);
  if (in_encode_set(b, set)) {
    out += '%';
    out += digits[b >> 4];
    out += digits[b & 0xF];
  } else {
    out += c;
  }
}

std::string encoded(std::string_view text, EncodeSet set) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) append_encoded(out, c, set);
  return out;
}

// A '%' followed by two hex digits becomes that byte, so "a%2Eb" gives "a.b"; any other '%' is
// kept literally. The result may not be valid UTF-8.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Bytes that may not appear in an opaque host. is_forbidden_domain_code_point adds more for
// domains after ASCII conversion.
bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Adds every C0 control, '%' and DEL to the host set. parse_host checks this on the ASCII form
// that domain_to_ascii returns.
bool is_forbidden_domain_code_point(char c) {
  auto b = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || b < 0x20 || c == '%' || b == 0x7F;
}

// ---------------------------------------------------------------------------
// Hosts

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool scheme_is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// An IPv4 number part: decimal, 0x hexadecimal or 0 octal. Values too large
// for 64 bits are clamped; they fail the range checks either way.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // "0x" or "0X" selects hexadecimal, and a leading 0 with more after it selects octal: "0x1F" is
  // 31, "017" is 15, and "0" alone is decimal 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  // A bare "0x" leaves no digits and counts as 0.
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  // 2^40 lies above 2^32, the largest limit parse_ipv4 allows. A clamped value therefore stays out
  // of range, and the multiplication never overflows.
  constexpr std::uint64_t clamp = std::uint64_t{1} << 40;
  for (char c : input) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > clamp) value = clamp;
  }
  return value;
}

// Always returns at least one piece. Leading, trailing and doubled dots give empty pieces: "a..b."
// gives "a", "", "b", "".
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a domain must be parsed as IPv4. One trailing dot is ignored, so "1.2.3.4."
// looks at "4". An empty domain gives false. A last label of digits gives true, and any other
// label gives true only if it parses as an IPv4 number, such as "0x1f"; "example.com" gives false.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  // Only one trailing dot is dropped, and only when something comes before it.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<std::uint64_t> n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // With n parts the last may hold 8*(5-n) bits: n = 4 allows below 256, n = 1 allows below 2^32.
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i > 0) out += '.';
  }
  return out;
}

// Reads up to eight 16-bit pieces from the text between brackets. `compress` records the piece
// index where "::" stands, and a dotted IPv4 tail fills two pieces. The address is then serialised
// in compressed lowercase hex between brackets.
std::optional<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // at() yields '\0' past the end, so lookahead stays in range; '\0' is neither a colon nor a hex
  // digit, so checks on it simply fail.
  auto at = [&](std::size_t i) -> char { return i < input.size() ? input[i] : '\0'; };
  auto at_end = [&](std::size_t i) { return i >= input.size(); };

  // A leading colon must start "::". Piece 0 is left zero and compression starts at piece 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!at_end(p)) {
    if (piece == 8) return std::nullopt;
    // A colon where a piece should start is the second colon of "::", and only one "::" is
    // allowed.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    std::size_t length = 0;
    // At most four hex digits per piece. A fifth digit then fails below, since it is neither '.',
    // ':' nor the end.
    while (length < 4 && !at_end(p) && is_hex(at(p))) {
      value = value * 0x10 + static_cast<std::uint32_t>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // A '.' after digits means those digits begin an IPv4 tail. They are rewound and re-read as
    // decimal, and the tail needs two free pieces, so piece must be at most 6.
    if (at(p) == '.' && !at_end(p)) {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      std::size_t numbers_seen = 0;
      while (!at_end(p)) {
        std::optional<std::uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at_end(p) || !is_digit(at(p))) return std::nullopt;
        while (!at_end(p) && is_digit(at(p))) {
          std::uint32_t number = static_cast<std::uint32_t>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':' && !at_end(p)) {
      ++p;
      if (at_end(p)) return std::nullopt;
    } else if (!at_end(p)) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces written after `compress` to the end of the array, leaving zeros in the gap.
  // For "1::2": pieces [1,2,0,...], compress 1, piece 2, one swap of [7] with [1] gives
  // [1,0,0,0,0,0,0,2].
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> run_start;
  // Starting at 1 means only runs of two or more zero pieces are compressed. The strict > keeps
  // the first of two equal runs.
  std::size_t run_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > run_length) {
      run_start = i;
      run_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    // The run is written as "::" at the front and as ":" elsewhere, since the piece before it
    // already wrote a colon. ignore0 then skips the rest of the run, so [1,0,0,0,0,0,0,2] gives
    // "[1::2]".
    if (run_start && *run_start == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char buffer[8];
    // "%x" prints lowercase without leading zeros. At most "ffff" plus the terminator, which fits
    // the eight bytes.
    std::snprintf(buffer, sizeof buffer, "%x", address[i]);
    out += buffer;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// One ICU UTS #46 converter with Bidi and ContextJ checks and nontransitional processing. It is
// created on the first call, once even with several threads, and shared afterwards. If it cannot
// be opened, the process ends.
const UIDNA* uts46() {
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    if (U_FAILURE(status) || made == nullptr) {
      std::fprintf(stderr, "corvane: internal error: IDNA unavailable: %s\n", u_errorName(status));
      std::abort();
    }
    return made;
  }();
  return idna;
}

// Domain to ASCII with CheckHyphens and VerifyDnsLength off, as browsers do.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // An ASCII domain with no label starting "xn--" in any case skips ICU and is only lowercased:
  // "Example.COM" gives "example.com".
  if (is_ascii(domain)) {
    bool punycode = false;
    for (std::string_view label : split_dots(domain)) {
      if (label.size() >= 4 && to_lower(label[0]) == 'x' && to_lower(label[1]) == 'n' &&
          label[2] == '-' && label[3] == '-') {
        punycode = true;
      }
    }
    if (!punycode) {
      std::string out(domain);
      for (char& c : out) c = to_lower(c);
      if (out.empty()) return std::nullopt;
      return out;
    }
  }
  // The buffer starts at four bytes per input byte plus 64. On U_BUFFER_OVERFLOW_ERROR, ICU
  // reports the length it needs, the buffer is resized to that and the conversion runs once more.
  // Overflowing again ends the loop with nullopt.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n =
        uidna_nameToASCII_UTF8(uts46(), domain.data(), static_cast<int32_t>(domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // These error bits belong to the DNS length and hyphen checks, which are left off. Any other
    // error bit fails the domain.
    constexpr std::uint32_t ignored =
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) {
    for (char c : input) {
      if (is_forbidden_host_code_point(c)) return std::nullopt;
    }
    return encoded(input, EncodeSet::c0_control);
  }
  // Escapes are decoded before conversion, so "ex%41mple.com" is read as "exAmple.com" and then
  // lowercased to "example.com".
  std::string domain = utf8::lossy(percent_decode(input));
  std::optional<std::string> ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  for (char c : *ascii) {
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---------------------------------------------------------------------------
// Path helpers

bool is_windows_drive_letter(std::string_view s) {
  // A letter plus ':' or '|' counts as a drive letter, e.g. "C|". The normalised form allows only
  // ':'.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (to_lower(a[i]) != to_lower(b[i])) return false;
  }
  return true;
}

// "." or "%2e" in either case; is_double_dot accepts the four spellings such as ".%2E".
bool is_single_dot(std::string_view s) { return s == "." || equals_ignoring_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// Removes the last segment. A file URL whose only segment is a drive letter like "C:" keeps it, so
// ".." never climbs above the drive.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// ---------------------------------------------------------------------------
// The state machine

enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Bytes are read as unsigned char (0..255), so -1 can never equal a real byte.
constexpr int eof = -1;

// For example, "  a\tb\n " becomes "ab".
std::string preprocess(std::string_view input) {
  // Leading and trailing C0 controls and spaces go, and every tab and line
  // break anywhere.
  std::size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    char c = input[i];
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// One run of the state machine over a preprocessed input. Each group of
// related states has its own step function; a step reads the byte at the
// pointer (or eof), may move the pointer back or forward, and returns false
// once the URL has failed, with the reason kept in `reason_`.
class UrlParser {
 public:
  UrlParser(std::string_view raw_input, const Url* base)
      : input_(preprocess(raw_input)), base_(base) {}

  // Each iteration reads one byte, or eof, and hands it to the current state. A step may move
  // pointer_ back, so the same byte is read again in a new state, or set it to -1, which the
  // increment turns back into 0.
  std::optional<Url> run(std::string* failure) {
    const auto n = static_cast<std::ptrdiff_t>(input_.size());
    for (pointer_ = 0;; ++pointer_) {
      const int c = pointer_ < n && pointer_ >= 0
                        ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)])
                        : eof;
      // Refreshed before every step, so a step sees the scheme set by earlier steps, including one
      // copied from the base.
      special_ = url_.is_special();
      if (!step(c)) {
        if (failure != nullptr) *failure = reason_;
        return std::nullopt;
      }
      // Ends only once eof was read with the pointer at or past the end. A state that reconsumes
      // eof hands it to the next state for another pass.
      if (c == eof && pointer_ >= n) break;
    }
    return std::move(url_);
  }

 private:
  bool step(int c) {
    switch (state_) {
      case State::scheme_start:
      case State::scheme:
      case State::no_scheme:
        return scheme_step(c);
      case State::special_relative_or_authority:
      case State::path_or_authority:
      case State::relative:
      case State::relative_slash:
        return relative_step(c);
      case State::special_authority_slashes:
      case State::special_authority_ignore_slashes:
      case State::authority:
        return authority_step(c);
      case State::host:
      case State::port:
        return host_step(c);
      case State::file:
      case State::file_slash:
      case State::file_host:
        return file_step(c);
      case State::path_start:
      case State::path:
      case State::opaque_path:
        return path_step(c);
      case State::query:
      case State::fragment:
        return query_step(c);
    }
    return true;
  }

  // Each call passes a string literal, so the view in reason_ stays valid after the parser is
  // gone.
  bool fail(std::string_view reason) {
    reason_ = reason;
    return false;
  }

  // The input after the byte at the pointer.
  std::string_view remaining() const {
    const std::size_t from = static_cast<std::size_t>(pointer_) + 1;
    // Empty when the pointer is at or past the last byte.
    return from <= input_.size() ? std::string_view(input_).substr(from) : std::string_view();
  }

  bool remaining_starts_with_slash() const {
    const std::string_view rest = remaining();
    return !rest.empty() && rest[0] == '/';
  }

  // The input from the pointer on (empty at eof).
  std::string_view from_pointer(int c) const {
    if (c == eof) return {};
    return std::string_view(input_).substr(static_cast<std::size_t>(pointer_));
  }

  // Whether `c` ends an authority, a host or a port.
  bool ends_host(int c) const {
    return c == eof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
  }

  void start_query() {
    url_.query = "";
    state_ = State::query;
  }

  void start_fragment() {
    url_.fragment = "";
    state_ = State::fragment;
  }

  // Goes on in `next`, where the byte at the pointer is read again.
  void reconsume_in(State next) {
    state_ = next;
    // Works because run() increments the pointer before the next read.
    --pointer_;
  }

  // Scheme start, scheme and no scheme: the scheme, or the base URL that
  // stands in for a missing one.
  bool scheme_step(int c) {
    switch (state_) {
      case State::scheme_start:
        // The scheme must start with a letter, and it is lowercased: "HTTP:" gives "http".
        if (c != eof && is_alpha(static_cast<char>(c))) {
          buffer_ += to_lower(static_cast<char>(c));
          state_ = State::scheme;
        } else {
          reconsume_in(State::no_scheme);
        }
        return true;

      case State::scheme:
        if (c != eof && (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) ||
                         c == '+' || c == '-' || c == '.')) {
          buffer_ += to_lower(static_cast<char>(c));
        } else if (c == ':') {
          url_.scheme = buffer_;
          buffer_.clear();
          // "file" goes to the file states. A special scheme shared with the base may still be
          // relative ("http:a" against an http base). Other special schemes expect slashes, a
          // slash after a non-special scheme means path or authority, and anything else is an
          // opaque path such as "mailto:x".
          if (url_.scheme == "file") {
            state_ = State::file;
          } else if (url_.is_special() && base_ != nullptr && base_->scheme == url_.scheme) {
            state_ = State::special_relative_or_authority;
          } else if (url_.is_special()) {
            state_ = State::special_authority_slashes;
          } else if (remaining_starts_with_slash()) {
            state_ = State::path_or_authority;
            ++pointer_;
          } else {
            url_.has_opaque_path = true;
            url_.opaque_path.clear();
            state_ = State::opaque_path;
          }
        } else {
          // Not a scheme after all: start again from the first byte.
          buffer_.clear();
          state_ = State::no_scheme;
          // -1 plus the loop's increment restarts at byte 0, now read as a relative reference, as
          // with "a/b" given a base.
          pointer_ = -1;
        }
        return true;

      default:  // no_scheme
        // Fails without a base. With an opaque-path base it also fails unless the input starts
        // with '#'; "#f" against "mailto:x" keeps the base's path and query and sets a new
        // fragment.
        if (base_ == nullptr || (base_->has_opaque_path && c != '#')) {
          return fail("relative URL without a base");
        }
        if (base_->has_opaque_path && c == '#') {
          url_.scheme = base_->scheme;
          url_.has_opaque_path = true;
          url_.opaque_path = base_->opaque_path;
          url_.query = base_->query;
          start_fragment();
        } else if (base_->scheme != "file") {
          reconsume_in(State::relative);
        } else {
          reconsume_in(State::file);
        }
        return true;
    }
  }

  // Special relative or authority, path or authority, relative and relative
  // slash: what a relative reference takes from the base URL.
  bool relative_step(int c) {
    switch (state_) {
      case State::special_relative_or_authority:
        // "//" after a matching special scheme reads a new authority, and the second slash is
        // skipped. Anything else is relative to the base.
        if (c == '/' && remaining_starts_with_slash()) {
          state_ = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          reconsume_in(State::relative);
        }
        return true;

      case State::path_or_authority:
        if (c == '/') {
          state_ = State::authority;
        } else {
          reconsume_in(State::path);
        }
        return true;

      case State::relative:
        url_.scheme = base_->scheme;
        // A leading slash, or a backslash for special schemes, starts a new path or authority.
        // Anything else keeps the base's authority and path; at eof that copies the base without
        // its fragment.
        if (c == '/' || (url_.is_special() && c == '\\')) {
          state_ = State::relative_slash;
          return true;
        }
        take_base_authority();
        follow_base_path(c);
        return true;

      default:  // relative_slash
        // "//h" gives a new authority, while "/p" keeps the base's authority and reads the new
        // path.
        if (special_ && (c == '/' || c == '\\')) {
          state_ = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state_ = State::authority;
        } else {
          take_base_authority();
          reconsume_in(State::path);
        }
        return true;
    }
  }

  // A reference without an authority keeps the base's path and query: "?"
  // then starts a new query and "#" a fragment, and anything else replaces
  // the query and goes on from the base's path without its last segment (a
  // file path that starts with a drive letter starts from no path at all).
  void follow_base_path(int c) {
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      start_query();
    } else if (c == '#') {
      start_fragment();
    } else if (c != eof) {
      url_.query.reset();
      if (state_ == State::file && starts_with_windows_drive_letter(from_pointer(c))) {
        url_.path.clear();
      } else {
        shorten_path(url_);
      }
      reconsume_in(State::path);
    }
  }

  void take_base_authority() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  // Special authority slashes, special authority ignore slashes and
  // authority: the slashes before the authority, and its user info.
  bool authority_step(int c) {
    switch (state_) {
      case State::special_authority_slashes:
        state_ = State::special_authority_ignore_slashes;
        if (c == '/' && remaining_starts_with_slash()) {
          ++pointer_;
        } else {
          --pointer_;
        }
        return true;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') reconsume_in(State::authority);
        return true;

      default:  // authority
        if (c == '@') {
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char b : buffer_) {
            if (b == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            append_encoded(password_token_seen_ ? url_.password : url_.username, b,
                           EncodeSet::userinfo);
          }
          buffer_.clear();
        } else if (ends_host(c)) {
          if (at_sign_seen_ && buffer_.empty()) return fail("credentials without a host");
          // The host is read again from its first byte.
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          buffer_ += static_cast<char>(c);
        }
        return true;
    }
  }

  // Host and port.
  bool host_step(int c) {
    if (state_ == State::host) {
      // A ':' inside brackets belongs to an IPv6 address, so "[::1]:8080" splits only at the colon
      // after ']'.
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return fail("empty host");
        if (!take_host()) return fail("invalid host");
        state_ = State::port;
      } else if (ends_host(c)) {
        --pointer_;
        // Only special schemes need a non-empty host. For non-special ones an empty buffer becomes
        // an empty opaque host.
        if (special_ && buffer_.empty()) return fail("empty host");
        if (!take_host()) return fail("invalid host");
        state_ = State::path_start;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_ += static_cast<char>(c);
      }
      return true;
    }
    // port
    if (c != eof && is_digit(static_cast<char>(c))) {
      buffer_ += static_cast<char>(c);
      return true;
    }
    if (!ends_host(c)) return fail("invalid port number");
    if (!buffer_.empty()) {
      std::uint32_t port = 0;
      for (char d : buffer_) {
        port = port * 10 + static_cast<std::uint32_t>(d - '0');
        if (port > 65535) return fail("port number out of range");
      }
      // A scheme without a default gives nullopt, which equals no port, so its port is always
      // kept.
      if (default_port(url_.scheme) == port) {
        url_.port.reset();
      } else {
        url_.port = static_cast<std::uint16_t>(port);
      }
      buffer_.clear();
    }
    reconsume_in(State::path_start);
    return true;
  }

  // Parses the buffer as the URL's host; false when it is not one.
  bool take_host() {
    std::optional<std::string> host = parse_host(buffer_, !special_);
    if (!host) return false;
    url_.host = std::move(host);
    buffer_.clear();
    return true;
  }

  // File, file slash and file host: file URLs, with their Windows drive
  // letters.
  bool file_step(int c) {
    switch (state_) {
      case State::file:
        url_.scheme = "file";
        url_.host = "";
        if (c == '/' || c == '\\') {
          state_ = State::file_slash;
        } else if (base_ != nullptr && base_->scheme == "file") {
          url_.host = base_->host;
          follow_base_path(c);
        } else {
          reconsume_in(State::path);
        }
        return true;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state_ = State::file_host;
          return true;
        }
        if (base_ != nullptr && base_->scheme == "file") {
          url_.host = base_->host;
          if (!starts_with_windows_drive_letter(from_pointer(c)) && !base_->path.empty() &&
              is_normalized_windows_drive_letter(base_->path[0])) {
            url_.path.push_back(base_->path[0]);
          }
        }
        reconsume_in(State::path);
        return true;

      default:  // file_host
        if (c != eof && c != '/' && c != '\\' && c != '?' && c != '#') {
          buffer_ += static_cast<char>(c);
          return true;
        }
        --pointer_;
        if (is_windows_drive_letter(buffer_)) {
          // The buffer is kept and becomes the first path segment.
          state_ = State::path;
        } else if (buffer_.empty()) {
          url_.host = "";
          state_ = State::path_start;
        } else {
          std::optional<std::string> host = parse_host(buffer_, !special_);
          if (!host) return fail("invalid host");
          if (*host == "localhost") host = "";
          url_.host = std::move(host);
          buffer_.clear();
          state_ = State::path_start;
        }
        return true;
    }
  }

  // Path start, path and opaque path.
  bool path_step(int c) {
    switch (state_) {
      case State::path_start:
        if (special_) {
          state_ = State::path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != eof) {
          state_ = State::path;
          if (c != '/') --pointer_;
        }
        return true;

      case State::path:
        // A slash, eof, '?' or '#' closes the segment; a backslash does so only for special
        // schemes.
        if (c == eof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
          end_segment(c == '/' || (special_ && c == '\\'));
          if (c == '?') {
            start_query();
          } else if (c == '#') {
            start_fragment();
          }
        } else {
          // Bytes are encoded as they are buffered. '%' and '.' are left as they are, so the dot
          // tests in end_segment still recognise "%2e" forms.
          append_encoded(buffer_, static_cast<char>(c), EncodeSet::path);
        }
        return true;

      default:  // opaque_path
        if (c == '?') {
          start_query();
        } else if (c == '#') {
          start_fragment();
        } else if (c != eof) {
          append_encoded(url_.opaque_path, static_cast<char>(c), EncodeSet::c0_control);
        }
        return true;
    }
  }

  // Adds the buffered segment to the path, resolving "." and "..";
  // `slash` tells whether another segment follows.
  void end_segment(bool slash) {
    // ".." drops the last segment and, at the end of the path, leaves an empty one: "/a/b/.."
    // gives "/a/". A "." is dropped mid-path and leaves an empty segment at the end, so "/a/."
    // gives "/a/".
    if (is_double_dot(buffer_)) {
      shorten_path(url_);
      if (!slash) url_.path.emplace_back();
    } else if (is_single_dot(buffer_) && !slash) {
      url_.path.emplace_back();
    } else if (!is_single_dot(buffer_)) {
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
        buffer_[1] = ':';
      }
      url_.path.push_back(buffer_);
    }
    buffer_.clear();
  }

  // Query and fragment.
  bool query_step(int c) {
    if (state_ == State::fragment) {
      if (c != eof) append_encoded(*url_.fragment, static_cast<char>(c), EncodeSet::fragment);
      return true;
    }
    // Query bytes are buffered raw and encoded together at '#' or eof. start_query has already
    // made the query engaged, and special schemes also encode the apostrophe.
    if (c == '#' || c == eof) {
      *url_.query += encoded(buffer_, special_ ? EncodeSet::special_query : EncodeSet::query);
      buffer_.clear();
      if (c == '#') start_fragment();
    } else {
      buffer_ += static_cast<char>(c);
    }
    return true;
  }

  // The preprocessed copy owned by the parser; the views from remaining() and from_pointer() point
  // into it.
  const std::string input_;
  // Null when parsing without a base. The relative states are entered only when it is set.
  const Url* const base_;
  Url url_;
  State state_ = State::scheme_start;
  // Shared scratch for the scheme, user info, host, port, path segment and query. Each state
  // clears it when done, except file_host, which hands a drive letter on to the path.
  std::string buffer_;
  // Signed: the pointer may step back before the start ("pointer - 1").
  std::ptrdiff_t pointer_ = 0;
  bool special_ = false;  // whether the scheme read so far is special
  // Whether an '@' has been read in the authority; a later '@' then adds "%40" to the credentials.
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::string_view reason_;
};

}  // namespace

bool Url::is_special() const { return scheme_is_special(scheme); }

// An opaque path is returned as it is. Otherwise each segment is preceded by '/': ["a",""] gives
// "/a/", and no segments give "".
std::string Url::pathname() const {
  if (has_opaque_path) return opaque_path;
  std::string out;
  for (const std::string& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  // "//" and the authority are written only when a host is set. Credentials appear only when
  // non-empty, and a port only when one was kept.
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
    out += "/.";
  }
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view raw_input, const Url* base) {
  return parse_url(raw_input, base, nullptr);
}

// When `failure` is not null and parsing fails, it receives the reason text.
std::optional<Url> parse_url(std::string_view raw_input, const Url* base, std::string* failure) {
  return UrlParser(raw_input, base).run(failure);
}

std::string url_path_and_query(const Url& url) {
  std::string out = url.pathname();
  // "?" is added only for a non-empty query, so "/a?" and "/a" give the same text.
  if (url.query && !url.query->empty()) {
    out += '?';
    out += *url.query;
  }
  return out;
}

std::string normalize_url(std::string_view text) {
  std::optional<Url> url = parse_url(text);
  if (!url) return std::string(text);
  return url_path_and_query(*url);
}

std::string normalize_href(std::string_view href) {
  // Parsed once, on the first call. A failure ends the process.
  static const Url base = [] {
    std::optional<Url> parsed = parse_url("https://x/");
    if (!parsed) {
      std::fputs("corvane: internal error: valid base URL\n", stderr);
      std::abort();
    }
    return *parsed;
  }();
  // Relative hrefs resolve against the fixed base, and only path and query come back: "a/../b?x"
  // gives "/b?x", and "../c" gives "/c". An absolute href keeps its own path.
  std::optional<Url> url = parse_url(href, &base);
  if (!url) return std::string(href);
  return url_path_and_query(*url);
}

}  // namespace corvane::support
