#include "core/tooling/syntax.h"

#include <cstring>
#include <utility>

extern "C" const TSLanguage* tree_sitter_tsx(void);

namespace corvane::tooling::syntax {

namespace {

struct NamedKind {
  std::string_view name;
  bool named;
  NodeKind kind;
};

constexpr NamedKind kind_names[] = {
    {"arguments", true, NodeKind::arguments},
    {"assignment_pattern", true, NodeKind::assignment_pattern},
    {"binary_expression", true, NodeKind::binary_expression},
    {"call_expression", true, NodeKind::call_expression},
    {"comment", true, NodeKind::comment},
    {"export_clause", true, NodeKind::export_clause},
    {"export_specifier", true, NodeKind::export_specifier},
    {"export_statement", true, NodeKind::export_statement},
    {"html_character_reference", true, NodeKind::html_character_reference},
    {"identifier", true, NodeKind::identifier},
    {"import", true, NodeKind::import},
    {"import_statement", true, NodeKind::import_statement},
    {"jsx_attribute", true, NodeKind::jsx_attribute},
    {"jsx_element", true, NodeKind::jsx_element},
    {"jsx_expression", true, NodeKind::jsx_expression},
    {"jsx_namespace_name", true, NodeKind::jsx_namespace_name},
    {"jsx_opening_element", true, NodeKind::jsx_opening_element},
    {"jsx_self_closing_element", true, NodeKind::jsx_self_closing_element},
    {"jsx_text", true, NodeKind::jsx_text},
    {"member_expression", true, NodeKind::member_expression},
    {"non_null_expression", true, NodeKind::non_null_expression},
    {"object_assignment_pattern", true, NodeKind::object_assignment_pattern},
    {"optional_chain", true, NodeKind::optional_chain},
    {"?.", false, NodeKind::optional_chain},
    {"pair", true, NodeKind::pair},
    {"parenthesized_expression", true, NodeKind::parenthesized_expression},
    {"property_identifier", true, NodeKind::property_identifier},
    {"shorthand_property_identifier_pattern", true,
     NodeKind::shorthand_property_identifier_pattern},
    {"spread_element", true, NodeKind::spread_element},
    {"string", true, NodeKind::string},
    {"subscript_expression", true, NodeKind::subscript_expression},
    {"template_string", true, NodeKind::template_string},
    {"template_substitution", true, NodeKind::template_substitution},
    {"ternary_expression", true, NodeKind::ternary_expression},
    {"undefined", true, NodeKind::undefined},
    {"variable_declarator", true, NodeKind::variable_declarator},
    {"default", false, NodeKind::default_keyword},
    {"*", false, NodeKind::star},
    {"&&", false, NodeKind::logical_and},
    {"||", false, NodeKind::logical_or},
    {"??", false, NodeKind::nullish},
};

TSFieldId field(const TSLanguage* language, std::string_view name) {
  return ts_language_field_id_for_name(language, name.data(), static_cast<uint32_t>(name.size()));
}

}  // namespace

Grammar::Grammar(const TSLanguage* language) : language_(language) {
  // A name may stand for several symbols (aliases): every symbol is mapped.
  std::uint32_t count = ts_language_symbol_count(language);
  kinds_.assign(count, NodeKind::other);
  for (std::uint32_t symbol = 0; symbol < count; ++symbol) {
    const char* name = ts_language_symbol_name(language, static_cast<TSSymbol>(symbol));
    if (name == nullptr) continue;
    TSSymbolType type = ts_language_symbol_type(language, static_cast<TSSymbol>(symbol));
    if (type == TSSymbolTypeAuxiliary) continue;
    bool named = type == TSSymbolTypeRegular;
    for (const NamedKind& k : kind_names) {
      if (k.named == named && k.name == name) {
        kinds_[symbol] = k.kind;
        break;
      }
    }
  }
  fields_.alias = field(language, "alias");
  fields_.alternative = field(language, "alternative");
  fields_.arguments = field(language, "arguments");
  fields_.close_tag = field(language, "close_tag");
  fields_.consequence = field(language, "consequence");
  fields_.function = field(language, "function");
  fields_.key = field(language, "key");
  fields_.left = field(language, "left");
  fields_.name = field(language, "name");
  fields_.object = field(language, "object");
  fields_.open_tag = field(language, "open_tag");
  fields_.operator_ = field(language, "operator");
  fields_.property = field(language, "property");
  fields_.right = field(language, "right");
  fields_.source = field(language, "source");
  fields_.value = field(language, "value");
}

const Grammar& Grammar::tsx() {
  static const Grammar grammar(tree_sitter_tsx());
  return grammar;
}

Parser::Parser() : parser_(ts_parser_new()) {
  ts_parser_set_language(parser_.get(), Grammar::tsx().language());
}

TreeOwner Parser::parse(std::string_view text) {
  return TreeOwner(ts_parser_parse_string(parser_.get(), nullptr, text.data(),
                                          static_cast<uint32_t>(text.size())));
}

}  // namespace corvane::tooling::syntax
