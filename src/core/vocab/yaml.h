// The YAML reader: the first document of a text as one ordered JSON value.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/json/json.h"
#include "core/result.h"

namespace corvane::vocab {

struct YamlOptions {
  // Mappings and sequences nested deeper than this fail with "recursion
  // limit exceeded" (this many levels read, one more refused).
  std::size_t max_depth = 128;
  // A text without any document (empty, or only comments and white space)
  // fails with "EOF while parsing a value" instead of reading as null.
  bool require_document = false;
};

// Reads the first document of `text`: mappings become objects with their keys
// in document order (a repeated key keeps its first place and takes the last
// value), plain scalars are resolved by the YAML 1.2 core schema (quoted and
// block scalars are strings), scalar keys become their text, non-finite
// floats become null, and an empty text is null. A second document fails
// with "deserializing from YAML containing more than one document is not
// supported". Aliases are expanded, within a node budget proportional to the
// text's size. Errors are plain messages with the line and column.
Result<json::Value> read_yaml(std::string_view text, const YamlOptions& options = {});

// Reads a YAML or JSON text: a text that the strict JSON reader reads whole
// is taken as that JSON value (so every valid JSON text reads, whatever the
// YAML reader thinks of its escapes or characters); any other text is read by
// read_yaml, and a failure is YAML's.
Result<json::Value> read_yaml_or_json(std::string_view text, const YamlOptions& options = {});

}  // namespace corvane::vocab
