// A failure test shared by the event decoders.
#pragma once

#include <string_view>

#include "core/result.h"

namespace corvane::recording {

// True when the failure is an InputError TooLarge: the byte budget is spent.
bool is_too_large(const Error& error);

}  // namespace corvane::recording
