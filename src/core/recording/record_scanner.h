// Recording's side of the record scanner: the node and attribute-map readers
// built on json::RecordScanner and its field tables, which recording's
// readers use by their short names.
#pragma once

#include <vector>

#include "core/json/record_scanner.h"
#include "core/recording/node.h"

namespace corvane::recording {

using json::field_key;
using json::field_patterns;
using json::fit_key_words;
using json::KeyPattern;
using json::read_field;
using json::RecordScanner;
using json::scan_field_key;

// Node and attribute-map readers at the scanner's position (see node.h).
bool scan_node(RecordScanner& scanner, SerializedNode& out, bool allow_positional);
bool scan_attribute_map(RecordScanner& scanner, std::vector<Attribute>& out);

}  // namespace corvane::recording
