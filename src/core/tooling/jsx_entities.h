// Named character references of JSX text.
#pragma once

#include <optional>
#include <string_view>

namespace corvane::tooling {

// The character a named reference (without & and ;) stands for.
std::optional<char32_t> find_jsx_entity(std::string_view name);

}  // namespace corvane::tooling
