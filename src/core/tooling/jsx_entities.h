// Named character references of JSX text.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace corvane::tooling {

// The character a named reference (without & and ;) stands for.
std::optional<char32_t> find_jsx_entity(std::string_view name);
std::size_t jsx_entity_count();

}  // namespace corvane::tooling
