// The byte budget of one recording: how many bytes of decoded JSON it may
// still take in, counting the input text and every inflated field together.
#pragma once

#include "core/artifact/input.h"

namespace corvane::recording {

using ByteBudget = artifact::ByteBudget;

}  // namespace corvane::recording
