// The YAML reader: libfyaml's event parser, and our own composer that builds
// the JSON value with an explicit stack (no recursion over document depth).
#include "core/vocab/yaml.h"

#include <libfyaml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/utf8/utf8.h"

namespace corvane::vocab {

namespace {

using json::Value;

// ---------------------------------------------------------------------------
// Plain scalars by the YAML 1.2 core schema

bool all_of(std::string_view s, bool (*pred)(char)) {
  return !s.empty() && std::all_of(s.begin(), s.end(), pred);
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool is_core_float(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t int_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  bool point = false;
  if (i < s.size() && s[i] == '.') {
    point = true;
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && (!point || frac_digits == 0)) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    if (!all_of(s.substr(i), is_digit)) return false;
    i = s.size();
  }
  return i == s.size();
}

// A decimal text the core float pattern accepted, as a JSON value: null when
// it overflows to infinity.
Value float_value(std::string_view s) {
  std::string text(s);
  double d = std::strtod(text.c_str(), nullptr);
  // Underflow gives 0 or a subnormal, which is what we keep; an overflow to
  // infinity has no JSON form and reads as null, like ".inf".
  if (!std::isfinite(d)) return Value::null();
  return Value::f64(d);
}

std::optional<std::uint64_t> parse_radix(std::string_view digits, unsigned radix) {
  std::uint64_t n = 0;
  for (char c : digits) {
    unsigned d =
        is_digit(c) ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
    if (n > (UINT64_MAX - d) / radix) return std::nullopt;
    n = n * radix + d;
  }
  return n;
}

Value resolve_plain(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Value::null();
  if (s == "true" || s == "True" || s == "TRUE") return Value::boolean(true);
  if (s == "false" || s == "False" || s == "FALSE") return Value::boolean(false);

  // Integers: [-+]?[0-9]+, 0o[0-7]+, 0x[0-9a-fA-F]+.
  {
    bool negative = false;
    std::string_view digits = s;
    if (digits[0] == '-' || digits[0] == '+') {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (all_of(digits, is_digit)) {
      if (std::optional<std::uint64_t> n = parse_radix(digits, 10)) {
        if (!negative) return Value::u64(*n);
        if (*n <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
          return Value::i64(static_cast<std::int64_t>(0 - *n));
        }
      }
      // Too large for a 64-bit integer: the nearest float.
      return float_value(s);
    }
  }
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && all_of(s.substr(2), is_octal)) {
    if (std::optional<std::uint64_t> n = parse_radix(s.substr(2), 8)) return Value::u64(*n);
    return Value::string(std::string(s));
  }
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && all_of(s.substr(2), is_hex)) {
    if (std::optional<std::uint64_t> n = parse_radix(s.substr(2), 16)) return Value::u64(*n);
    return Value::string(std::string(s));
  }

  // Infinity and NaN have no JSON form.
  std::string_view unsigned_part = s;
  if (unsigned_part[0] == '-' || unsigned_part[0] == '+') unsigned_part.remove_prefix(1);
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
    return Value::null();
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return Value::null();
  if (is_core_float(s)) return float_value(s);
  return Value::string(std::string(s));
}

// ---------------------------------------------------------------------------
// Messages

struct Position {
  int line = 0;  // 1-based
  int column = 0;
};

std::string at(Position p) {
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

Error yaml_error(std::string message) { return Error::plain(std::move(message)); }

Position line_column_of(std::string_view text, std::size_t offset) {
  Position p{1, 1};
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++p.column;
    }
  }
  return p;
}

// ---------------------------------------------------------------------------
// libfyaml plumbing

struct Diag {
  fy_diag* diag = nullptr;
  Diag() {
    fy_diag_cfg cfg;
    fy_diag_cfg_default(&cfg);
    cfg.fp = nullptr;
    cfg.output_fn = [](fy_diag*, void*, const char*, size_t) {};
    cfg.colorize = false;
    diag = fy_diag_create(&cfg);
    if (diag != nullptr) fy_diag_set_collect_errors(diag, true);
  }
  ~Diag() {
    if (diag != nullptr) fy_diag_destroy(diag);
  }
  Diag(const Diag&) = delete;
  Diag& operator=(const Diag&) = delete;
};

struct Parser {
  fy_parser* parser = nullptr;
  explicit Parser(fy_diag* diag) {
    fy_parse_cfg cfg{};
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 |
                                                FYPCF_JSON_NONE | FYPCF_ALLOW_DUPLICATE_KEYS);
    cfg.diag = diag;
    parser = fy_parser_create(&cfg);
  }
  ~Parser() {
    if (parser != nullptr) fy_parser_destroy(parser);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

// One parser event, freed when it goes out of scope.
struct Event {
  fy_parser* parser;
  fy_event* event;
  Event(fy_parser* p, fy_event* e) : parser(p), event(e) {}
  ~Event() {
    if (event != nullptr) fy_parser_event_free(parser, event);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
};

std::string_view token_text(fy_token* token) {
  if (token == nullptr) return {};
  std::size_t length = 0;
  const char* text = fy_token_get_text(token, &length);
  if (text == nullptr) return {};
  return std::string_view(text, length);
}

Position event_position(fy_event* event) {
  const fy_mark* mark = fy_event_start_mark(event);
  if (mark == nullptr) return {};
  return Position{mark->line + 1, mark->column + 1};
}

// The parser's own first error, with its position.
Error parser_error(fy_diag* diag) {
  if (diag != nullptr) {
    void* iter = nullptr;
    if (fy_diag_error* e = fy_diag_errors_iterate(diag, &iter)) {
      std::string message = e->msg != nullptr ? e->msg : "invalid YAML";
      if (e->line > 0) message += at(Position{e->line, e->column});
      return yaml_error(std::move(message));
    }
  }
  return yaml_error("invalid YAML");
}

// ---------------------------------------------------------------------------
// Flow nesting, bounded before parsing

// Fails with "recursion limit exceeded" when flow collections ("[" and "{")
// nest deeper than `max_depth`. The parser spends memory on every open flow
// level before it delivers the event that the composer would refuse, some
// hundreds of bytes per input byte, so a text of nested brackets is refused
// here instead. Brackets inside quoted scalars and comments do not count;
// outside a flow collection, a bracket counts only where a node can start
// (so "a [b" is the plain scalar it is). Text that is no flow collection to
// the parser could at worst be counted too: only a run of more than
// `max_depth` unclosed brackets, which no honest vocabulary holds, is
// refused then.
Status check_flow_depth(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  // Whether a node may start here: at a line's start, after "- ", ": ",
  // "? " or an anchor or tag outside flow collections; after "[", "{", ","
  // and ":" inside them.
  bool node_start = true;
  bool after_space = true;  // the previous byte was white space or none
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool space_after = i + 1 >= text.size() || text[i + 1] == ' ' || text[i + 1] == '\t' ||
                             text[i + 1] == '\n' || text[i + 1] == '\r';
    switch (c) {
      case '\n':
        if (depth == 0) node_start = true;
        after_space = true;
        continue;
      case ' ':
      case '\t':
      case '\r':
        after_space = true;
        continue;
      case '#':
        if (after_space) {
          while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
          continue;
        }
        break;
      case '"':
      case '\'':
        if (node_start) {
          // A quoted scalar: skip to its closing quote ("\" escapes in
          // double quotes, a doubled quote in single quotes).
          for (++i; i < text.size(); ++i) {
            if (c == '"' && text[i] == '\\') {
              ++i;
            } else if (text[i] == c) {
              if (c == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
                ++i;
              } else {
                break;
              }
            }
          }
          node_start = false;
          after_space = false;
          continue;
        }
        break;
      case '[':
      case '{':
        if (node_start || depth > 0) {
          if (++depth > max_depth) return yaml_error("recursion limit exceeded");
          node_start = true;
          after_space = false;
          continue;
        }
        break;
      case ']':
      case '}':
        if (depth > 0) {
          --depth;
          node_start = false;
          after_space = false;
          continue;
        }
        break;
      case ',':
        if (depth > 0) {
          node_start = true;
          after_space = false;
          continue;
        }
        break;
      case ':':
      case '-':
      case '?':
        if (depth > 0 ? c == ':' : space_after && (c != '-' || node_start)) {
          node_start = true;
          after_space = false;
          continue;
        }
        break;
      case '&':
      case '!':
        if (node_start) {
          // An anchor or a tag: the node follows it.
          while (i + 1 < text.size() && text[i + 1] != ' ' && text[i + 1] != '\t' &&
                 text[i + 1] != '\n' && text[i + 1] != '\r' &&
                 (depth == 0 || (text[i + 1] != ',' && text[i + 1] != '[' && text[i + 1] != ']' &&
                                 text[i + 1] != '{' && text[i + 1] != '}'))) {
            ++i;
          }
          after_space = false;
          continue;
        }
        break;
      default:
        break;
    }
    node_start = false;
    after_space = false;
  }
  return Done{};
}

// ---------------------------------------------------------------------------
// Composer

// The mapping with its repeated keys merged: the first position keeps the
// last value, as in a JSON text. Done once when the mapping closes, so a
// mapping of n keys costs O(n), not a search for every key.
Value merge_repeated_keys(Value mapping) {
  std::span<json::Member> members = mapping.members();
  if (members.size() < 2) return mapping;
  std::unordered_map<std::string_view, std::size_t> first;  // key -> first index
  first.reserve(members.size());
  std::vector<std::size_t> last(members.size());  // by first index: the last index
  bool repeated = false;
  for (std::size_t i = 0; i < members.size(); ++i) {
    auto [at, inserted] = first.emplace(members[i].key.view(), i);
    last[at->second] = i;
    repeated = repeated || !inserted;
  }
  if (!repeated) return mapping;
  Value merged = Value::object();
  merged.reserve_items(first.size());
  merged.set_offset(mapping.offset());
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (first.at(members[i].key.view()) != i) continue;
    merged.append(members[i].key.view(), std::move(members[last[i]].value));
  }
  return merged;
}

struct Anchor {
  Value value;
  std::optional<std::string> scalar_text;  // for use as a mapping key
  std::size_t nodes = 0;
  std::size_t bytes = 0;   // scalar and key bytes a copy of it holds
  std::size_t height = 0;  // nesting levels of mappings and sequences
};

struct Frame {
  Value value;
  bool mapping = false;
  std::optional<std::string> key;  // mapping: the key waiting for its value
  std::string anchor;              // empty: none
  std::size_t nodes_before = 0;    // node count when the frame opened
  std::size_t bytes_before = 0;    // byte count when the frame opened
  std::size_t child_height = 0;
};

class Composer {
 public:
  Composer(std::string_view text, const YamlOptions& options)
      : text_(text),
        options_(options),
        // Aliases may add at most this many nodes, and copy at most this
        // many bytes of scalars and keys: enough for any honest use, while a
        // small text cannot expand into millions of nodes or gigabytes.
        alias_budget_(16 * text.size() + 4096),
        alias_byte_budget_(16 * text.size() + 65536) {}

  Result<Value> run() {
    Diag diag;
    Parser parser(diag.diag);
    if (parser.parser == nullptr || diag.diag == nullptr) {
      return yaml_error("cannot create the YAML parser");
    }
    if (fy_parser_set_string(parser.parser, text_.data(), text_.size()) != 0) {
      return yaml_error("cannot read the YAML text");
    }
    bool in_document = false;
    std::size_t documents = 0;
    for (;;) {
      Event ev(parser.parser, fy_parser_parse(parser.parser));
      if (ev.event == nullptr) {
        if (fy_parser_get_stream_error(parser.parser)) return parser_error(diag.diag);
        break;
      }
      fy_event* e = ev.event;
      switch (e->type) {
        case FYET_DOCUMENT_START:
          if (documents > 0) {
            return yaml_error(
                "deserializing from YAML containing more than one document is not supported");
          }
          ++documents;
          in_document = true;
          break;
        case FYET_DOCUMENT_END:
          in_document = false;
          break;
        case FYET_STREAM_END:
          if (fy_parser_get_stream_error(parser.parser)) return parser_error(diag.diag);
          if (documents == 0 && options_.require_document) {
            return yaml_error("EOF while parsing a value");
          }
          return root_ ? std::move(*root_) : Value::null();
        case FYET_MAPPING_START:
        case FYET_SEQUENCE_START: {
          if (!in_document) break;
          Status s = open(e);
          if (!s.ok()) return std::move(s.error());
          break;
        }
        case FYET_MAPPING_END:
        case FYET_SEQUENCE_END: {
          Status s = close();
          if (!s.ok()) return std::move(s.error());
          break;
        }
        case FYET_SCALAR: {
          Status s = scalar(e);
          if (!s.ok()) return std::move(s.error());
          break;
        }
        case FYET_ALIAS: {
          Status s = alias(e);
          if (!s.ok()) return std::move(s.error());
          break;
        }
        default:
          break;
      }
    }
    if (fy_parser_get_stream_error(parser.parser)) return parser_error(diag.diag);
    return root_ ? std::move(*root_) : Value::null();
  }

 private:
  bool expecting_key() const {
    return !stack_.empty() && stack_.back().mapping && !stack_.back().key;
  }

  Status open(fy_event* e) {
    const bool mapping = e->type == FYET_MAPPING_START;
    if (expecting_key()) {
      return yaml_error("a mapping key must be a scalar" + at(event_position(e)));
    }
    if (stack_.size() + 1 > options_.max_depth) return yaml_error("recursion limit exceeded");
    Frame frame;
    frame.mapping = mapping;
    frame.value = mapping ? Value::object() : Value::array();
    fy_token* anchor = mapping ? e->mapping_start.anchor : e->sequence_start.anchor;
    frame.anchor = std::string(token_text(anchor));
    frame.nodes_before = nodes_;
    frame.bytes_before = bytes_;
    ++nodes_;
    stack_.push_back(std::move(frame));
    return Done{};
  }

  Status close() {
    if (stack_.empty()) return Done{};
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (frame.mapping && frame.key) {
      // libfyaml always gives a value (an empty scalar at least); be safe.
      frame.value.append(*frame.key, Value::null());
    }
    if (frame.mapping) frame.value = merge_repeated_keys(std::move(frame.value));
    const std::size_t height = frame.child_height + 1;
    if (!frame.anchor.empty()) {
      Anchor& a = anchors_[frame.anchor];
      a.value = frame.value;
      a.scalar_text.reset();
      a.nodes = nodes_ - frame.nodes_before;
      a.bytes = bytes_ - frame.bytes_before;
      a.height = height;
    }
    return attach(std::move(frame.value), height);
  }

  Status scalar(fy_event* e) {
    std::string_view text = token_text(e->scalar.value);
    ++nodes_;
    bytes_ += text.size();
    if (!e->scalar.anchor) {
      if (expecting_key()) {
        stack_.back().key = std::string(text);
        return Done{};
      }
      return attach(scalar_value(e, text), 0);
    }
    Value value = scalar_value(e, text);
    Anchor& a = anchors_[std::string(token_text(e->scalar.anchor))];
    a.value = value;
    a.scalar_text = std::string(text);
    a.nodes = 1;
    a.bytes = text.size();
    a.height = 0;
    if (expecting_key()) {
      stack_.back().key = std::string(text);
      return Done{};
    }
    return attach(std::move(value), 0);
  }

  static Value scalar_value(fy_event* e, std::string_view text) {
    const fy_scalar_style style = fy_token_scalar_style(e->scalar.value);
    std::string_view tag = token_text(e->scalar.tag);
    if (tag == "tag:yaml.org,2002:str" || tag == "!") return Value::string(std::string(text));
    if (style != FYSS_PLAIN) return Value::string(std::string(text));
    return resolve_plain(text);
  }

  Status alias(fy_event* e) {
    std::string name(token_text(e->alias.anchor));
    auto found = anchors_.find(name);
    if (found == anchors_.end()) {
      // The event's mark is at the name; point at the "*" before it.
      Position p = event_position(e);
      if (p.column > 1) --p.column;
      return yaml_error("unknown anchor " + name + at(p));
    }
    const Anchor& a = found->second;
    if (expecting_key()) {
      if (!a.scalar_text) {
        return yaml_error("a mapping key must be a scalar" + at(event_position(e)));
      }
      if (Status charged = charge_alias_bytes(a.scalar_text->size(), e); !charged.ok()) {
        return charged;
      }
      stack_.back().key = *a.scalar_text;
      return Done{};
    }
    if (stack_.size() + a.height > options_.max_depth) {
      return yaml_error("recursion limit exceeded");
    }
    alias_nodes_ += a.nodes;
    if (alias_nodes_ > alias_budget_) {
      return yaml_error("aliases expand to too many nodes" + at(event_position(e)));
    }
    if (Status charged = charge_alias_bytes(a.bytes, e); !charged.ok()) return charged;
    nodes_ += a.nodes;
    return attach(Value(a.value), a.height);
  }

  // Counts the bytes an alias copies against their budget: an alias of a
  // large scalar is one node but can cost as much memory as the whole text.
  Status charge_alias_bytes(std::size_t bytes, fy_event* e) {
    alias_bytes_ += bytes;
    bytes_ += bytes;
    if (alias_bytes_ > alias_byte_budget_) {
      return yaml_error("aliases expand to too many bytes" + at(event_position(e)));
    }
    return Done{};
  }

  Status attach(Value value, std::size_t height) {
    if (stack_.empty()) {
      // Only the document's root reaches here; a second root cannot occur
      // within one document.
      root_ = std::move(value);
      return Done{};
    }
    Frame& parent = stack_.back();
    parent.child_height = std::max(parent.child_height, height);
    if (parent.mapping) {
      // Repeated keys are merged when the mapping closes.
      parent.value.append(*parent.key, std::move(value));
      parent.key.reset();
    } else {
      parent.value.push_back(std::move(value));
    }
    return Done{};
  }

  std::string_view text_;
  YamlOptions options_;
  std::vector<Frame> stack_;
  std::optional<Value> root_;
  std::unordered_map<std::string, Anchor> anchors_;
  std::size_t nodes_ = 0;
  std::size_t alias_nodes_ = 0;
  std::size_t alias_budget_ = 0;
  std::size_t bytes_ = 0;  // scalar and key bytes of the value composed so far
  std::size_t alias_bytes_ = 0;
  std::size_t alias_byte_budget_ = 0;
};

}  // namespace

Result<json::Value> read_yaml(std::string_view text, const YamlOptions& options) {
  // The parser would read undecodable bytes as nothing at all; refuse them.
  if (const std::size_t fault = utf8::first_fault(text); fault != std::string_view::npos) {
    return yaml_error("invalid UTF-8" + at(line_column_of(text, fault)));
  }
  // A YAML text holds no NUL byte, and the parser can crash on one.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return yaml_error("a NUL byte" + at(line_column_of(text, nul)));
  }
  if (Status bounded = check_flow_depth(text, options.max_depth); !bounded.ok()) {
    return std::move(bounded.error());
  }
  try {
    return Composer(text, options).run();
  } catch (const std::bad_alloc&) {
    return yaml_error("out of memory");
  }
}

Result<json::Value> read_yaml_or_json(std::string_view text, const YamlOptions& options) {
  json::ReadOptions json_options;
  // The JSON reader refuses a nesting of exactly max_depth levels, which YAML
  // still reads: such a text falls through to YAML, which decides it.
  json_options.max_depth = options.max_depth;
  Result<json::Value> strict = json::parse(text, json_options);
  if (strict.ok()) return std::move(strict.value());
  return read_yaml(text, options);
}

}  // namespace corvane::vocab
