#include "core/tooling/syntax.h"

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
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

namespace {

// The bytes the parser holds on the heap, counted by the allocator it is
// given: the same text makes the same allocations, so a limit on this count
// stops every run at the same point.
std::atomic<std::int64_t> parser_heap_bytes{0};

std::int64_t usable(void* p) { return static_cast<std::int64_t>(::malloc_usable_size(p)); }

[[noreturn]] void out_of_memory() {
  std::fputs("corvane: out of memory in the source parser\n", stderr);
  std::abort();
}

void* counted_malloc(std::size_t size) {
  void* p = std::malloc(size);
  if (p == nullptr) out_of_memory();
  parser_heap_bytes.fetch_add(usable(p), std::memory_order_relaxed);
  return p;
}

void* counted_calloc(std::size_t count, std::size_t size) {
  void* p = std::calloc(count, size);
  if (p == nullptr) out_of_memory();
  parser_heap_bytes.fetch_add(usable(p), std::memory_order_relaxed);
  return p;
}

void* counted_realloc(void* old, std::size_t size) {
  std::int64_t old_bytes = old != nullptr ? usable(old) : 0;
  void* p = std::realloc(old, size);
  if (p == nullptr && size != 0) out_of_memory();
  std::int64_t new_bytes = p != nullptr ? usable(p) : 0;
  parser_heap_bytes.fetch_add(new_bytes - old_bytes, std::memory_order_relaxed);
  return p;
}

void counted_free(void* p) {
  if (p == nullptr) return;
  parser_heap_bytes.fetch_sub(usable(p), std::memory_order_relaxed);
  std::free(p);
}

struct TextInput {
  std::string_view text;
};

const char* read_text(void* payload, std::uint32_t byte_index, TSPoint, std::uint32_t* bytes_read) {
  std::string_view text = static_cast<TextInput*>(payload)->text;
  if (byte_index >= text.size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<std::uint32_t>(text.size() - byte_index);
  return text.data() + byte_index;
}

// The parser calls back after about every hundred steps of its work. The
// count of those calls stops a parse that would otherwise not end: error
// recovery on some texts of a few hundred bytes keeps splitting and merging
// stack versions at one place of the text, slower and with more memory at
// every step. A count of work, unlike a clock, stops every run of the same
// text at the same point. Real modules take about one call per hundred bytes
// and far less than the limits below.
struct WorkBudget {
  std::uint64_t max_checks;  // in all
  bool out_of_memory = false;
  std::uint32_t furthest = 0;  // the furthest offset the parse has reached
  std::uint64_t checks = 0;
  std::uint64_t checks_at_furthest = 0;
};

// A parse may take a fixed amount of work plus some per byte of text.
constexpr std::uint64_t base_checks = 2'000;
constexpr std::uint64_t bytes_per_check = 4;

bool out_of_work(TSParseState* state) {
  WorkBudget& budget = *static_cast<WorkBudget*>(state->payload);
  ++budget.checks;
  if (state->current_byte_offset > budget.furthest) {
    budget.furthest = state->current_byte_offset;
    budget.checks_at_furthest = budget.checks;
  }
  if (parser_heap_bytes.load(std::memory_order_relaxed) >
      static_cast<std::int64_t>(max_parser_heap_bytes)) {
    budget.out_of_memory = true;
    return true;
  }
  // The work done without getting any further may not exceed the work that
  // got there by more than the fixed amount. This leaves room for the
  // balancing of the tree at the end, which is less work than building it.
  std::uint64_t stalled = budget.checks - budget.checks_at_furthest;
  return budget.checks > budget.max_checks || stalled > base_checks + budget.checks_at_furthest;
}

}  // namespace

void count_parser_heap() {
  // Set before the parser's first allocation, so that every block it frees
  // was counted when it was allocated.
  static const bool installed = [] {
    ts_set_allocator(counted_malloc, counted_calloc, counted_realloc, counted_free);
    return true;
  }();
  (void)installed;
}

Parser::Parser() : parser_((count_parser_heap(), ts_parser_new())) {
  ts_parser_set_language(parser_.get(), Grammar::tsx().language());
}

TreeOwner Parser::parse(std::string_view text) {
  TextInput input_text{text};
  TSInput input{&input_text, read_text, TSInputEncodingUTF8, nullptr};
  WorkBudget budget{base_checks + text.size() / bytes_per_check};
  TSParseOptions options{&budget, out_of_work};
  TreeOwner tree(ts_parser_parse_with_options(parser_.get(), nullptr, input, options));
  last_checks_ = budget.checks;
  last_stop_ = tree ? Stop::none : budget.out_of_memory ? Stop::memory : Stop::work;
  // A stopped parse would otherwise be resumed by the next call.
  if (!tree) ts_parser_reset(parser_.get());
  return tree;
}

}  // namespace corvane::tooling::syntax
