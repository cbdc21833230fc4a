/*
 * Tests whether a failure's cause is an input error of the too-large kind.
 */
#include "core/recording/decode_text.h"

#include <cstdint>
#include <variant>

namespace corvane::recording {

bool is_too_large(const Error& error) {
  // get_if gives null for any other kind of cause, so those errors test false.
  const auto* input = std::get_if<InputError>(&error.cause());
  return input != nullptr && input->kind == InputError::Kind::too_large;
}

}  // namespace corvane::recording
