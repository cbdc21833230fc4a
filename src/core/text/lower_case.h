// Full Unicode lower-casing, for the case-blind comparisons of labels
// (vocabulary statuses with the session text, grid label columns with the
// table's headers).
#pragma once

#include <string>
#include <string_view>

namespace corvane::text {

// `text` lower-cased with the full Unicode mapping, final sigma included (so
// a text can lengthen: U+0130 becomes two characters). Invalid UTF-8 reads
// as U+FFFD; the text is returned unchanged if the conversion fails.
std::string lower_case(std::string_view text);

}  // namespace corvane::text
