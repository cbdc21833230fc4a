// The kinds of visible literal that `vocab extract` reports, in the order
// that is also the first key of the extract's literal sort.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/result.h"

namespace corvane::tooling {

enum class LiteralKind : std::uint8_t { testid, aria, title, placeholder, href, text, prop };

inline constexpr std::size_t literal_kind_count = 7;

// The names in index order, as the extract writes and reads them.
std::span<const std::string_view> literal_kind_names();
std::string_view literal_kind_name(LiteralKind kind);

// The kind of exactly that name; any other name fails with the JSON reader's
// "unknown variant `{}`, expected one of ..." listing the seven names (no
// position attached).
Result<LiteralKind> match_literal_kind(std::string_view name);

}  // namespace corvane::tooling
