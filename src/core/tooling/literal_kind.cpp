/*
 * One name table in LiteralKind order serves both directions: a kind's name is the entry at its
 * enum value, and a name's kind is the cast index of its match, so the table and the enum must
 * keep the same order.
 */
#include "core/tooling/literal_kind.h"

#include <string>

#include "core/json/json.h"

namespace corvane::tooling {

namespace {
constexpr std::array<std::string_view, literal_kind_count> names = {
    "testid", "aria", "title", "placeholder", "href", "text", "prop",
};
}  // namespace

std::span<const std::string_view> literal_kind_names() { return names; }

std::string_view literal_kind_name(LiteralKind kind) {
  return names[static_cast<std::size_t>(kind)];
}

Result<LiteralKind> match_literal_kind(std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<LiteralKind>(i);
  }
  return json::make_error(json::unknown_variant_message(name, names));
}

}  // namespace corvane::tooling
