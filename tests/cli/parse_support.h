// Helpers shared by the command-line tests.
#pragma once

#include <string>
#include <vector>

#include "cli/definition.h"
#include "cli/parser.h"

namespace corvane::cli::testing {

// Built once on first call and shared by every test, so the tree and references into it stay valid
// for the whole run.
inline const CommandDef& definition() {
  static const CommandDef def = build_cli();
  return def;
}

inline ParseResult parse(const std::vector<std::string>& words) {
  return parse_args(definition(), words);
}

inline std::string joined(const std::vector<std::string>& words) {
  std::string out;
  // Brackets each word so empty words stay visible in traces: {"a", ""} gives "[a] []".
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + ("[" + w + "]");
  return out;
}

}  // namespace corvane::cli::testing
