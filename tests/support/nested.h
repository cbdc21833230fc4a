// Deeply nested JSON texts for tests of readers, walkers and writers that
// must not recurse on the input's depth.
#pragma once

#include <cstddef>
#include <string>

namespace corvane::test_support {

// `depth` empty arrays, each inside the one before: "[[[]]]" for 3.
std::string nested_arrays(std::size_t depth);

// `depth` objects, each the value of the key "a" of the one before, with 1
// at the bottom: {"a":{"a":1}} for 2.
std::string nested_objects(std::size_t depth);

}  // namespace corvane::test_support
