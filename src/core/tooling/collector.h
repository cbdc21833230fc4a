// The per-module collector of `vocab extract`: parses one JavaScript,
// TypeScript or JSX module with the TSX grammar and walks its tree once,
// yielding the specifiers it imports, its visible literals, the product
// events it sends and whether it has a default export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/tooling/literal_kind.h"
#include "core/tooling/syntax.h"

namespace corvane::tooling {

struct ModuleLiteral {
  std::string text;  // whitespace collapsed, at least two characters
  bool is_template = false;
  LiteralKind kind = LiteralKind::text;
  std::uint32_t line = 0;  // 1-based

  friend bool operator==(const ModuleLiteral&, const ModuleLiteral&) = default;
};

struct ModuleEvent {
  std::string call;  // "capture" or "tryAddCustomEvent"
  std::string name;  // the first argument's value, not collapsed
  std::uint32_t line = 0;

  friend bool operator==(const ModuleEvent&, const ModuleEvent&) = default;
};

// What one module yields, each list in walk order with repeats kept.
struct ModuleFacts {
  std::vector<std::string> imports;
  std::vector<ModuleLiteral> literals;
  std::vector<ModuleEvent> events;
  bool renders = false;
};

// The 1-based line of a byte offset: how many line starts (0, and every
// offset after a line feed) are at or before it.
std::uint32_t line_of(const std::vector<std::uint32_t>& line_starts, std::uint32_t offset);
std::vector<std::uint32_t> line_starts_of(std::string_view source);

// Whether a binding or property name carries text: its ASCII-lower-cased form
// ends with label, placeholder, title, tooltip, heading or text.
bool is_text_prop_name(std::string_view name);

// The largest module that is parsed. The syntax tree takes tens of bytes per
// byte of source, so this keeps one extraction under 1 GiB; real modules are
// far smaller.
inline constexpr std::size_t max_module_bytes = std::size_t{16} << 20;

// The refusal of a module larger than max_module_bytes.
Error module_too_large();

// Parses modules one after another with one parser, one syntax tree alive at
// a time. A module with syntax errors yields what the tree the parser builds
// holds. Fails on a module larger than max_module_bytes, and when the parse
// takes far more work than any real module needs.
class ModuleCollector {
 public:
  Result<ModuleFacts> collect(std::string_view source);

 private:
  syntax::Parser parser_;
};

}  // namespace corvane::tooling
