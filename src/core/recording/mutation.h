// One decoded DOM mutation: the records of an rrweb mutation event and the
// readers of its entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/recording/node.h"
#include "core/result.h"

namespace corvane::recording {

// A node inserted under a parent, before `next_id` when that is given.
struct Add {
  std::int64_t parent_id = -1;
  std::optional<std::int64_t> next_id;
  SerializedNode node;
  friend bool operator==(const Add&, const Add&) = default;
};

// A node taken out of a parent.
struct Remove {
  std::int64_t parent_id = -1;
  std::int64_t id = -1;
  friend bool operator==(const Remove&, const Remove&) = default;
};

// The new text of a text node.
struct TextChange {
  std::int64_t id = -1;
  std::string value;
  friend bool operator==(const TextChange&, const TextChange&) = default;
};

// Attribute changes of an element; a JSON null value removes the attribute.
struct AttributeChange {
  std::int64_t id = -1;
  std::vector<Attribute> attributes;
  friend bool operator==(const AttributeChange&, const AttributeChange&) = default;
};

// One mutation, its lists in the recording's order. Owns everything in it.
struct MutationBatch {
  std::vector<Add> adds;
  std::vector<Remove> removes;
  std::vector<TextChange> texts;
  std::vector<AttributeChange> attributes;
  // Mobile data only: ids of wireframes the batch removes and adds again.
  std::vector<std::int64_t> updated_ids;
  friend bool operator==(const MutationBatch&, const MutationBatch&) = default;
};

// Reads a remove entry at the reader's position (the entry object), as the
// mobile removes need it. Ids are read leniently; keys are exact, other keys
// skipped, a repeated named key fails. The reader ends up after the entry.
Status read_remove_entry(json::Reader& reader, Remove& out);

}  // namespace corvane::recording
