/*
 * Builds nested JSON texts with loops and fills, not recursion; each object level takes six bytes,
 * five for the opener and one brace.
 */
#include "support/nested.h"

namespace corvane::test_support {

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

std::string nested_objects(std::size_t depth) {
  std::string text;
  text.reserve(depth * 6 + 1);
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += '1';
  text.append(depth, '}');
  return text;
}

}  // namespace corvane::test_support
