// Repair of "\uXXXX" escapes that name a lone UTF-16 surrogate.
#pragma once

#include <string>
#include <string_view>

namespace corvane::recording {

// Rewrites every "\uXXXX" escape of an unpaired surrogate as "\ufffd", in
// place, wherever it stands. Changes no length and no other byte, so offsets
// into the text stay valid; an escaped backslash never starts an escape.
void repair_lone_surrogates(std::string& text);

// Whether repair_lone_surrogates would change anything in `text`.
bool has_lone_surrogate(std::string_view text);

}  // namespace corvane::recording
