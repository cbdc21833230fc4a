// The walk of one module's syntax tree. The walk is pre-order over the whole
// tree with a tree cursor (its own stack, never recursion over the source's
// nesting); a node's hook records what the node yields before its children
// are walked, which gives the walk order the extract reports: an element's
// attribute literals, then its direct text, then what its attribute
// expressions and its children hold, in source order.
#include "core/tooling/collector.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <optional>
#include <utility>

#include "core/tooling/text_rules.h"
#include "core/utf8/utf8.h"

namespace corvane::tooling {

namespace {

using syntax::NodeKind;

// JSX text of more than this many characters is prose, not a label.
constexpr std::size_t max_jsx_text_chars = 120;

struct StaticString {
  std::string text;
  bool is_template = false;
};

class Visitor {
 public:
  explicit Visitor(std::string_view source)
      : source_(source),
        grammar_(syntax::Grammar::tsx()),
        fields_(grammar_.fields()),
        line_starts_(line_starts_of(source)) {}

  void walk(TSNode root) {
    syntax::Cursor owner(root);
    TSTreeCursor* cursor = owner.get();
    while (true) {
      TSNode node = ts_tree_cursor_current_node(cursor);
      bool descend = true;
      if (ts_node_is_named(node)) descend = visit(node);
      if (descend && ts_tree_cursor_goto_first_child(cursor)) continue;
      while (!ts_tree_cursor_goto_next_sibling(cursor)) {
        if (!ts_tree_cursor_goto_parent(cursor)) return;
      }
    }
  }

  ModuleFacts take() { return std::move(facts_); }

 private:
  // ---- node helpers

  NodeKind kind(TSNode node) const { return grammar_.kind(node); }
  std::string_view text(TSNode node) const {
    std::uint32_t start = ts_node_start_byte(node);
    std::uint32_t end = ts_node_end_byte(node);
    return source_.substr(start, end - start);
  }
  TSNode field(TSNode node, TSFieldId id) const { return ts_node_child_by_field_id(node, id); }

  // The first named child that is not a comment, or a null node.
  TSNode first_named(TSNode node) const {
    std::uint32_t count = ts_node_named_child_count(node);
    for (std::uint32_t i = 0; i < count; ++i) {
      TSNode child = ts_node_named_child(node, i);
      if (kind(child) != NodeKind::comment) return child;
    }
    return TSNode{};
  }

  // Calls f(child, field id) for every child in order.
  template <class F>
  void for_each_child(TSNode node, F&& f) const {
    syntax::Cursor owner(node);
    TSTreeCursor* cursor = owner.get();
    if (!ts_tree_cursor_goto_first_child(cursor)) return;
    do {
      f(ts_tree_cursor_current_node(cursor), ts_tree_cursor_current_field_id(cursor));
    } while (ts_tree_cursor_goto_next_sibling(cursor));
  }

  // The body of a quoted literal: without its quotes, when they are there
  // (a literal cut short by a syntax error has no closing quote).
  std::string_view quoted_body(TSNode node) const {
    std::string_view t = text(node);
    if (t.empty()) return t;
    char quote = t.front();
    t.remove_prefix(1);
    if (!t.empty() && t.back() == quote) t.remove_suffix(1);
    return t;
  }

  std::string string_value(TSNode node) const { return cook_string_body(quoted_body(node)); }

  // ---- hooks

  // Returns whether the walk goes on into the node's children.
  bool visit(TSNode node) {
    switch (kind(node)) {
      case NodeKind::import_statement:
        visit_import(node);
        return true;
      case NodeKind::export_statement:
        visit_export(node);
        return true;
      case NodeKind::call_expression:
        visit_call(node);
        return true;
      case NodeKind::jsx_element:
      case NodeKind::jsx_self_closing_element:
        visit_jsx_element(node);
        return true;
      case NodeKind::pair:
        visit_object_property(node);
        return true;
      case NodeKind::variable_declarator:
        visit_variable_declarator(node);
        return true;
      case NodeKind::object_assignment_pattern:
      case NodeKind::assignment_pattern:
        visit_assignment_pattern(node);
        return true;
      case NodeKind::string:
      case NodeKind::comment:
      case NodeKind::jsx_text:
        return false;  // nothing inside is walked for its own sake
      default:
        return true;
    }
  }

  // An import declaration of any form names its source; an import-equals
  // declaration (import x = require(...)) holds its string deeper and names
  // nothing.
  void visit_import(TSNode node) {
    TSNode source = field(node, fields_.source);
    if (!ts_node_is_null(source) && kind(source) == NodeKind::string) {
      facts_.imports.push_back(string_value(source));
    }
  }

  // An export names its source like an import when it re-exports one.
  void visit_export(TSNode node) {
    visit_import(node);
    for_each_child(node, [&](TSNode child, TSFieldId) {
      NodeKind k = kind(child);
      if (k == NodeKind::default_keyword) {
        facts_.renders = true;
      } else if (k == NodeKind::export_clause) {
        for_each_child(child, [&](TSNode specifier, TSFieldId) {
          if (kind(specifier) != NodeKind::export_specifier) return;
          TSNode exported = field(specifier, fields_.alias);
          if (ts_node_is_null(exported)) exported = field(specifier, fields_.name);
          if (ts_node_is_null(exported)) return;
          std::string name = kind(exported) == NodeKind::string ? string_value(exported)
                                                                : std::string(text(exported));
          if (name == "default") facts_.renders = true;
        });
      }
    });
  }

  void visit_call(TSNode node) {
    TSNode callee = field(node, fields_.function);
    if (ts_node_is_null(callee)) return;
    TSNode arguments = field(node, fields_.arguments);
    // Tagged templates put their template where the arguments stand.
    bool has_arguments = !ts_node_is_null(arguments) && kind(arguments) == NodeKind::arguments;
    TSNode first = has_arguments ? first_named(arguments) : TSNode{};
    bool string_first = !ts_node_is_null(first) && kind(first) == NodeKind::string;
    NodeKind callee_kind = kind(callee);
    if (callee_kind == NodeKind::import) {
      if (string_first) facts_.imports.push_back(string_value(first));
      return;
    }
    if (callee_kind != NodeKind::member_expression || !string_first) return;
    TSNode property = field(callee, fields_.property);
    if (ts_node_is_null(property) || kind(property) != NodeKind::property_identifier) return;
    std::string_view method = text(property);
    if (method != "capture" && method != "tryAddCustomEvent") return;
    facts_.events.push_back(
        ModuleEvent{std::string(method), string_value(first), line_at(ts_node_start_byte(node))});
  }

  void visit_object_property(TSNode node) {
    TSNode key = field(node, fields_.key);
    if (ts_node_is_null(key) || kind(key) != NodeKind::property_identifier) return;
    if (!is_text_prop_name(text(key))) return;
    push_all(LiteralKind::prop, field(node, fields_.value), ts_node_start_byte(node));
  }

  void visit_variable_declarator(TSNode node) {
    TSNode name = field(node, fields_.name);
    if (ts_node_is_null(name) || kind(name) != NodeKind::identifier) return;
    if (!is_text_prop_name(text(name))) return;
    push_all(LiteralKind::prop, field(node, fields_.value), ts_node_start_byte(node));
  }

  // A default inside a destructuring pattern. A parameter's own default is a
  // field of the parameter in this grammar and never reaches here.
  void visit_assignment_pattern(TSNode node) {
    TSNode target = field(node, fields_.left);
    if (ts_node_is_null(target)) return;
    NodeKind k = kind(target);
    if (k != NodeKind::identifier && k != NodeKind::shorthand_property_identifier_pattern) return;
    if (!is_text_prop_name(text(target))) return;
    push_all(LiteralKind::prop, field(node, fields_.right), ts_node_start_byte(node));
  }

  // ---- JSX

  bool is_component(TSNode name) const {
    NodeKind k = kind(name);
    std::string_view last;
    if (k == NodeKind::identifier) {
      last = text(name);
    } else if (k == NodeKind::member_expression) {
      TSNode property = field(name, fields_.property);
      if (ts_node_is_null(property)) return false;
      last = text(property);
    } else {
      return false;  // namespaced names and anything else
    }
    if (last.empty()) return false;
    return is_uppercase(utf8::step(last, 0).code_point);
  }

  void visit_jsx_element(TSNode node) {
    bool self_closing = kind(node) == NodeKind::jsx_self_closing_element;
    TSNode opening = self_closing ? node : field(node, fields_.open_tag);
    if (ts_node_is_null(opening)) return;
    TSNode name = field(opening, fields_.name);
    if (!ts_node_is_null(name)) {  // a fragment has neither name nor attributes
      bool component = is_component(name);
      for_each_child(opening, [&](TSNode child, TSFieldId) {
        if (kind(child) == NodeKind::jsx_attribute) visit_jsx_attribute(child, component);
      });
    }
    if (!self_closing) collect_jsx_text(node, opening);
  }

  void visit_jsx_attribute(TSNode attribute, bool component) {
    TSNode name = first_named(attribute);
    if (ts_node_is_null(name) || kind(name) == NodeKind::jsx_namespace_name) return;
    std::optional<LiteralKind> literal_kind;
    bool link = false;
    std::string_view n = text(name);
    if (n == "data-testid" || n == "testId") {
      literal_kind = LiteralKind::testid;
    } else if (n == "aria-label" || n == "ariaLabel") {
      literal_kind = LiteralKind::aria;
    } else if (n == "placeholder") {
      literal_kind = LiteralKind::placeholder;
    } else if (n == "title") {
      literal_kind = component ? LiteralKind::prop : LiteralKind::title;
    } else if (n == "href" || n == "to") {
      literal_kind = LiteralKind::href;
      link = true;
    } else if (component && (n == "label" || n == "text" || n == "tooltip" || n == "heading")) {
      literal_kind = LiteralKind::prop;
    }
    if (!literal_kind) return;

    // The value: the next named child after the name.
    TSNode value{};
    std::uint32_t count = ts_node_named_child_count(attribute);
    for (std::uint32_t i = 0; i < count; ++i) {
      TSNode child = ts_node_named_child(attribute, i);
      if (ts_node_start_byte(child) >= ts_node_end_byte(name) && kind(child) != NodeKind::comment) {
        value = child;
        break;
      }
    }
    if (ts_node_is_null(value)) return;
    std::vector<StaticString> strings;
    if (kind(value) == NodeKind::string) {
      // JSX attribute strings know no backslash escapes, only references.
      strings.push_back(StaticString{decode_jsx_text(quoted_body(value)), false});
    } else if (kind(value) == NodeKind::jsx_expression) {
      TSNode inner = first_named(value);
      if (!ts_node_is_null(inner)) collect_static_strings(inner, strings);
    }
    std::uint32_t at = ts_node_start_byte(attribute);
    for (const StaticString& s : strings) {
      if (link && !looks_like_link(s.text)) continue;
      push_literal(*literal_kind, s, at);
    }
  }

  static bool looks_like_link(std::string_view value) {
    if (value.empty()) return false;
    return value.front() == '/' || (value.size() >= 4 && value.substr(0, 4) == "http");
  }

  // The text of an element's direct children. A text run is rebuilt from the
  // source between the non-text children, because the parser splits text at
  // line breaks and references; it starts where the previous child (or the
  // opening tag) ends, which gives its line.
  void collect_jsx_text(TSNode element, TSNode opening) {
    TSNode closing = field(element, fields_.close_tag);
    std::uint32_t run_start = ts_node_end_byte(opening);
    std::uint32_t limit =
        ts_node_is_null(closing) ? ts_node_end_byte(element) : ts_node_start_byte(closing);
    for_each_child(element, [&](TSNode child, TSFieldId field_id) {
      if (field_id == fields_.open_tag || field_id == fields_.close_tag) return;
      NodeKind k = kind(child);
      if (k != NodeKind::jsx_element && k != NodeKind::jsx_self_closing_element &&
          k != NodeKind::jsx_expression) {
        return;  // text, references: part of the run
      }
      push_text_run(run_start, ts_node_start_byte(child));
      if (k == NodeKind::jsx_expression) {
        TSNode inner = first_named(child);
        if (!ts_node_is_null(inner) && kind(inner) != NodeKind::spread_element) {
          std::vector<StaticString> strings;
          collect_static_strings(inner, strings);
          for (const StaticString& s : strings) {
            if (count_code_points(trim_unicode_whitespace(s.text)) > max_jsx_text_chars) continue;
            push_literal(LiteralKind::text, s, ts_node_start_byte(child));
          }
        }
      }
      run_start = ts_node_end_byte(child);
    });
    push_text_run(run_start, limit);
  }

  void push_text_run(std::uint32_t start, std::uint32_t end) {
    if (end <= start) return;
    std::string decoded = decode_jsx_text(source_.substr(start, end - start));
    std::string_view trimmed = trim_unicode_whitespace(decoded);
    if (trimmed.empty() || count_code_points(trimmed) > max_jsx_text_chars) return;
    push_literal(LiteralKind::text, StaticString{std::move(decoded), false}, start);
  }

  // ---- static strings

  // The static texts of an expression, leaves from left to right. Nested
  // conditionals and logical expressions are taken apart with a stack.
  void collect_static_strings(TSNode expression, std::vector<StaticString>& out) const {
    std::vector<TSNode> pending{expression};
    while (!pending.empty()) {
      TSNode node = pending.back();
      pending.pop_back();
      if (ts_node_is_null(node)) continue;
      switch (kind(node)) {
        case NodeKind::string:
          out.push_back(StaticString{string_value(node), false});
          break;
        case NodeKind::template_string:
          out.push_back(template_value(node));
          break;
        case NodeKind::ternary_expression:
          pending.push_back(field(node, fields_.alternative));
          pending.push_back(field(node, fields_.consequence));
          break;
        case NodeKind::binary_expression: {
          TSNode op = field(node, fields_.operator_);
          if (ts_node_is_null(op)) break;
          NodeKind k = kind(op);
          if (k == NodeKind::logical_and || k == NodeKind::logical_or || k == NodeKind::nullish) {
            pending.push_back(field(node, fields_.right));
            pending.push_back(field(node, fields_.left));
          }
          break;
        }
        case NodeKind::parenthesized_expression:
          pending.push_back(first_named(node));
          break;
        default:
          break;
      }
    }
  }

  // A template's text with each placeholder written {name}. Its pieces are
  // read from the source between the placeholders, so a piece with an escape
  // that templates do not allow keeps its raw text.
  StaticString template_value(TSNode node) const {
    std::string_view whole = text(node);
    std::uint32_t start = ts_node_start_byte(node);
    std::uint32_t end = ts_node_end_byte(node);
    if (!whole.empty() && whole.front() == '`') ++start;
    if (whole.size() >= 2 && whole.back() == '`') --end;
    StaticString out;
    std::uint32_t piece_start = start;
    auto append_piece = [&](std::uint32_t piece_end) {
      if (piece_end <= piece_start) return;
      std::string_view piece = source_.substr(piece_start, piece_end - piece_start);
      std::optional<std::string> cooked = cook_template_piece(piece);
      out.text += cooked ? *cooked : raw_template_piece(piece);
    };
    for_each_child(node, [&](TSNode child, TSFieldId) {
      if (kind(child) != NodeKind::template_substitution) return;
      append_piece(ts_node_start_byte(child));
      out.text += '{';
      out.text += placeholder_name(child);
      out.text += '}';
      out.is_template = true;
      piece_start = ts_node_end_byte(child);
    });
    append_piece(end);
    return out;
  }

  std::string placeholder_name(TSNode substitution) const {
    TSNode expression = first_named(substitution);
    if (ts_node_is_null(expression)) return "value";
    NodeKind k = kind(expression);
    if (k == NodeKind::identifier || k == NodeKind::undefined) return std::string(text(expression));
    if (k == NodeKind::member_expression && is_static_member(expression)) {
      return std::string(text(field(expression, fields_.property)));
    }
    return "value";
  }

  // A dotted access with no optional link anywhere in its chain: a?.b.c is
  // one optional chain as a whole, a.b.c is a static member.
  bool is_static_member(TSNode member) const {
    TSNode property = field(member, fields_.property);
    if (ts_node_is_null(property) || kind(property) != NodeKind::property_identifier) return false;
    TSNode node = member;
    while (!ts_node_is_null(node)) {
      NodeKind k = kind(node);
      if (k == NodeKind::member_expression || k == NodeKind::subscript_expression ||
          k == NodeKind::call_expression) {
        std::uint32_t count = ts_node_child_count(node);
        for (std::uint32_t i = 0; i < count; ++i) {
          if (kind(ts_node_child(node, i)) == NodeKind::optional_chain) return false;
        }
        node = field(node, k == NodeKind::call_expression ? fields_.function : fields_.object);
      } else if (k == NodeKind::non_null_expression) {
        node = first_named(node);
      } else {
        break;
      }
    }
    return true;
  }

  // ---- literals

  std::uint32_t line_at(std::uint32_t offset) const { return line_of(line_starts_, offset); }

  void push_all(LiteralKind literal_kind, TSNode value, std::uint32_t at) {
    if (ts_node_is_null(value)) return;
    std::vector<StaticString> strings;
    collect_static_strings(value, strings);
    for (const StaticString& s : strings) push_literal(literal_kind, s, at);
  }

  void push_literal(LiteralKind literal_kind, const StaticString& s, std::uint32_t at) {
    std::string collapsed = collapse_unicode_whitespace(s.text);
    if (!keeps_literal(collapsed)) return;
    facts_.literals.push_back(
        ModuleLiteral{std::move(collapsed), s.is_template, literal_kind, line_at(at)});
  }

  std::string_view source_;
  const syntax::Grammar& grammar_;
  const syntax::Fields& fields_;
  std::vector<std::uint32_t> line_starts_;
  ModuleFacts facts_;
};

}  // namespace

std::vector<std::uint32_t> line_starts_of(std::string_view source) {
  std::vector<std::uint32_t> starts{0};
  for (std::size_t i = source.find('\n'); i != std::string_view::npos;
       i = source.find('\n', i + 1)) {
    starts.push_back(static_cast<std::uint32_t>(i + 1));
  }
  return starts;
}

std::uint32_t line_of(const std::vector<std::uint32_t>& line_starts, std::uint32_t offset) {
  auto after = std::upper_bound(line_starts.begin(), line_starts.end(), offset);
  return static_cast<std::uint32_t>(after - line_starts.begin());
}

bool is_text_prop_name(std::string_view name) {
  static constexpr std::array<std::string_view, 6> suffixes = {"label",   "placeholder", "title",
                                                               "tooltip", "heading",     "text"};
  for (std::string_view suffix : suffixes) {
    if (name.size() < suffix.size()) continue;
    std::string_view tail = name.substr(name.size() - suffix.size());
    bool equal = true;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
      char c = tail[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != suffix[i]) {
        equal = false;
        break;
      }
    }
    if (equal) return true;
  }
  return false;
}

Error module_too_large() {
  return Error(IoError{EFBIG}, "the module is larger than " + std::to_string(max_module_bytes) +
                                   " bytes, the most that is parsed");
}

Result<ModuleFacts> ModuleCollector::collect(std::string_view source) {
  if (source.size() > max_module_bytes) return module_too_large();
  syntax::TreeOwner tree = parser_.parse(source);
  if (!tree && parser_.last_stop() == syntax::Parser::Stop::memory) {
    return Error::plain("the parse needs more than " +
                        std::to_string(syntax::max_parser_heap_bytes >> 20) +
                        " MiB of memory, the most the parser may take");
  }
  if (!tree) {
    return Error::plain("the parse was stopped after " + std::to_string(parser_.last_checks()) +
                        " rounds of a hundred steps, far more work than a module of " +
                        std::to_string(source.size()) + " bytes needs");
  }
  Visitor visitor(source);
  visitor.walk(ts_tree_root_node(tree.get()));
  return visitor.take();
}

}  // namespace corvane::tooling
