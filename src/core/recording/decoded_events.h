// Decoded events inside the loader: reading one event of a recording
// artifact or of a list of decoded events over the pull reader, the lines
// and arrays of such events, and the count of a key in one JSON object that
// tells decoded events from the other forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json.h"
#include "core/recording/loader_builder.h"
#include "core/result.h"

namespace corvane::recording::loading {

// Reads one decoded event at the reader, whose window id may be unescaped
// into `win_scratch`; what follows the event is left unread.
Result<DecodedEvent> read_decoded_event_at(json::Reader& reader, std::string& win_scratch);

// How often the key occurs among the members of the one JSON object that
// the text is; nothing when the text is not exactly one object.
std::optional<std::size_t> count_object_key(std::string_view text, std::string_view wanted);

// Decoded-event lines: every non-blank line must be one decoded event.
Status read_decoded_lines(Builder& builder, std::string_view body);

// Reads the array body's elements as decoded events into the builder; false
// when the body is not one JSON array, an element that does not read kept
// in `failed`.
bool read_decoded_event_array(Builder& builder, std::string_view body,
                              std::optional<Error>& failed);

}  // namespace corvane::recording::loading
