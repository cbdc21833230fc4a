// The prompts area: texts built into the program from the files beside this
// header (CMake embeds each file's bytes unchanged, see corvane_embed_text).
// Every view stays valid for the whole process.
#pragma once

#include <string_view>

namespace corvane::prompts {

// narrate.md: the narration system prompt, named "narrate".
std::string_view narrate_system_prompt_text();

// session_summary.json: the response schema "session_summary" as stored,
// pretty-printed with two-space indentation and one final newline.
std::string_view response_schema_text();

// vocabulary.md: the system prompt of `vocab build --model`, named "vocabulary".
std::string_view vocabulary_prompt_text();

}  // namespace corvane::prompts
