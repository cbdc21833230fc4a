// The TSX grammar of tree-sitter as the collector uses it: owners of the
// parser, the tree and cursors, and the node kinds and fields the collector
// tells apart, looked up once per grammar rather than by name per node.
#pragma once

#include <tree_sitter/api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace corvane::tooling::syntax {

enum class NodeKind : std::uint8_t {
  other,
  arguments,
  assignment_pattern,
  binary_expression,
  call_expression,
  comment,
  export_clause,
  export_specifier,
  export_statement,
  html_character_reference,
  identifier,
  import,
  import_statement,
  jsx_attribute,
  jsx_element,
  jsx_expression,
  jsx_namespace_name,
  jsx_opening_element,
  jsx_self_closing_element,
  jsx_text,
  member_expression,
  non_null_expression,
  object_assignment_pattern,
  optional_chain,  // the named node and the bare "?." token alike
  pair,
  parenthesized_expression,
  property_identifier,
  shorthand_property_identifier_pattern,
  spread_element,
  string,
  subscript_expression,
  template_string,
  template_substitution,
  ternary_expression,
  undefined,
  variable_declarator,
  // Anonymous tokens.
  default_keyword,
  star,
  logical_and,
  logical_or,
  nullish,
};

// Field ids of the grammar.
struct Fields {
  TSFieldId alias = 0;
  TSFieldId alternative = 0;
  TSFieldId arguments = 0;
  TSFieldId close_tag = 0;
  TSFieldId consequence = 0;
  TSFieldId function = 0;
  TSFieldId key = 0;
  TSFieldId left = 0;
  TSFieldId name = 0;
  TSFieldId object = 0;
  TSFieldId open_tag = 0;
  TSFieldId operator_ = 0;
  TSFieldId property = 0;
  TSFieldId right = 0;
  TSFieldId source = 0;
  TSFieldId value = 0;
};

class Grammar {
 public:
  // The TSX grammar, with its tables built on first use.
  static const Grammar& tsx();

  const TSLanguage* language() const { return language_; }
  NodeKind kind(TSNode node) const {
    TSSymbol symbol = ts_node_symbol(node);
    return symbol < kinds_.size() ? kinds_[symbol] : NodeKind::other;
  }
  const Fields& fields() const { return fields_; }

 private:
  explicit Grammar(const TSLanguage* language);
  const TSLanguage* language_;
  std::vector<NodeKind> kinds_;  // by symbol
  Fields fields_;
};

struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};
using TreeOwner = std::unique_ptr<TSTree, TreeDeleter>;

// The most heap the parser may hold, its syntax tree included.
inline constexpr std::size_t max_parser_heap_bytes = std::size_t{640} << 20;

// Makes the parser allocate through a counter of its heap bytes (once per
// process, before its first allocation; the parser's constructor calls it).
void count_parser_heap();

// One parser for many texts, one tree at a time. Bad syntax never fails a
// parse: the tree then holds ERROR and missing nodes.
class Parser {
 public:
  enum class Stop { none, work, memory };

  Parser();
  // The tree of `text`, which must outlive every node taken from it; null
  // when the parse takes far more work than any real module needs, or when
  // the parser's heap would grow past max_parser_heap_bytes.
  TreeOwner parse(std::string_view text);
  // Why the last parse gave no tree, and how often it reported progress
  // (about every hundred steps of its work).
  Stop last_stop() const { return last_stop_; }
  std::uint64_t last_checks() const { return last_checks_; }

 private:
  std::unique_ptr<TSParser, ParserDeleter> parser_;
  Stop last_stop_ = Stop::none;
  std::uint64_t last_checks_ = 0;
};

// A tree cursor that deletes itself.
class Cursor {
 public:
  explicit Cursor(TSNode node) : cursor_(ts_tree_cursor_new(node)) {}
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  ~Cursor() { ts_tree_cursor_delete(&cursor_); }
  TSTreeCursor* get() { return &cursor_; }

 private:
  TSTreeCursor cursor_;
};

}  // namespace corvane::tooling::syntax
