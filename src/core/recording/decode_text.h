// Small text tests shared by the event decoders.
#pragma once

#include <string_view>

#include "core/result.h"

namespace corvane::recording {

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlong forms).
bool is_utf8(std::string_view bytes);

// True when the failure is an InputError TooLarge: the byte budget is spent.
bool is_too_large(const Error& error);

}  // namespace corvane::recording
